// The two reading pools of the merge, each a jobs::OrderedPool whose workbooks the one
// thread that uses them takes strictly in list order:
//
// - HeaderReader reads only the sheets' header rows, for the column plan of a merge
//   aligned by header names; it holds a bounded number of workbooks ahead of the one
//   taken last.
// - ReadAhead reads whole workbooks for the merge itself and, in the stacked and
//   row-per-sheet layouts, takes each through its pipeline (book_pipeline.h) to pieces of
//   sheet XML while the writer joins the pieces of the one in hand. What it holds is
//   bounded by its size, not by a count of workbooks: a workbook begins only while what
//   the workbooks in hand hold stays within the budget. A workbook is reckoned, before it
//   is read, at what the workbooks read so far really held per byte of their files, and
//   counts what it really holds once read; the one the writer waits for always begins.
//   Small workbooks go to a reading thread a run at a time (a batch): each step taken in
//   list order is then taken once for the run, and a thread hands on to the next one
//   once a run, not once a workbook, which for thousands of tiny workbooks was most of
//   the time with more than one thread.
//
// Their threads follow the work (the pool adds one only when the writer has to wait), and
// a thread the system will not start leaves the work to the others, or to the writer's
// own thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/ordered_pool.h"
#include "jobs/wait_point.h"
#include "merge/book_pipeline.h"
#include "merge/column_plan.h"
#include "merge/merge_request.h"
#include "merge/prepared_book.h"
#include "xlsx/row_pieces.h"
#include "xlsx/writer.h"

namespace tabulor::merge {

// Header rows read ahead of the plan: a workbook's header rows are small, so many.
inline constexpr std::size_t kHeadersAheadPerWorker = 8;

// The budget of what the read-ahead holds: this much for each of the first
// kFullBudgetWorkers reading threads, half as much for each thread beyond them. A few
// threads need room for a large workbook each to keep busy; many threads keep busy with
// less each, and every thread's heap keeps some of what it frees besides.
inline constexpr std::uint64_t kReadAheadBytesPerWorker = std::uint64_t{16} << 20;
inline constexpr unsigned kFullBudgetWorkers = 4;
std::uint64_t read_ahead_budget(unsigned workers);

// A batch of workbooks read by one thread holds at most this many bytes of files, and at
// most this many workbooks; a larger workbook is a batch of its own.
inline constexpr std::uint64_t kBatchFileBytes = std::uint64_t{256} << 10;
inline constexpr std::size_t kMostBooksPerBatch = 64;

// The first workbook of each batch, in list order, and the end of the list after them:
// consecutive workbooks while their files stay within kBatchFileBytes and, so that every
// worker still gets several batches, within a share of the list.
std::vector<std::size_t> batch_starts(const std::vector<std::uint64_t>& file_bytes, unsigned workers);

// Reads the workbooks' header rows on a pool of threads, a bounded number ahead of the one
// taken last, and hands them out in list order. What it holds of a workbook is its header
// rows alone. With one worker it reads on the caller's thread when a workbook is taken.
class HeaderReader {
 public:
  HeaderReader(const std::vector<std::filesystem::path>& paths, const MergeRequest& request, unsigned workers,
               std::size_t window, ReadMode mode, const std::stop_token& stop);
  HeaderReader(const HeaderReader&) = delete;
  HeaderReader& operator=(const HeaderReader&) = delete;

  // The workbook read; throws StopRequested when the merge is stopped while it waits.
  PreparedBook take(std::size_t index);

 private:
  const std::vector<std::filesystem::path>& paths_;
  const MergeRequest& request_;
  const ReadMode mode_;
  const std::stop_token& stop_;
  std::vector<std::optional<PreparedBook>> slots_;  // under the pool's lock
  jobs::OrderedPool pool_;                          // last: its threads use the members above
};

// Reads the merge's workbooks ahead of the writer, and in the stacked and row-per-sheet
// layouts takes each through its pipeline to pieces of sheet XML.
class ReadAhead {
 public:
  // format_rows: the stacked and row-per-sheet layouts, whose rows are formatted here;
  // otherwise workbooks are only read and handed over whole. plan: the column plan of a
  // merge aligned by header names, and before: the rows and texts already written ahead
  // of the first workbook's (the result's header rows).
  ReadAhead(const std::vector<std::filesystem::path>& paths, const MergeRequest& request, xlsx::Writer& writer,
            xlsx::SheetSplit split, bool format_rows, unsigned workers, std::uint64_t budget,
            const std::stop_token& stop, const ColumnPlan* plan = nullptr, MergeOrder before = {});
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // The state of workbook index once it has been read; the writer is on it from now.
  PreparedBook::State begin(std::size_t index, std::string& reason);

  // The workbook whole, for the layout that is formatted by the writer.
  BookWork take_whole(std::size_t index);

  // Waits until the workbook has been placed; then its new texts, and the error that
  // ends the merge there, if any.
  const BookWork& placed(std::size_t index);

  // The next piece of the workbook's rows; false once they are all given.
  bool next_piece(std::size_t index, xlsx::RowPiece& piece);

  // The workbook is written or skipped: what remains of it (its notes of texts and
  // formats) goes, once its reading thread is through with it. A reading thread frees it
  // before its next workbook, so that the writer, which goes through the workbooks one
  // after another, does not spend its time on that.
  void done(std::size_t index);

 private:
  struct Slot;  // one workbook's state between its reading thread and the writer

  std::uint64_t pieces_budget() const;
  std::uint64_t reckon(std::size_t batch) const;
  bool wait_turn(jobs::WaitPoint::Lock& lock, std::size_t index, const std::size_t& done);
  void pass_turn(std::size_t& done);
  bool work(std::size_t batch, unsigned worker);
  void run_batch(std::size_t first, std::size_t end);
  void format_one(std::size_t index, StopPoll& poll);
  void release_book(const jobs::WaitPoint::Lock& lock, std::size_t index);
  void wait_for_writer(jobs::WaitPoint::Lock& lock, std::size_t index, const std::function<bool()>& ready);

  const std::vector<std::filesystem::path>& paths_;
  const MergeRequest& request_;
  const ColumnPlan* const plan_;
  xlsx::Writer& writer_;
  const xlsx::SheetSplit split_;
  const bool format_rows_;
  const std::uint64_t budget_;
  const std::stop_token stop_token_;
  std::atomic<bool> stopping_ = false;  // the reading threads are to stop at once
  std::vector<std::uint64_t> file_bytes_;
  std::vector<std::size_t> batch_starts_;  // batch_starts()
  std::vector<std::size_t> batch_of_;      // by workbook

  // Its stop: the merge is being stopped, or a reading thread failed (its error is thrown
  // to the writer).
  jobs::OrderedPool pool_;
  jobs::WaitPoint::Queue budget_wait_{pool_.point()};  // threads formatting ahead of the writer wait here for room
  std::vector<std::unique_ptr<Slot>> slots_;
  // Under the pool's lock.
  MergeOrder order_;
  std::size_t arranged_ = 0, placed_ = 0;
  std::size_t writing_ = 0;
  std::uint64_t pieces_held_ = 0;  // bytes of the pieces waiting for the writer
  // What the workbooks read so far held per byte of their files, at most (in 1/16ths).
  std::uint64_t held_per_file_byte_16_;
  // Workbooks written, by the reading thread that read them, for it to free: memory freed
  // by another thread than the one that took it waits for that thread's heap.
  std::vector<unsigned> reader_of_;  // by batch: its reading thread (threads for the writer's)
  std::vector<std::vector<std::unique_ptr<Slot>>> spent_;
};

}  // namespace tabulor::merge
