#include "zip/deflate_pool.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "zip/crc32.h"

namespace tabulor::zip {

namespace {

// A growable output buffer that is not filled with zeros when it grows: the deflater
// writes every byte that is read.
class OutBuffer {
 public:
  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t room() const { return capacity_; }
  void clear() { size_ = 0; }
  void set_size(std::size_t n) { size_ = n; }
  // At least n bytes of room, keeping the first size() bytes.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    std::unique_ptr<char[]> bigger(new char[n]);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = n;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0, size_ = 0;
};

}  // namespace

struct ChunkDeflater::Job {
  std::vector<Span> spans;  // the input, until gathered into in by the thread deflating it
  std::string in, dict;
  OutBuffer out;
  bool last = false;
  bool done = false;
  bool failed = false;
  std::uint32_t crc = 0;
};

namespace {

// Level 1 on inputs of this size or more goes to ISA-L, four times as fast as zlib's level 1
// and a little smaller; zlib keeps the other levels and the small inputs, where ISA-L's
// set-up costs more than it saves. The choice depends on the input alone, so the stream is
// the same whichever thread deflates a chunk.
constexpr std::size_t kIsalMinInput = 4096;

bool use_isal(int level, std::size_t n) { return level == 1 && n >= kIsalMinInput; }

// ISA-L's level-1 deflater with the buffer that level needs. Its buffer is allocated once
// and zeroed, and its state set up afresh for every input, so that nothing a thread
// deflated before, and no memory the heap handed over, can reach the next chunk's bytes:
// the stream must be the same whichever thread deflates a chunk.
class IsalDeflater {
 public:
  IsalDeflater() : level_buf_(new std::uint8_t[kLevelBuf]()) {}

  // Deflates in (primed with dict, the 32 KiB before it) onto out: a sync flush at the end
  // of the input, or the final block when last. False on a failure of the library.
  bool run(std::string_view in, std::string_view dict, bool last, OutBuffer& out) {
    s_ = isal_zstream{};
    isal_deflate_init(&s_);
    s_.level = 1;
    s_.level_buf = level_buf_.get();
    s_.level_buf_size = kLevelBuf;
    s_.gzip_flag = IGZIP_DEFLATE;
    s_.hist_bits = 0;
    s_.flush = last ? NO_FLUSH : SYNC_FLUSH;
    s_.end_of_stream = last ? 1 : 0;
    if (!dict.empty() && isal_deflate_set_dict(&s_, reinterpret_cast<std::uint8_t*>(const_cast<char*>(dict.data())),
                                               static_cast<std::uint32_t>(dict.size())) != COMP_OK)
      return false;
    // Room for the input stored as it is, plus block headers: more than enough in practice;
    // the loop grows it if not.
    out.reserve(out.size() + in.size() + in.size() / 16 + 1024);
    s_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
    s_.avail_in = static_cast<std::uint32_t>(in.size());
    std::size_t written = out.size();
    for (int idle = 0;;) {
      s_.next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
      s_.avail_out = static_cast<std::uint32_t>(out.room() - written);
      const std::uint32_t room = s_.avail_out, offered = s_.avail_in;
      if (isal_deflate(&s_) != COMP_OK) return false;
      written += room - s_.avail_out;
      // Complete: all input taken and the stream at a block boundary (after the sync
      // flush) or at its end.
      if (s_.avail_in == 0 && s_.internal_state.state == (last ? ZSTATE_END : ZSTATE_NEW_HDR)) break;
      if (s_.avail_out == 0) {
        out.set_size(written);
        out.reserve(out.room() + out.room() / 2 + 4096);
      } else if (room == s_.avail_out && offered == s_.avail_in && ++idle > 2) {
        return false;  // no progress with room to spare: the library is stuck
      }
    }
    out.set_size(written);
    return true;
  }

