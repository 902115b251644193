// Deflates one zip entry's data in independent chunks, on several threads when asked.
// Each chunk is primed with the last 32 KiB of the one before (so the ratio hardly
// suffers) and ends in a sync flush, so the chunks concatenate into one raw deflate
// stream; the CRCs are combined in order. One thread gives the same stream.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jobs/wait_point.h"

namespace tabulor::zip {

class ChunkDeflater {
 public:
  using Sink = std::function<void(const char*, std::size_t)>;
  ChunkDeflater(unsigned threads, int level, Sink sink);
  ~ChunkDeflater();
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;

  // Takes a chunk of input (moved from; given back empty with the capacity of an earlier
  // chunk when one is free, so a caller that fills chunk after chunk reuses the same few
  // buffers).
  void submit(std::string& chunk);

  // Bytes of a text that others may hold too; the text lives until they are deflated.
  struct Span {
    std::shared_ptr<const std::string> text;
    std::size_t offset = 0, size = 0;
  };
  // Takes a chunk made of the spans given, in order (given back empty). The thread that
  // deflates the chunk gathers its bytes, so the caller copies nothing.
  void submit(std::vector<Span>& spans);
  // Ends the stream; no submit() after this until restart().
  void finish();
  // After finish(): begins a new stream, on the same threads.
  void restart();

  std::uint32_t crc() const { return crc_; }
  std::uint64_t in_bytes() const { return in_bytes_; }
  std::uint64_t out_bytes() const { return out_bytes_; }

  static constexpr std::size_t kChunk = std::size_t{1} << 20;

 private:
  struct Job;
  struct Worker;
  Job& fresh_job();
  void keep_for_dictionary(std::string_view bytes);
  void start(Job& job);
  void run(Job& job, Worker& w);
  void drain_one();
  bool front_done();
  void worker_loop(std::size_t index);

  int level_;
  Sink sink_;
  std::uint32_t crc_ = 0;
  std::uint64_t in_bytes_ = 0, out_bytes_ = 0;
  std::string dict_;
  bool finished_ = false;

  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  // Jobs are kept and used again, with their buffers, once their output is written: each
  // chunk's buffers would otherwise be new memory the kernel must hand over page by page.
  std::vector<std::unique_ptr<Job>> free_jobs_;
  std::deque<std::unique_ptr<Job>> in_flight_;  // in submission order
  std::deque<Job*> queue_;                      // not yet taken by a thread
  jobs::WaitPoint wait_;                        // its stop: the deflater is being destroyed
  jobs::WaitPoint::Queue work_{wait_};          // the threads wait here for a chunk
  jobs::WaitPoint::Queue done_{wait_};          // the writer waits here for the oldest chunk
};

// One-shot raw deflate of a small buffer.
std::string deflate_raw(std::string_view data, int level);

// data (at most 65,535 bytes) as one stored, non-final deflate block: a stream may begin
// with it and go on with the chunks of a ChunkDeflater, and the block can be rewritten in
// place with other bytes of the same length.
std::string stored_deflate_block(std::string_view data);
inline constexpr std::size_t kStoredBlockHeaderSize = 5;  // the bytes before the data

}  // namespace tabulor::zip
