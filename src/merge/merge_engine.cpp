#include "merge/merge_engine.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "merge/cell_ranges.h"
#include "merge/header_alignment.h"
#include "merge/read_error_text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "files/file_list.h"
#include "jobs/wait_point.h"
#include "xlsx/error.h"
#include "xlsx/reader.h"
#include "xlsx/row_pieces.h"
#include "xlsx/writer.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using xlsx::CellValue;
using Row = std::span<const CellValue>;

fs::path path_of(std::string_view text) { return platform::path_from_utf8(text); }

// The merge's result in the save folder.
fs::path result_file_of(const MergeRequest& request) { return path_of(request.save_folder) / path_of(kResultFileName); }

// ---------------------------------------------------------------------------------------
// Reading: one workbook opened, its sheets chosen, parsed and their rectangles resolved.

struct PreparedSheet {
  std::string name;
  std::optional<xlsx::Worksheet> sheet;  // none for a chart sheet: it yields no rows
  RangeResolution ranges;
  // With aligned columns: each rectangle's header rows, top to bottom, as far as the sheet
  // has them (fewer than asked for when the rectangle or the rows read end before).
  std::vector<std::vector<std::vector<CellValue>>> headers;
};

struct PreparedBook {
  enum class State { Ok, Unreadable, Failed };
  State state = State::Ok;
  std::string reason;
  // Declared before the sheets so that the sheets go first.
  std::optional<xlsx::Workbook> book;
  std::vector<PreparedSheet> sheets;

  void fail(State why, std::string text) {
    sheets.clear();
    book.reset();
    state = why;
    reason = std::move(text);
  }
};

// The N-th worksheet when there are at least N, the sheet of that exact name when there
// is one, otherwise every worksheet, in workbook order.
std::vector<std::size_t> choose_sheets(const xlsx::Workbook& book, const MergeRequest& request) {
  std::vector<std::size_t> worksheets = book.worksheet_indices();
  if (request.sheets == SheetChoice::Nth && request.sheet_number >= 1 &&
      worksheets.size() >= static_cast<std::size_t>(request.sheet_number)) {
    return {worksheets[static_cast<std::size_t>(request.sheet_number) - 1]};
  }
  if (request.sheets == SheetChoice::ByName) {
    if (const auto index = book.find_sheet(request.sheet_name)) return {*index};
  }
  return worksheets;
}

std::uint32_t width_of(const xlsx::Rect& rect) {
  return rect.last_col >= rect.first_col ? rect.last_col - rect.first_col + 1 : 0;
}

// What is read of each workbook besides its sheets.
struct ReadMode {
  int header_rows = 0;      // > 0: each rectangle's header rows are kept in headers
  bool plan_only = false;   // the column plan: headers only, the sheets dropped
  bool first_rows = false;  // the plan from the sheets' first rows (used cells only)
};

// The header rows of each rectangle, for the columns of an aligned merge.
void keep_headers(PreparedSheet& prepared, int header_rows) {
  const std::uint64_t count = static_cast<std::uint64_t>(header_rows);
  for (xlsx::Rect r : prepared.ranges.rects) {
    std::vector<std::vector<CellValue>>& rows = prepared.headers.emplace_back();
    if (!prepared.sheet || r.last_row < r.first_row) continue;
    // Not below the last stored row: what lies there is empty anyway.
    const std::uint64_t last = std::min<std::uint64_t>(
        {std::uint64_t{r.last_row}, std::uint64_t{r.first_row} + count - 1, prepared.sheet->last_value_row()});
    if (last < r.first_row) continue;
    r.last_row = static_cast<std::uint32_t>(last);
    prepared.sheet->for_each_row(r, [&](Row values) { rows.emplace_back(values.begin(), values.end()); });
  }
}

// Whether two rectangles' header rows hold the same values, a missing row or cell counting
// as an empty one (the first rows of a sheet may end before its whole does).
bool same_header(const std::vector<std::vector<CellValue>>& a, const std::vector<std::vector<CellValue>>& b) {
  static const std::vector<CellValue> no_row;
  const CellValue empty;
  for (std::size_t r = 0; r < std::max(a.size(), b.size()); ++r) {
    const std::vector<CellValue>& x = r < a.size() ? a[r] : no_row;
    const std::vector<CellValue>& y = r < b.size() ? b[r] : no_row;
    for (std::size_t c = 0; c < std::max(x.size(), y.size()); ++c) {
      if (!((c < x.size() ? x[c] : empty) == (c < y.size() ? y[c] : empty))) return false;
    }
  }
  return true;
}

// Opens one workbook and prepares its chosen sheets as mode asks.
PreparedBook prepare_book(const std::string& path_text, const MergeRequest& request, const ReadMode& mode = {}) {
  PreparedBook out;
  try {
    out.book.emplace(xlsx::Workbook::open(path_of(path_text)));
    const std::vector<xlsx::SheetInfo>& infos = out.book->sheets();
    for (const std::size_t index : choose_sheets(*out.book, request)) {
      PreparedSheet prepared;
      const bool is_worksheet = infos[index].kind == xlsx::SheetKind::Worksheet;
      xlsx::Rect used;  // what the reader reports for a sheet without values: A1
      if (is_worksheet) {
        prepared.sheet.emplace(mode.first_rows ? out.book->worksheet_head(index, static_cast<std::uint32_t>(mode.header_rows))
                                               : out.book->worksheet(index));
        prepared.name = prepared.sheet->title();
        used = prepared.sheet->used_range();
      } else {
        prepared.name = infos[index].name;
      }
      if (request.cells == CellChoice::UsedRange) {
        if (is_worksheet) prepared.ranges.rects.push_back(used);
      } else {
        prepared.ranges = resolve_ranges(request.range_items, used);
        if (!is_worksheet) prepared.ranges.rects.clear();
      }
      const bool ends_job = prepared.ranges.error.has_value();
      if (mode.header_rows > 0 && !ends_job) keep_headers(prepared, mode.header_rows);
      if (mode.plan_only) prepared.sheet.reset();
      out.sheets.push_back(std::move(prepared));
      if (ends_job) break;  // the merge stops at this sheet: the rest is never needed
    }
  } catch (const xlsx::Error& error) {
    out.fail(PreparedBook::State::Unreadable, describe_read_error(error));
  } catch (const std::exception& error) {
    out.fail(PreparedBook::State::Failed, error.what());
  }
  if (mode.plan_only) out.book.reset();
  return out;
}

// ---------------------------------------------------------------------------------------
// Writing.

class TooWide : public std::runtime_error {
 public:
  TooWide()
      : std::runtime_error("合并结果中有一行超过了16384列(xlsx文件每行最多16384列),无法保存,未保存任何文件!") {}
};

// The result worksheets: rows go to "数据合并结果" until it is full, then to
// "数据合并结果2", "数据合并结果3", ...
void begin_next_result_sheet(xlsx::Writer& writer) {
  writer.add_sheet(std::string(kResultSheetName) + std::to_string(writer.sheets() + 1));
}

