// The two pools of threads that read workbooks ahead of the one thread that uses them,
// each handing them over strictly in list order:
//
// - HeaderReader reads only the sheets' header rows, for the column plan of a merge
//   aligned by header names; it holds a bounded number of workbooks ahead of the one
//   taken last.
// - ReadAhead reads whole workbooks for the merge itself and, in the stacked and
//   row-per-sheet layouts, takes each through its pipeline (book_pipeline.h) to pieces of
//   sheet XML while the writer joins the pieces of the one in hand. What it holds is
//   bounded by its size, not by a count of workbooks: a thread begins a new workbook only
//   while the pieces waiting and the workbooks being read (reckoned from their files'
//   sizes until their cells are counted) stay within the budget, and the workbook the
//   writer waits for is always begun.
//
// Their threads wait only through jobs::WaitPoint. When the system does not start one
// of them, those started are stopped and joined, and started() is false: the merge ends
// with that outcome.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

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

// The budget of what the read-ahead holds, per reading thread.
inline constexpr std::uint64_t kReadAheadBytesPerWorker = std::uint64_t{16} << 20;

// Reads the workbooks' header rows on a pool of threads, a bounded number ahead of the one
// taken last, and hands them out in list order. What it holds of a workbook is its header
// rows alone. With one worker it reads on the caller's thread when a workbook is taken.
class HeaderReader {
 public:
  HeaderReader(const std::vector<std::filesystem::path>& paths, const MergeRequest& request, unsigned workers,
               std::size_t window, ReadMode mode, const std::stop_token& stop);
  HeaderReader(const HeaderReader&) = delete;
  HeaderReader& operator=(const HeaderReader&) = delete;
  ~HeaderReader();

  // Whether every thread asked for was started (none is left running when not).
  bool started() const { return started_; }

  // The workbook read; throws StopRequested when the merge is stopped while it waits.
  PreparedBook take(std::size_t index);

 private:
  void work();
  void stop_and_join();

  const std::vector<std::filesystem::path>& paths_;
  const MergeRequest& request_;
  const ReadMode mode_;
  const std::size_t window_;
  const std::stop_token& stop_;
  jobs::WaitPoint wait_;                 // its stop: the reader is being destroyed
  jobs::WaitPoint::Queue ready_{wait_};  // the caller waits here for the workbook it takes
  jobs::WaitPoint::Queue space_{wait_};  // reading threads wait here for room ahead
  std::vector<std::optional<PreparedBook>> slots_;
  std::size_t next_ = 0, taken_ = 0;
  std::vector<std::thread> threads_;
  bool started_ = true;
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
            std::uint32_t rows_per_sheet, bool format_rows, unsigned workers, std::uint64_t budget,
            const std::stop_token& stop, const ColumnPlan* plan = nullptr, MergeOrder before = {});
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // Whether every thread asked for was started (none is left running when not).
  bool started() const { return started_; }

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

  [[noreturn]] void stopped() const;
  std::uint64_t pieces_budget() const;
  void release(std::uint64_t bytes);
  std::uint64_t estimate(std::size_t index);
  bool may_begin();
  bool wait_turn(std::unique_lock<std::mutex>& lock, std::size_t index, const std::size_t& done);
  void pass_turn(std::size_t& done);
  void abandon();
  void work();
  bool run_book(std::size_t index, Slot& slot);
  void stop_and_join();

  const std::vector<std::filesystem::path>& paths_;
  const MergeRequest& request_;
  const ColumnPlan* const plan_;
  xlsx::Writer& writer_;
  const std::uint32_t rows_per_sheet_;
  const bool format_rows_;
  const std::uint64_t budget_;
  const std::stop_token stop_token_;
  std::atomic<bool> stopping_ = false;  // the reading threads are to stop at once

  // Its stop: the merge is being stopped, or a reading thread failed.
  jobs::WaitPoint wait_;
  jobs::WaitPoint::Queue space_{wait_};        // a thread waits here to begin a workbook
  jobs::WaitPoint::Queue writer_wait_{wait_};  // the writer waits here for the workbook in hand
  jobs::WaitPoint::Queue budget_wait_{wait_};  // threads formatting ahead of the writer wait here for room
  std::vector<std::unique_ptr<Slot>> slots_;
  MergeOrder order_;
  std::size_t arranged_ = 0, placed_ = 0;
  std::size_t next_ = 0;
  std::vector<std::uint64_t> estimates_;  // by workbook, once reckoned
  std::size_t writing_ = 0;
  std::uint64_t held_ = 0;              // reckoned bytes of the workbooks begun and not yet written, pieces included
  std::uint64_t pieces_held_ = 0;       // bytes of the pieces waiting for the writer
  std::optional<std::string> failure_;  // what ended a reading thread unexpectedly
  std::vector<std::unique_ptr<Slot>> spent_;  // workbooks written, for a reading thread to free
  std::vector<std::thread> threads_;
  bool started_ = true;
};

}  // namespace tabulor::merge