 private:
  static constexpr std::uint32_t kLevelBuf = ISAL_DEF_LVL1_DEFAULT;
  isal_zstream s_{};
  std::unique_ptr<std::uint8_t[]> level_buf_;
};

}  // namespace

struct ChunkDeflater::Worker {
  z_stream z{};
  bool live = false;
  std::unique_ptr<IsalDeflater> isal;
  ~Worker() {
    if (live) deflateEnd(&z);
  }
};

ChunkDeflater::ChunkDeflater(unsigned threads, int level, Sink sink) : level_(level), sink_(std::move(sink)) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t n = threads > 1 ? threads : 1;
  for (std::size_t i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());
  if (threads > 1) {
    // A thread the system will not start leaves the chunks to those that did start, or
    // to the caller's thread when none did: the stream is the same either way.
    try {
      for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this, i] { worker_loop(i); });
    } catch (const std::system_error&) {
    }
  }
}

ChunkDeflater::~ChunkDeflater() {
  wait_.request_stop();
  for (auto& t : threads_) t.join();
}

void ChunkDeflater::run(Job& job, Worker& w) {
  if (!job.spans.empty()) {
    std::size_t total = 0;
    for (const Span& span : job.spans) total += span.size;
    job.in.clear();
    job.in.reserve(total);
    for (const Span& span : job.spans) job.in.append(*span.text, span.offset, span.size);
    job.spans.clear();  // the texts may go now
  }
  job.crc = crc32_update(0, job.in.data(), job.in.size());
  if (use_isal(level_, job.in.size())) {
    if (!w.isal) w.isal = std::make_unique<IsalDeflater>();
    job.out.clear();
    if (!w.isal->run(job.in, job.dict, job.last, job.out)) job.failed = true;
    return;
  }
  if (!w.live) {
    if (deflateInit2(&w.z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      job.failed = true;
      return;
    }
    w.live = true;
  } else {
    deflateReset(&w.z);
  }
  if (!job.dict.empty())
    deflateSetDictionary(&w.z, reinterpret_cast<const Bytef*>(job.dict.data()), static_cast<uInt>(job.dict.size()));
  job.out.clear();
  job.out.reserve(deflateBound(&w.z, static_cast<uLong>(job.in.size())) + 64);
  w.z.next_in = reinterpret_cast<Bytef*>(job.in.data());
  w.z.avail_in = static_cast<uInt>(job.in.size());
  w.z.next_out = reinterpret_cast<Bytef*>(job.out.data());
  w.z.avail_out = static_cast<uInt>(job.out.room());
  const int rc = deflate(&w.z, job.last ? Z_FINISH : Z_SYNC_FLUSH);
  if ((job.last && rc != Z_STREAM_END) || (!job.last && rc != Z_OK) || w.z.avail_in != 0) {
    job.failed = true;
    return;
  }
  job.out.set_size(job.out.room() - w.z.avail_out);
}

void ChunkDeflater::worker_loop(std::size_t index) {
  Worker& w = *workers_[index];
  for (;;) {
    Job* job = nullptr;
    {
      jobs::WaitPoint::Lock lock = wait_.lock();
      // Chunks queued before the stop are still deflated.
      work_.wait(lock, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    // A failure (memory for the gathered input or the output, say) fails the job; the
    // thread that writes it out reports it.
    try {
      run(*job, w);
    } catch (...) {
      job->failed = true;
    }
    {
      jobs::WaitPoint::Lock lock = wait_.lock();
      job->done = true;
    }
    done_.wake_all();
  }
}

void ChunkDeflater::drain_one() {
  Job* job = in_flight_.front().get();
  {
    jobs::WaitPoint::Lock lock = wait_.lock();
    done_.wait(lock, [&] { return job->done; });
  }
  std::unique_ptr<Job> finished = std::move(in_flight_.front());
  in_flight_.pop_front();
  if (job->failed) throw std::runtime_error("deflate failed");
  crc_ = in_bytes_ == 0 ? job->crc : crc32_join(crc_, job->crc, job->in.size());
  in_bytes_ += job->in.size();
  out_bytes_ += job->out.size();
  sink_(job->out.data(), job->out.size());
  job->in.clear();
  free_jobs_.push_back(std::move(finished));
}

ChunkDeflater::Job& ChunkDeflater::fresh_job() {
  if (free_jobs_.empty()) return *in_flight_.emplace_back(std::make_unique<Job>());
  in_flight_.push_back(std::move(free_jobs_.back()));
  free_jobs_.pop_back();
  Job& job = *in_flight_.back();
  job.out.clear();
  job.done = job.failed = false;
  job.crc = 0;
  return job;
}

// Keeps the last 32 KiB of the stream so far, the next chunk's dictionary.
void ChunkDeflater::keep_for_dictionary(std::string_view bytes) {
  constexpr std::size_t kWindow = 32768;
  if (bytes.size() >= kWindow) {
    dict_.assign(bytes.substr(bytes.size() - kWindow));
  } else {
    dict_.append(bytes);
    if (dict_.size() > kWindow) dict_.erase(0, dict_.size() - kWindow);
  }
}

void ChunkDeflater::submit(std::string& chunk) {
  Job* const job = &fresh_job();
  // The caller gets the input buffer of a finished job back (empty), or an empty one.
  job->in.swap(chunk);
  chunk.clear();
  job->dict = dict_;
  keep_for_dictionary(job->in);
  start(*job);
}

void ChunkDeflater::submit(std::vector<Span>& spans) {
  Job* const job = &fresh_job();
  job->in.clear();
  job->dict = dict_;
  // The dictionary of the next chunk: the last 32 KiB of these spans.
  std::size_t tail = 0, first = spans.size();
  while (first > 0 && tail < 32768) tail += spans[--first].size;
  for (std::size_t k = first; k < spans.size(); ++k) {
    const Span& span = spans[k];
    keep_for_dictionary(std::string_view(*span.text).substr(span.offset, span.size));
  }
  job->spans.swap(spans);
  spans.clear();
  start(*job);
}

// Deflates the job on this thread, or queues it for the pool; writes out the jobs done.
void ChunkDeflater::start(Job& job_ref) {
  Job* const job = &job_ref;
  job->last = finished_;
  if (threads_.empty()) {
    job->done = true;
    run(*job, *workers_[0]);
    drain_one();
  } else {
    {
      jobs::WaitPoint::Lock lock = wait_.lock();
      queue_.push_back(job);
    }
    work_.wake_one();
    while (in_flight_.size() > 2 * threads_.size() || (!in_flight_.empty() && front_done())) drain_one();
  }
}

bool ChunkDeflater::front_done() {
  jobs::WaitPoint::Lock lock = wait_.lock();
  return in_flight_.front()->done;
}

void ChunkDeflater::finish() {
  std::string empty;
  finished_ = true;
  submit(empty);
  while (!in_flight_.empty()) drain_one();
}

void ChunkDeflater::restart() {
  crc_ = 0;
  in_bytes_ = out_bytes_ = 0;
  dict_.clear();
  finished_ = false;
}

std::string deflate_raw(std::string_view data, int level) {
  std::string out;
  if (use_isal(level, data.size())) {
    IsalDeflater d;
    OutBuffer deflated;
    if (!d.run(data, {}, true, deflated)) throw std::runtime_error("deflate failed");
    return std::string(deflated.data(), deflated.size());
  }
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate failed");
  out.assign(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string stored_deflate_block(std::string_view data) {
  const auto n = static_cast<std::uint16_t>(data.size());
  std::string block;
  block.reserve(kStoredBlockHeaderSize + data.size());
  block.push_back('\0');  // BFINAL 0, BTYPE 00 (stored), padded to the byte
  block.push_back(static_cast<char>(n & 0xFF));
  block.push_back(static_cast<char>(n >> 8));
  block.push_back(static_cast<char>(~n & 0xFF));
  block.push_back(static_cast<char>((~n >> 8) & 0xFF));
  block += data;
  return block;
}

}  // namespace tabulor::zip