// Rows written one by one, each sheet taking rows_per_sheet of them.
class ResultSheets {
 public:
  ResultSheets(xlsx::Writer& writer, std::uint32_t rows_per_sheet)
      : writer_(writer), rows_per_sheet_(std::max<std::uint32_t>(rows_per_sheet, 1)) {}

  void append(Row row) {
    if (row.size() > xlsx::kMaxCols) throw TooWide();
    if (writer_.rows_in_sheet() >= rows_per_sheet_) begin_next_result_sheet(writer_);
    writer_.append_row(row);
  }

 private:
  xlsx::Writer& writer_;
  const std::uint32_t rows_per_sheet_;
};

// The sheet blocks of the transverse layout, held compactly (16 bytes a cell plus its
// text) until the last workbook has been read. The first block sets the number of result
// rows; rows of later blocks beyond it are never written, so they are not kept.
class TransverseBlocks {
 public:
  void begin_block(std::span<const CellValue> suffix) {
    Block& block = blocks_.emplace_back();
    block.suffix.assign(suffix.begin(), suffix.end());
  }

  void add_row(Row values) {
    Block& block = blocks_.back();
    const std::size_t index = block.rows();
    if (blocks_.size() > 1 && index >= widths_.size()) return;
    const std::size_t width = values.size() + block.suffix.size();
    if (blocks_.size() == 1) {
      widths_.push_back(width);
    } else {
      widths_[index] += width;
    }
    if (widths_[index] > xlsx::kMaxCols) throw TooWide();
    for (const CellValue& value : values) {
      const bool number = value.type == xlsx::ValueType::Number || value.type == xlsx::ValueType::DateTime;
      block.cells.push_back(Packed{value.number, number ? value.format : static_cast<std::uint32_t>(value.text.size()),
                                   value.type, value.date_kind, value.boolean});
      if (!number) block.text += value.text;
    }
    block.row_end.push_back(block.cells.size());
    block.text_end.push_back(block.text.size());
  }

  void write_to(ResultSheets& out) const {
    std::vector<CellValue> row;
    for (std::size_t i = 0; i < widths_.size(); ++i) {
      row.clear();
      for (const Block& block : blocks_) {
        if (i >= block.rows()) continue;
        std::size_t text_at = i == 0 ? 0 : block.text_end[i - 1];
        const std::size_t begin = i == 0 ? 0 : block.row_end[i - 1];
        for (std::size_t c = begin; c < block.row_end[i]; ++c) {
          const Packed& cell = block.cells[c];
          CellValue& value = row.emplace_back();
          value.type = cell.type;
          value.date_kind = cell.date_kind;
          value.boolean = cell.boolean;
          value.number = cell.number;
          if (cell.type == xlsx::ValueType::Number || cell.type == xlsx::ValueType::DateTime) {
            value.format = cell.text_size_or_format;
            value.text.clear();
          } else {
            value.format = xlsx::kGeneralFormat;
            value.text.assign(block.text, text_at, cell.text_size_or_format);
            text_at += cell.text_size_or_format;
          }
        }
        row.insert(row.end(), block.suffix.begin(), block.suffix.end());
      }
      out.append(row);
    }
  }

 private:
  struct Packed {
    double number;
    std::uint32_t text_size_or_format;  // a number's FormatId, the length of any other value's text
    xlsx::ValueType type;
    xlsx::DateKind date_kind;
    bool boolean;
  };
  struct Block {
    std::vector<Packed> cells;
    std::string text;
    std::vector<std::size_t> row_end;   // end of each row in cells
    std::vector<std::size_t> text_end;  // end of each row in text
    std::vector<CellValue> suffix;      // the name columns, the same on every row
    std::size_t rows() const { return row_end.size(); }
  };
  std::vector<Block> blocks_;
  std::vector<std::size_t> widths_;  // width of each result row so far
};

// Thrown inside the merge when its stop was requested; ends it with nothing saved.
struct StopRequested {};

// Rows between two looks at the stop token while rows are copied.
constexpr std::uint32_t kRowsBetweenStopChecks = 4096;

// Looks at the stop token once every few thousand rows of the whole merge, however they
// are spread over sheets and workbooks.
class StopPoll {
 public:
  // halt, when given, stops the rows too: the reading threads are being ended.
  explicit StopPoll(const std::stop_token& stop, const std::atomic<bool>* halt = nullptr) : stop_(stop), halt_(halt) {}
  void row_done() {
    if (--until_check_ != 0) return;
    until_check_ = kRowsBetweenStopChecks;
    if (stop_.stop_requested() || (halt_ && halt_->load(std::memory_order_relaxed))) throw StopRequested{};
  }

 private:
  const std::stop_token& stop_;
  const std::atomic<bool>* halt_;
  std::uint32_t until_check_ = kRowsBetweenStopChecks;
};

// A source cell holds more text than an xlsx cell can: the merge ends, naming the cell
// in its workbook, and nothing is saved.
struct TextTooLong {
  std::string message;
};

// Calls fn with the values of every collected row of one sheet, rectangle after
// rectangle; on every sheet but the first of the job each rectangle's first header rows
// are left out. A text too long for the result ends the merge here, where its source
// cell is still known. fn may take the rectangle's position in the list before the row.
template <typename Fn>
void collect_rows(const std::string& path_text, const PreparedSheet& prepared, bool drop_headers, int header_rows,
                  StopPoll& poll, Fn&& fn) {
  if (!prepared.sheet) return;
  xlsx::Rect rect;
  std::size_t rect_index = 0;
  std::uint32_t row_no = 0;
  const std::function<void(Row)> each_row = [&](Row values) {
    poll.row_done();
    for (std::size_t k = 0; k < values.size(); ++k) {
      const CellValue& v = values[k];
      if (xlsx::too_long_for_a_cell(v.text)) {
        const std::string cell =
            xlsx::column_letters(rect.first_col + static_cast<std::uint32_t>(k)) + std::to_string(row_no);
        throw TextTooLong{path_text + " 的工作表“" + prepared.name + "”单元格 " + cell + " 的文本超过 " +
                          std::to_string(xlsx::kMaxCellChars) + " 个字符，超出 xlsx 单元格的上限，合并结果未保存。"};
      }
    }
    ++row_no;
    if constexpr (std::is_invocable_v<Fn&, std::size_t, Row>) {
      fn(rect_index, values);
    } else {
      fn(values);
    }
  };
  for (std::size_t index = 0; index < prepared.ranges.rects.size(); ++index) {
    xlsx::Rect r = prepared.ranges.rects[index];
    rect_index = index;
    if (drop_headers) {
      const std::uint64_t first = std::uint64_t{r.first_row} + static_cast<std::uint64_t>(header_rows);
      if (first > r.last_row) continue;
      r.first_row = static_cast<std::uint32_t>(first);
    }
    rect = r;
    row_no = std::max<std::uint32_t>(r.first_row, 1);
    prepared.sheet->for_each_row(r, each_row);
  }
}

std::string file_name_of(const std::string& path_text) {
  return platform::path_to_utf8(platform::path_from_utf8(path_text).filename());
}

MergeOutcome ending(MergeStatus status, std::string message, std::size_t merged = 0) {
  MergeOutcome outcome;
  outcome.status = status;
  outcome.message = std::move(message);
  outcome.merged = merged;
  return outcome;
}

// ---------------------------------------------------------------------------------------
// The columns of a merge aligned by header names, planned before any row is written: the
// result's header rows come first in the sheet, and the name columns stand after every
// named column on every row, so every name must be known first. Planning reads each
// workbook once more, with the used cells only the first rows of each sheet, on a pool of
// its own; the merge's reading begins after it and checks every rectangle against its plan.

struct PlannedRect {
  std::uint32_t first_col = 1;
  std::vector<std::vector<CellValue>> header;  // as PreparedSheet::headers holds it
  std::vector<std::uint32_t> map;              // the result column of each source column
  bool identity = false;  // every column stays where it is and the result has no other: rows go as read
};
struct ColumnPlan {
  std::vector<std::vector<std::vector<PlannedRect>>> books;  // per workbook, per sheet, per rectangle
  std::vector<bool> skipped;                                 // unreadable workbooks the user chose to skip
  std::vector<std::vector<CellValue>> header;                // the result's header rows
  std::size_t columns = 0;                                   // named columns of the result
  std::vector<std::string> unrelated;                        // sheets sharing no name with the result before them
};

// Thrown by the merge when a rectangle is not what its plan was made from: a sheet whose
// values reach beyond the columns of its first rows, or a workbook replaced meanwhile.
struct PlanOutdated {};

std::string sheet_label(const std::string& path_text, const std::string& sheet_name) {
  return file_name_of(path_text) + " 的工作表“" + sheet_name + "”";
}

// Starts count threads running work, for a pool of reading threads. When one cannot be
// started, stop ends and joins those already running, and the failure goes on.
template <typename Work, typename Stop>
void start_threads(std::vector<std::thread>& threads, std::size_t count, const Work& work, const Stop& stop) {
  threads.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work);
  } catch (...) {
    stop();
    throw;
  }
}

// Reads the workbooks' header rows on a pool of threads, a bounded number ahead of the one
// taken last, and hands them out in list order. What it holds of a workbook is its header
// rows alone. With one worker it reads on the caller's thread when a workbook is taken.
class HeaderReader {
 public:
  HeaderReader(const std::vector<std::string>& paths, const MergeRequest& request, unsigned workers,
               std::size_t window, ReadMode mode, const std::stop_token& stop)
      : paths_(paths), request_(request), mode_(mode), window_(std::max<std::size_t>(window, 1)), stop_(stop),
        slots_(paths.size()) {
    if (workers <= 1) return;
    start_threads(
        threads_, std::min<std::size_t>(workers, paths.size()), [this] { work(); }, [this] { stop_and_join(); });
  }
  HeaderReader(const HeaderReader&) = delete;
  HeaderReader& operator=(const HeaderReader&) = delete;
  ~HeaderReader() { stop_and_join(); }

  // The workbook read; throws StopRequested when the merge is stopped while it waits.
  PreparedBook take(std::size_t index) {
    if (threads_.empty()) return prepare_book(paths_[index], request_, mode_);
    jobs::WaitPoint::Lock lock = wait_.lock();
    if (ready_.wait(lock, [&] { return slots_[index].has_value(); }, stop_) != jobs::WaitEnd::Ready)
      throw StopRequested{};
    PreparedBook book = std::move(*slots_[index]);
    slots_[index].reset();
    taken_ = index + 1;
    space_.wake_all();
    return book;
  }

 private:
  void work() {
    while (true) {
      std::size_t index;
      {
        jobs::WaitPoint::Lock lock = wait_.lock();
        space_.wait(lock, [&] { return next_ >= paths_.size() || next_ < taken_ + window_; });
        if (wait_.stop_requested(lock) || next_ >= paths_.size()) return;
        index = next_++;
      }
      PreparedBook book = prepare_book(paths_[index], request_, mode_);
      jobs::WaitPoint::Lock lock = wait_.lock();
      if (wait_.stop_requested(lock)) return;
      slots_[index] = std::move(book);
      ready_.wake_all();
    }
  }

  void stop_and_join() {
    wait_.request_stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  const std::vector<std::string>& paths_;
  const MergeRequest& request_;
  const ReadMode mode_;
  const std::size_t window_;
  const std::stop_token& stop_;
  jobs::WaitPoint wait_;  // its stop: the reader is being destroyed
  jobs::WaitPoint::Queue ready_{wait_};  // the caller waits here for the workbook it takes
  jobs::WaitPoint::Queue space_{wait_};  // reading threads wait here for room ahead
  std::vector<std::optional<PreparedBook>> slots_;
  std::size_t next_ = 0, taken_ = 0;
  std::vector<std::thread> threads_;
};

// Header rows read ahead of the plan: a workbook's header rows are small, so many.
constexpr std::size_t kHeadersAheadPerWorker = 8;

// Makes plan from every workbook's header rows in list order; from the sheets' first rows
// when first_rows. Asks about an unreadable workbook here, unless answered (the choices of
// an earlier plan) already says it is skipped; a range error or any other failure ends the
// merge here. Throws StopRequested.
std::optional<MergeOutcome> plan_columns(jobs::JobWindow& window, const MergeRequest& request,
                                         const std::vector<std::string>& paths, unsigned workers,
                                         const std::stop_token& stop, bool first_rows,
                                         const std::vector<bool>& answered, ColumnPlan& plan) {
  ReadMode mode;
  mode.header_rows = request.header_rows;
  mode.plan_only = true;
  mode.first_rows = first_rows;
  HeaderReader reader(paths, request, workers, kHeadersAheadPerWorker * workers, mode, stop);
  HeaderAlignment alignment(request.header_rows);
  std::vector<CellValue> first_suffix;
  bool first_sheet = true;
  plan = ColumnPlan{};
  plan.books.resize(paths.size());
  plan.skipped.assign(paths.size(), false);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (stop.stop_requested()) throw StopRequested{};
    window.set_status(paths[i]);
    PreparedBook book = reader.take(i);
    if (book.state == PreparedBook::State::Failed) return ending(MergeStatus::Failed, book.reason);
    if (book.state == PreparedBook::State::Unreadable) {
      if (i >= answered.size() || !answered[i]) {
        const std::string question = std::string(kUnreadableQuestion) + "\n" + book.reason;
        if (!window.show_message(jobs::MessageBox::YesNo, kErrTitle, question)) {
          return ending(MergeStatus::Stopped, question);
        }
      }
      plan.skipped[i] = true;
      window.set_progress(i + 1, 2 * paths.size());
      continue;
    }
    for (const PreparedSheet& sheet : book.sheets) {
      if (sheet.ranges.error) {
        return ending(MergeStatus::RangeError, std::string(range_error_message(*sheet.ranges.error)));
      }
      if (first_sheet) {
        first_sheet = false;
        if (request.add_file_name_column) first_suffix.push_back(CellValue::of_text(file_name_of(paths[i])));
        if (request.add_sheet_name_column) first_suffix.push_back(CellValue::of_text(sheet.name));
      }
      alignment.begin_sheet();
      std::vector<PlannedRect>& rects = plan.books[i].emplace_back();
      for (std::size_t r = 0; r < sheet.headers.size(); ++r) {
        const xlsx::Rect& rect = sheet.ranges.rects[r];
        PlannedRect& planned = rects.emplace_back();
        planned.first_col = rect.first_col;
        planned.header = sheet.headers[r];
        planned.map = alignment.add_table(planned.header, rect.first_col, width_of(rect));
        if (alignment.columns() + first_suffix.size() > xlsx::kMaxCols) {
          return ending(MergeStatus::TooWide, TooWide().what());
        }
      }
      if (alignment.sheet_shares_no_name()) plan.unrelated.push_back(sheet_label(paths[i], sheet.name));
    }
    window.set_progress(i + 1, 2 * paths.size());
  }
  plan.columns = alignment.columns();
  for (auto& sheets : plan.books) {
    for (auto& rects : sheets) {
      for (PlannedRect& planned : rects) {
        planned.identity = planned.map.size() == plan.columns;
        for (std::size_t k = 0; planned.identity && k < planned.map.size(); ++k) planned.identity = planned.map[k] == k;
      }
    }
  }
  if (!first_sheet) {
    plan.header = alignment.header_rows();
    for (auto& row : plan.header) row.insert(row.end(), first_suffix.begin(), first_suffix.end());
  }
  return std::nullopt;
}

// What the merge reads of each workbook: aligned by header names, also the header rows, to
// check each rectangle against its plan.
ReadMode merge_read_mode(const MergeRequest& request, bool aligned) {
  ReadMode mode;
  if (aligned) mode.header_rows = request.header_rows;
  return mode;
}

// Whether every rectangle of a workbook has the place, width and header rows its plan was
// made from: then its names, and so its columns, are those planned.
bool matches_plan(const PreparedBook& book, const std::vector<std::vector<PlannedRect>>& planned) {
  if (book.sheets.size() != planned.size()) return false;
  for (std::size_t s = 0; s < planned.size(); ++s) {
    const PreparedSheet& sheet = book.sheets[s];
    if (sheet.ranges.error || sheet.ranges.rects.size() != planned[s].size()) return false;
    for (std::size_t r = 0; r < planned[s].size(); ++r) {
      const xlsx::Rect& rect = sheet.ranges.rects[r];
      const PlannedRect& plan = planned[s][r];
      if (rect.first_col != plan.first_col || width_of(rect) != plan.map.size() ||
          !same_header(sheet.headers[r], plan.header)) {
        return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// One workbook on its way to the result. On the thread that read it, its rows go through
// two passes: noted (texts and formats in order of first use, errors found), then, once
// every workbook before it has been noted, formatted into pieces of sheet XML. Two steps
// run strictly in list order, each for one workbook after the other: arranging its sheets
// (which rows and columns they give the result) before its rows are noted, and placing
// it (its first result row, its first shared string, the styles of its formats) before
// they are formatted. The writer thread only joins the pieces.

// What ends the merge when the writer reaches the workbook where it was found.
struct Ending {
  MergeStatus status;
  std::string message;
};

// How one chosen sheet's rows become result rows; fixed in list order.
struct SheetArrangement {
  bool drop_headers = false;      // its rectangles' first header rows are left out
  std::vector<CellValue> suffix;  // the name columns after its values
  // Aligned by header names: the plan of each rectangle, and the result's named columns.
  const std::vector<PlannedRect>* aligned = nullptr;
  std::size_t columns = 0;
};

struct BookWork {
  PreparedBook prepared;
  std::vector<SheetArrangement> arranged;  // one per sheet before any range error
  std::optional<Ending> ending;            // a range error or an error in the rows
  bool plan_outdated = false;              // aligned: it is not what the column plan was made from
  xlsx::RowsPlan plan;
  std::uint64_t rows = 0;       // result rows
  std::uint64_t first_row = 0;  // its first row in the result, over all result sheets
  std::uint32_t text_base = 0;  // the writer's index of its first new text
  std::optional<xlsx::FixedStyles> styles;
  std::size_t sheets = 0;  // sheets merged from it
};

// The list-order state of the merge: what the workbooks before the next one gave.
struct MergeOrder {
  std::size_t sheets_merged = 0;
  std::uint64_t rows = 0;
  std::uint32_t texts = 0;
};

// Arranges the sheets of workbook index read: which rows each gives and its name columns;
// aligned by header names (plan given), which result column each of its columns goes to.
void arrange_book(BookWork& work, const MergeRequest& request, const std::string& path_text, MergeOrder& order,
                  const ColumnPlan* plan = nullptr, std::size_t index = 0) {
  if (plan && plan->skipped[index]) {
    // Skipped while planning: it gives nothing, whatever it is now.
    work.prepared.fail(PreparedBook::State::Unreadable, {});
    return;
  }
  if (work.prepared.state != PreparedBook::State::Ok) return;
  if (plan && !matches_plan(work.prepared, plan->books[index])) {
    work.plan_outdated = true;
    work.prepared.fail(PreparedBook::State::Unreadable, {});
    return;
  }
  const std::string file_name = file_name_of(path_text);
  work.sheets = work.prepared.sheets.size();
  for (const PreparedSheet& sheet : work.prepared.sheets) {
    if (sheet.ranges.error) {
      work.ending = Ending{MergeStatus::RangeError, std::string(range_error_message(*sheet.ranges.error))};
      return;
    }
    SheetArrangement& a = work.arranged.emplace_back();
    // Aligned, every sheet's header rows gave its names and the result's header is written.
    a.drop_headers = request.header_rows > 0 && (order.sheets_merged > 0 || plan);
    if (plan) {
      a.aligned = &plan->books[index][work.arranged.size() - 1];
      a.columns = plan->columns;
    }
    ++order.sheets_merged;
    if (request.add_file_name_column) a.suffix.push_back(CellValue::of_text(file_name));
    if (request.add_sheet_name_column) a.suffix.push_back(CellValue::of_text(sheet.name));
  }
}

// Calls fn with every result row of the workbook, for the stacked and the row-per-sheet
// layouts. Throws TooWide, TextTooLong, StopRequested.
template <typename Fn>
void for_each_result_row(const BookWork& work, const MergeRequest& request, const std::string& path_text,
                         StopPoll& poll, Fn&& fn) {
  std::vector<CellValue> row;
  for (std::size_t s = 0; s < work.arranged.size(); ++s) {
    const PreparedSheet& sheet = work.prepared.sheets[s];
    const SheetArrangement& a = work.arranged[s];
    if (request.layout == Layout::PerSheet) {
      row.clear();
      collect_rows(path_text, sheet, a.drop_headers, request.header_rows, poll, [&](Row values) {
        if (row.size() + values.size() + a.suffix.size() > xlsx::kMaxCols) throw TooWide();
        row.insert(row.end(), values.begin(), values.end());
        row.insert(row.end(), a.suffix.begin(), a.suffix.end());
      });
      fn(Row(row));
    } else if (a.aligned) {
      // Every row as wide as the result: the values under their columns, the rest empty,
      // the name columns after all named ones.
      std::size_t current = a.aligned->size();
      collect_rows(path_text, sheet, a.drop_headers, request.header_rows, poll, [&](std::size_t rect, Row values) {
        const PlannedRect& planned = (*a.aligned)[rect];
        if (planned.identity) {  // the same row as the mapping would give, without the copy
          current = a.aligned->size();  // the buffer is filled again for the next mapped rectangle
          if (a.suffix.empty()) {
            fn(values);
            return;
          }
          row.assign(values.begin(), values.end());
          row.insert(row.end(), a.suffix.begin(), a.suffix.end());
          if (row.size() > xlsx::kMaxCols) throw TooWide();
          fn(Row(row));
          return;
        }
        const std::vector<std::uint32_t>& map = planned.map;
        if (rect != current) {
          current = rect;
          row.assign(a.columns, CellValue{});
          row.insert(row.end(), a.suffix.begin(), a.suffix.end());
          if (row.size() > xlsx::kMaxCols) throw TooWide();
        }
        const std::size_t n = std::min(values.size(), map.size());
        for (std::size_t k = 0; k < n; ++k) row[map[k]] = values[k];
        fn(Row(row));
      });
    } else if (a.suffix.empty()) {
      collect_rows(path_text, sheet, a.drop_headers, request.header_rows, poll, [&](Row values) {
        if (values.size() > xlsx::kMaxCols) throw TooWide();
        fn(values);
      });
    } else {
      collect_rows(path_text, sheet, a.drop_headers, request.header_rows, poll, [&](Row values) {
        row.assign(values.begin(), values.end());
        row.insert(row.end(), a.suffix.begin(), a.suffix.end());
        if (row.size() > xlsx::kMaxCols) throw TooWide();
        fn(Row(row));
      });
    }
  }
}

// The first pass: the rows' texts and formats noted and counted; an error in them is kept
// for the writer to report when it reaches the workbook. Throws StopRequested.
void plan_book(BookWork& work, const MergeRequest& request, const std::string& path_text, StopPoll& poll) {
  // The sheets before a range error are gone through too: an error in their rows comes
  // first.
  if (work.prepared.state != PreparedBook::State::Ok) return;
  try {
    for_each_result_row(work, request, path_text, poll, [&](Row row) {
      work.plan.note(row);
      ++work.rows;
    });
  } catch (const TooWide& error) {
    work.ending = Ending{MergeStatus::TooWide, error.what()};
  } catch (const TextTooLong& error) {
    work.ending = Ending{MergeStatus::Failed, error.message};
  }
}

// Places a noted workbook in the result, after those before it.
void place_book(BookWork& work, xlsx::Writer& writer, MergeOrder& order) {
  work.first_row = order.rows;
  work.text_base = order.texts;
  order.rows += work.rows;
  order.texts += work.plan.new_texts();
  if (work.prepared.state == PreparedBook::State::Ok && !work.ending) work.styles.emplace(writer.fix_styles(work.plan.formats()));
}

// Pieces are handed on once they hold this much XML, and at the workbook's end.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The second pass: the rows formatted into pieces, each given to publish. The parsed
// workbook is freed here, on the thread that read it. Throws StopRequested.
template <typename Publish>
void format_book(BookWork& work, const MergeRequest& request, const std::string& path_text, std::uint32_t rows_per_sheet,
                 StopPoll& poll, Publish&& publish) {
  if (work.styles) {
    xlsx::PieceFormatter formatter(*work.styles, work.plan, work.text_base, rows_per_sheet, work.first_row);
    xlsx::RowPiece piece;
    for_each_result_row(work, request, path_text, poll, [&](Row row) {
      formatter.row(row);
      if (formatter.held() >= kPieceBytes) {
        while (formatter.take(piece)) publish(piece);
      }
    });
    while (formatter.take(piece)) publish(piece);
  }
  work.arranged.clear();
  work.prepared = PreparedBook{};
}

// ---------------------------------------------------------------------------------------
// Reading ahead: workbooks are read, noted and formatted on a pool of threads while the
// writer joins the pieces of the one in hand. What they hold is bounded by its size, not
// by a count of workbooks: a thread begins a new workbook only while the pieces waiting
// and the workbooks being read (reckoned from their files' sizes until their cells are
// counted) stay within the budget, and the workbook the writer waits for is always begun.

// Bytes a workbook is reckoned to take while it is read, per byte of its file, and per
// cell once its rows have been noted.
constexpr std::uint64_t kHeldPerFileByte = 8;
constexpr std::uint64_t kHeldPerCell = 40;
// The budget of what the read-ahead holds, per reading thread, and the part of it that
// pieces of formatted rows may take.
constexpr std::uint64_t kReadAheadBytesPerWorker = std::uint64_t{16} << 20;
constexpr std::uint64_t kPiecesShare = 8;

class ReadAhead {
 public:
  // format_rows: the stacked and row-per-sheet layouts, whose rows are formatted here;
  // otherwise workbooks are only read and handed over whole. plan: the column plan of a
  // merge aligned by header names, and before: the rows and texts already written ahead
  // of the first workbook's (the result's header rows).
  ReadAhead(const std::vector<std::string>& paths, const MergeRequest& request, xlsx::Writer& writer,
            std::uint32_t rows_per_sheet, bool format_rows, unsigned workers, std::uint64_t budget,
            const std::stop_token& stop, const ColumnPlan* plan = nullptr, MergeOrder before = {})
      : paths_(paths),
        request_(request),
        plan_(plan),
        writer_(writer),
        rows_per_sheet_(rows_per_sheet),
        format_rows_(format_rows),
        budget_(std::max<std::uint64_t>(budget, 1)),
        stop_token_(stop),
        slots_(paths.size()),
        order_(before) {
    for (auto& slot : slots_) slot = std::make_unique<Slot>(wait_);
    start_threads(
        threads_, std::min<std::size_t>(workers, paths.size()), [this] { work(); }, [this] { stop_and_join(); });
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { stop_and_join(); }

  // The state of workbook index once it has been read; the writer is on it from now.
  PreparedBook::State begin(std::size_t index, std::string& reason) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    writing_ = index;
    space_.wake_one();
    budget_wait_.wake_all();
    Slot& slot = *slots_[index];
    writer_wait_.wait(lock, [&] { return slot.read; });
    if (!slot.read) stopped();
    reason = slot.reason;
    return slot.state;
  }

  // The workbook whole, for the layout that is formatted by the writer.
  BookWork take_whole(std::size_t index) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    Slot& slot = *slots_[index];
    writer_wait_.wait(lock, [&] { return slot.finished; });
    if (!slot.finished) stopped();
    release(slot.held);
    slot.held = 0;
    return std::move(slot.work);
  }

  // Waits until the workbook has been placed; then its new texts, and the error that
  // ends the merge there, if any.
  const BookWork& placed(std::size_t index) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    Slot& slot = *slots_[index];
    writer_wait_.wait(lock, [&] { return slot.placed; });
    if (!slot.placed) stopped();
    return slot.work;
  }

  // The next piece of the workbook's rows; false once they are all given.
  bool next_piece(std::size_t index, xlsx::RowPiece& piece) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    Slot& slot = *slots_[index];
    writer_wait_.wait(lock, [&] { return !slot.pieces.empty() || slot.finished; });
    if (slot.pieces.empty()) {
      if (!slot.finished) stopped();
      return false;
    }
    piece = std::move(slot.pieces.front());
    slot.pieces.pop_front();
    const bool was_over = pieces_held_ > pieces_budget();
    pieces_held_ -= std::min<std::uint64_t>(pieces_held_, piece.xml.size());
    if (was_over && pieces_held_ <= pieces_budget()) budget_wait_.wake_all();
    release(piece.xml.size());
    return true;
  }

  // The workbook is written or skipped: what remains of it (its plan of texts and
  // formats) goes, once its reading thread is through with it. A reading thread frees it
  // before its next workbook, so that the writer, which goes through the workbooks one
  // after another, does not spend its time on that.
  void done(std::size_t index) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    writer_wait_.wait(lock, [&] { return slots_[index]->finished; });
    if (!slots_[index]->finished) stopped();
    release(slots_[index]->held);
    spent_.push_back(std::move(slots_[index]));
  }

 private:
  struct Slot {
    BookWork work;  // the reading thread's, apart from what the flags below hand over
    PreparedBook::State state = PreparedBook::State::Ok;
    std::string reason;  // why it could not be read
    bool read = false;      // state (and its reason) may be read
    bool placed = false;    // work.plan's texts, work.ending may be read
    bool finished = false;  // every piece has been queued
    std::deque<xlsx::RowPiece> pieces;
    std::uint64_t held = 0;        // reckoned bytes of the workbook itself, apart from pieces
    jobs::WaitPoint::Queue turn;  // its reading thread waits here for its turn in list order
    explicit Slot(jobs::WaitPoint& point) : turn(point) {}
  };

  // The writer waited in vain: the merge is being stopped, or a reading thread failed.
  [[noreturn]] void stopped() const {
    if (failure_) throw std::runtime_error(*failure_);
    throw StopRequested{};
  }

  // Formatted rows ahead of the writer are the least useful to hold: a workbook read
  // and noted is smaller than its XML, so they get a part of the budget only.
  std::uint64_t pieces_budget() const { return budget_ / kPiecesShare; }

  void release(std::uint64_t bytes) {
    held_ -= std::min(held_, bytes);
    space_.wake_one();
  }

  static std::uint64_t file_bytes(const std::string& path_text) {
    std::error_code ec;
    const std::uintmax_t size = platform::file_size(path_of(path_text), ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
  }

  // What workbook index is reckoned to take while it is read.
  std::uint64_t estimate(std::size_t index) {
    if (estimates_.empty()) estimates_.assign(paths_.size(), 0);
    if (estimates_[index] == 0) estimates_[index] = 1 + kHeldPerFileByte * file_bytes(paths_[index]);
    return estimates_[index];
  }

  bool may_begin() { return next_ <= writing_ || held_ == 0 || held_ + estimate(next_) <= budget_; }

  // Waits for the turn of workbook index in a step taken in list order (done counts the
  // workbooks that took it); false when the merge is being stopped.
  bool wait_turn(std::unique_lock<std::mutex>& lock, std::size_t index, const std::size_t& done) {
    slots_[index]->turn.wait(lock, [&] { return done == index; });
    return !wait_.stop_requested(lock);
  }
  void pass_turn(std::size_t& done) {
    ++done;
    if (done < slots_.size() && slots_[done]) slots_[done]->turn.wake_one();
  }

  void abandon() { wait_.request_stop(); }

  void work() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    while (true) {
      if (!spent_.empty()) {
        std::vector<std::unique_ptr<Slot>> spent;
        spent.swap(spent_);
        lock.unlock();
        spent.clear();
        lock.lock();
      }
      space_.wait(lock, [&] { return next_ >= paths_.size() || may_begin(); });
      if (wait_.stop_requested(lock) || next_ >= paths_.size()) return;
      const std::size_t index = next_++;
      Slot& slot = *slots_[index];
      slot.held = estimate(index);
      held_ += slot.held;
      // Another thread may begin the next workbook too.
      if (next_ < paths_.size()) space_.wake_one();
      lock.unlock();
      try {
        if (!run_book(index, slot)) return;
      } catch (const StopRequested&) {
        abandon();
        return;
      } catch (const xlsx::Error& error) {
        jobs::WaitPoint::Lock guard = wait_.lock();
        failure_ = describe_read_error(error);
        wait_.request_stop(guard);
        return;
      } catch (const std::exception& error) {
        jobs::WaitPoint::Lock guard = wait_.lock();
        failure_ = error.what();
        wait_.request_stop(guard);
        return;
      }
      lock.lock();
    }
  }

  // Reads, arranges, notes, places and formats one workbook. False when the merge is
  // being stopped.
  bool run_book(std::size_t index, Slot& slot) {
    StopPoll poll(stop_token_, &stopping_);
    BookWork& work = slot.work;
    work.prepared = prepare_book(paths_[index], request_, merge_read_mode(request_, plan_ != nullptr));
    jobs::WaitPoint::Lock lock = wait_.lock();
    slot.state = work.prepared.state;
    slot.reason = work.prepared.reason;
    slot.read = true;
    if (index == writing_) writer_wait_.wake_one();
    if (!format_rows_) {
      slot.finished = true;
      if (index == writing_) writer_wait_.wake_one();
      return true;
    }
    if (!wait_turn(lock, index, arranged_)) return false;
    arrange_book(work, request_, paths_[index], order_, plan_, index);
    pass_turn(arranged_);
    lock.unlock();

    plan_book(work, request_, paths_[index], poll);

    lock.lock();
    const std::uint64_t parsed = work.plan.cells() * kHeldPerCell;
    held_ += parsed;
    held_ -= std::min(held_, slot.held);
    slot.held = parsed;
    if (!wait_turn(lock, index, placed_)) return false;
    place_book(work, writer_, order_);
    slot.placed = true;
    pass_turn(placed_);
    if (index == writing_) writer_wait_.wake_one();
    lock.unlock();

    format_book(work, request_, paths_[index], rows_per_sheet_, poll, [&](xlsx::RowPiece& piece) {
      jobs::WaitPoint::Lock guard = wait_.lock();
      held_ += piece.xml.size();
      pieces_held_ += piece.xml.size();
      slot.pieces.push_back(std::move(piece));
      piece = xlsx::RowPiece{};
      if (index == writing_) writer_wait_.wake_one();
      // A workbook ahead of the writer waits while the pieces waiting pass the budget;
      // the one the writer is on never waits.
      budget_wait_.wait(guard, [&] { return index <= writing_ || pieces_held_ <= pieces_budget(); });
      if (wait_.stop_requested(guard)) throw StopRequested{};
    });

    lock.lock();
    slot.finished = true;
    release(slot.held);
    slot.held = 0;
    if (index == writing_) writer_wait_.wake_one();
    return true;
  }

  void stop_and_join() {
    {
      jobs::WaitPoint::Lock lock = wait_.lock();
      stopping_ = true;
      wait_.request_stop(lock);
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  const std::vector<std::string>& paths_;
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
  std::uint64_t held_ = 0;         // reckoned bytes of the workbooks begun and not yet written, pieces included
  std::uint64_t pieces_held_ = 0;  // bytes of the pieces waiting for the writer
  std::optional<std::string> failure_;  // what ended a reading thread unexpectedly
  std::vector<std::unique_ptr<Slot>> spent_;  // workbooks written, for a reading thread to free
  std::vector<std::thread> threads_;
};

// What an aligned merge's pass is given and gives back: whether it plans from the sheets'
// first rows, the answers about unreadable workbooks given before, and the plan made.
struct AlignedPass {
  bool first_rows = false;
  std::vector<bool> answered;
  ColumnPlan plan;
};

// One pass of the merge over the list; aligned, for a merge aligned by header names, with
// its column plan made first, before the merge's reading begins. Returns the
// outcome without showing its box: the writer (and with it the temporary file) and the
// reading threads are gone before the caller shows it. Throws PlanOutdated.
MergeOutcome merge_pass(jobs::JobWindow& window, const MergeRequest& request, const std::vector<std::string>& paths,
                        const std::stop_token& stop, const EngineSettings& settings, unsigned workers,
                        std::chrono::steady_clock::time_point start, AlignedPass* aligned) {
  std::optional<xlsx::Writer> writer;
  try {
    xlsx::WriterOptions writing;
    writing.threads = workers;  // the result's deflate runs beside the reading
    writer.emplace(result_file_of(request), std::string(kResultSheetName), writing);
  } catch (const xlsx::Error&) {
    return ending(MergeStatus::SaveFailed, std::string(kSaveFailed));
  }

  const bool transverse = request.layout == Layout::Transverse;
  const std::uint32_t rows_per_sheet = std::max<std::uint32_t>(settings.rows_per_sheet, 1);
  ResultSheets out(*writer, rows_per_sheet);
  TransverseBlocks blocks;
  std::size_t transverse_sheets = 0;  // sheets merged so far, in the transverse layout

  // A piece of formatted rows goes to its result sheet, begun when it is the next one.
  const auto write_piece = [&](xlsx::RowPiece& piece) {
    while (piece.sheet + 1 > writer->sheets()) begin_next_result_sheet(*writer);
    writer->append_piece(std::move(piece));
  };
  const auto write_texts = [&](const BookWork& work) {
    if (writer->add_strings(work.plan) != work.text_base) throw std::logic_error("shared strings out of order");
  };

  MergeOutcome outcome;
  StopPoll poll(stop);
  MergeOrder order;  // with one thread, the list order is the order of this loop
  const std::uint64_t budget =
      settings.read_ahead_bytes != 0 ? settings.read_ahead_bytes : std::uint64_t{kReadAheadBytesPerWorker} * workers;
  const ColumnPlan* const plan = aligned ? &aligned->plan : nullptr;
  std::optional<ReadAhead> reader;
  // Aligned, the merge's reading begins once the plan is made: begun beside it, it takes
  // the cores from the plan, which every workbook's arranging waits for.
  const auto begin_reading = [&] {
    if (workers > 1 && paths.size() > 1) {
      reader.emplace(paths, request, *writer, rows_per_sheet, !transverse, workers, budget, stop, plan, order);
    }
  };
  if (!aligned) begin_reading();
  // Aligned, the progress runs twice over the list: planning, then merging.
  const std::size_t progress_total = aligned ? 2 * paths.size() : paths.size();
  const std::size_t progress_base = aligned ? paths.size() : 0;
  window.set_progress(0, progress_total);
  try {
    if (aligned) {
      if (auto ended = plan_columns(window, request, paths, workers, stop, aligned->first_rows, aligned->answered,
                                    aligned->plan)) {
        return *ended;
      }
      outcome.skipped = static_cast<std::size_t>(std::count(plan->skipped.begin(), plan->skipped.end(), true));
      outcome.columns = plan->columns;
      outcome.unrelated_sheets = plan->unrelated;
      // The result's header rows come first, their texts a run of their own.
      writer->begin_text_run();
      for (const auto& header_row : plan->header) out.append(header_row);
      order.rows = plan->header.size();
      order.texts = writer->strings();
      begin_reading();
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (stop.stop_requested()) throw StopRequested{};
      window.set_status(paths[i]);
      if (plan && plan->skipped[i]) {  // asked about while planning
        if (reader) {
          std::string ignored;
          reader->begin(i, ignored);
          reader->done(i);
        }
        window.set_progress(progress_base + i + 1, progress_total);
        continue;
      }
      BookWork inline_work;
      PreparedBook::State state;
      std::string reason;
      if (reader) {
        state = reader->begin(i, reason);
      } else {
        inline_work.prepared = prepare_book(paths[i], request, merge_read_mode(request, plan != nullptr));
        state = inline_work.prepared.state;
        reason = inline_work.prepared.reason;
      }
      if (state == PreparedBook::State::Failed) return ending(MergeStatus::Failed, reason);
      if (state == PreparedBook::State::Unreadable) {
        const std::string question = std::string(kUnreadableQuestion) + "\n" + reason;
        if (!window.show_message(jobs::MessageBox::YesNo, kErrTitle, question)) {
          return ending(MergeStatus::Stopped, question);
        }
        ++outcome.skipped;
        if (reader) reader->done(i);
        window.set_progress(progress_base + i + 1, progress_total);
        continue;
      }

      bool any_sheet = false;
      if (transverse) {
        BookWork whole = reader ? reader->take_whole(i) : std::move(inline_work);
        if (reader) reader->done(i);
        const std::string file_name = file_name_of(paths[i]);
        std::vector<CellValue> suffix;
        for (const PreparedSheet& sheet : whole.prepared.sheets) {
          if (sheet.ranges.error) {
            return ending(MergeStatus::RangeError, std::string(range_error_message(*sheet.ranges.error)));
          }
          ++transverse_sheets;
          suffix.clear();
          if (request.add_file_name_column) suffix.push_back(CellValue::of_text(file_name));
          if (request.add_sheet_name_column) suffix.push_back(CellValue::of_text(sheet.name));
          const bool drop_headers = request.header_rows > 0 && transverse_sheets > 1;
          blocks.begin_block(suffix);
          collect_rows(paths[i], sheet, drop_headers, request.header_rows, poll, [&](Row values) { blocks.add_row(values); });
        }
        any_sheet = !whole.prepared.sheets.empty();
      } else if (reader) {
        const BookWork& work = reader->placed(i);
        if (work.plan_outdated) throw PlanOutdated{};
        if (work.ending) return ending(work.ending->status, work.ending->message);
        any_sheet = work.sheets > 0;
        write_texts(work);
        xlsx::RowPiece piece;
        while (reader->next_piece(i, piece)) {
          if (stop.stop_requested()) throw StopRequested{};
          write_piece(piece);
        }
        reader->done(i);
      } else {
        // One thread: the rows go straight to the writer, in one pass, with the same
        // result as pieces would give.
        BookWork& work = inline_work;
        arrange_book(work, request, paths[i], order, plan, i);
        if (work.plan_outdated) throw PlanOutdated{};
        writer->begin_text_run();
        for_each_result_row(work, request, paths[i], poll, [&](Row row) { out.append(row); });
        if (work.ending) return ending(work.ending->status, work.ending->message);
        any_sheet = work.sheets > 0;
      }
      if (stop.stop_requested()) throw StopRequested{};
      if (any_sheet) ++outcome.merged;
      window.set_progress(progress_base + i + 1, progress_total);
    }
    reader.reset();
    if (transverse) blocks.write_to(out);
  } catch (const StopRequested&) {
    return ending(MergeStatus::Cancelled, {});
  } catch (const TooWide& error) {
    return ending(MergeStatus::TooWide, error.what());
  } catch (const TextTooLong& error) {
    return ending(MergeStatus::Failed, error.message);
  } catch (const xlsx::Error& error) {
    // The writer refused a value, or could not write its temporary files.
    if (error.kind() == xlsx::Error::Kind::Io) return ending(MergeStatus::SaveFailed, std::string(kSaveFailed));
    return ending(MergeStatus::Failed, describe_read_error(error));
  }

  if (stop.stop_requested()) return ending(MergeStatus::Cancelled, {});
  try {
    writer->save();
  } catch (const xlsx::Error&) {
    return ending(MergeStatus::SaveFailed, std::string(kSaveFailed));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  outcome.status = MergeStatus::Done;
  // Every sheet the writer began, whether the rows came one by one or in pieces.
  outcome.result_sheets = writer->sheets();
  outcome.seconds = elapsed.count();
  outcome.message = result_text(outcome.merged, outcome.seconds);
  if (aligned) outcome.message += aligned_columns_text(outcome.columns);
  return outcome;
}

MergeOutcome run_job(jobs::JobWindow& window, const MergeRequest& request, const std::stop_token& stop,
                     const EngineSettings& settings) {
  // A save folder in the source tree holds the result of an earlier run: not a source.
  const std::vector<std::string> paths =
      files::list_files(request.source_folder, {"xlsx"}, {}, {result_file_of(request)});
  const unsigned workers =
      settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency());
  const auto start = std::chrono::steady_clock::now();
  const bool align = request.align_by_header && request.layout == Layout::Stacked && request.header_rows > 0;
  if (!align) return merge_pass(window, request, paths, stop, settings, workers, start, nullptr);

  // The used cells are planned from each sheet's first rows; a sheet whose values reach
  // beyond their columns outdates the plan, and the merge starts again from a plan of whole
  // sheets (keeping the answers given about unreadable workbooks).
  AlignedPass pass;
  pass.first_rows = request.cells == CellChoice::UsedRange;
  while (true) {
    try {
      return merge_pass(window, request, paths, stop, settings, workers, start, &pass);
    } catch (const PlanOutdated&) {
      if (!pass.first_rows) {
        return ending(MergeStatus::Failed, "源文件夹中的工作簿在合并过程中被修改，合并结果未保存。");
      }
      pass.first_rows = false;
      pass.answered = pass.plan.skipped;
    }
  }
}

}  // namespace

std::string format_seconds(double seconds) {
  if (!(seconds >= 0.0)) seconds = 0.0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", seconds);
  std::string text(buffer);
  // "2.00" -> "2.0", "12.50" -> "12.5", "0.37" stays.
  if (text.size() >= 2 && text.back() == '0') text.pop_back();
  if (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return text;
}

std::string result_text(std::size_t merged, double seconds) {
  return " 成功合并" + std::to_string(merged) + "个xlsx文件，耗时" + format_seconds(seconds) + "秒!";
}

std::string aligned_columns_text(std::size_t columns) {
  return "按表头名称对齐后共" + std::to_string(columns) + "列。";
}

std::string unrelated_sheets_text(const std::vector<std::string>& sheets) {
  std::string text(kUnrelatedSheetsIntro);
  const std::size_t shown = std::min(sheets.size(), kUnrelatedSheetsShown);
  for (std::size_t k = 0; k < shown; ++k) text += "\n" + sheets[k];
  if (shown < sheets.size()) text += "\n……共" + std::to_string(sheets.size()) + "个工作表。";
  return text;
}

std::string saved_note(const std::string& result_file, std::size_t result_sheets) {
  std::string note = "已保存到 " + result_file;
  if (result_sheets == 2) {
    note += "（行数超出一个工作表，其余行在“" + std::string(kResultSheetName) + "2”）";
  } else if (result_sheets > 2) {
    note += "（行数超出一个工作表，其余行在“" + std::string(kResultSheetName) + "2”…“" + std::string(kResultSheetName) +
            std::to_string(result_sheets) + "”）";
  }
  return note;
}

MergeOutcome run_merge(jobs::JobWindow& window, const MergeRequest& request, std::stop_token stop,
                       const EngineSettings& settings) {
  MergeOutcome outcome;
  try {
    try {
      outcome = run_job(window, request, stop, settings);
    } catch (const jobs::WindowGone&) {
      throw;
    } catch (const xlsx::Error& error) {
      outcome = ending(MergeStatus::Failed, describe_read_error(error));
    } catch (const std::exception& error) {
      outcome = ending(MergeStatus::Failed, error.what());
    }
    switch (outcome.status) {
      case MergeStatus::Done:
        window.set_status(outcome.message);
        window.set_status_note(saved_note(platform::path_to_utf8(result_file_of(request)), outcome.result_sheets));
        if (!outcome.unrelated_sheets.empty()) {
          window.show_message(jobs::MessageBox::Info, kNoticeTitle, unrelated_sheets_text(outcome.unrelated_sheets));
        }
        break;
      case MergeStatus::Stopped:  // the question was the message
      case MergeStatus::WindowGone:
      case MergeStatus::Cancelled:
        break;
      case MergeStatus::RangeError:
      case MergeStatus::TooWide:
      case MergeStatus::SaveFailed:
      case MergeStatus::Failed:
        window.show_message(jobs::MessageBox::Error, kErrTitle, outcome.message);
        break;
    }
  } catch (const jobs::WindowGone&) {
    outcome.status = MergeStatus::WindowGone;
  }
  return outcome;
}

}  // namespace tabulor::merge
