#include "merge/merge_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "merge/cell_ranges.h"
#include "merge/header_alignment.h"
#include "platform/paths.h"
#include "files/file_list.h"
#include "xlsx/error.h"
#include "xlsx/reader.h"
#include "xlsx/writer.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using xlsx::CellValue;
using Row = std::span<const CellValue>;

fs::path path_of(std::string_view text) { return platform::path_from_utf8(text); }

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
  int header_rows = 0;        // > 0: each rectangle's header rows are kept in headers
  bool plan_only = false;     // the column plan: headers only, the sheets dropped
  bool first_rows = false;    // the plan from the sheets' first rows (used cells only)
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
    out.fail(PreparedBook::State::Unreadable, error.what());
  } catch (const std::exception& error) {
    out.fail(PreparedBook::State::Failed, error.what());
  }
  if (mode.plan_only) out.book.reset();
  return out;
}

// Reads the workbooks of the list on a pool of threads, at most `window` of them ahead of
// the one taken last, and hands them out in list order. With one worker it reads on the
// caller's thread when a workbook is taken. Each workbook is read as mode asks.
class ReadAhead {
 public:
  ReadAhead(const std::vector<std::string>& paths, const MergeRequest& request, unsigned workers,
            std::size_t window, ReadMode mode = {})
      : paths_(paths), request_(request), mode_(mode), window_(std::max<std::size_t>(window, 1)),
        slots_(paths.size()) {
    if (workers <= 1) return;
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, paths.size()));
    threads_.reserve(workers);
    try {
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stop_and_join();
      throw;
    }
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { stop_and_join(); }

  PreparedBook take(std::size_t index) {
    if (threads_.empty()) return prepare_book(paths_[index], request_, mode_);
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return slots_[index].has_value(); });
    PreparedBook book = std::move(*slots_[index]);
    slots_[index].reset();
    taken_ = index + 1;
    space_.notify_all();
    return book;
  }

 private:
  void work() {
    while (true) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return stop_ || next_ >= paths_.size() || next_ < taken_ + window_; });
        if (stop_ || next_ >= paths_.size()) return;
        index = next_++;
      }
      PreparedBook book = prepare_book(paths_[index], request_, mode_);
      std::lock_guard lock(mutex_);
      if (stop_) return;
      slots_[index] = std::move(book);
      ready_.notify_all();
    }
  }

  void stop_and_join() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    space_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  const std::vector<std::string>& paths_;
  const MergeRequest& request_;
  const ReadMode mode_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::vector<std::optional<PreparedBook>> slots_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------------------
// Writing.

class TooWide : public std::runtime_error {
 public:
  TooWide()
      : std::runtime_error("合并结果中有一行超过了16384列(xlsx文件每行最多16384列),无法保存,未保存任何文件!") {}
};

// The result worksheets: rows go to "数据合并结果" until it is full, then to
// "数据合并结果2", "数据合并结果3", ...
class ResultSheets {
 public:
  ResultSheets(xlsx::Writer& writer, std::uint32_t rows_per_sheet)
      : writer_(writer), rows_per_sheet_(std::max<std::uint32_t>(rows_per_sheet, 1)) {}

  void append(Row row) {
    if (row.size() > xlsx::kMaxCols) throw TooWide();
    if (writer_.rows_in_sheet() >= rows_per_sheet_) {
      writer_.add_sheet(std::string(kResultSheetName) + std::to_string(++sheet_number_));
    }
    writer_.append_row(row);
  }

 private:
  xlsx::Writer& writer_;
  const std::uint32_t rows_per_sheet_;
  unsigned sheet_number_ = 1;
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
  explicit StopPoll(const std::stop_token& stop) : stop_(stop) {}
  void row_done() {
    if (--until_check_ != 0) return;
    until_check_ = kRowsBetweenStopChecks;
    if (stop_.stop_requested()) throw StopRequested{};
  }

 private:
  const std::stop_token& stop_;
  std::uint32_t until_check_ = kRowsBetweenStopChecks;
};

// A source cell holds more text than an xlsx cell can: the merge ends, naming the cell
// in its workbook, and nothing is saved.
struct TextTooLong {
  std::string message;
};

// UTF-16 code units of a UTF-8 text: the length Excel counts.
std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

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
      if (v.text.size() > xlsx::kMaxCellChars && utf16_length(v.text) > xlsx::kMaxCellChars) {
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

// The columns of a merge aligned by header names, planned before any row is written: the
// result's header row comes first in the sheet, and the name columns stand after every
// named column on every row, so every name must be known first. Planning reads each
// workbook once more on the same read-ahead, and with the used cells only the first rows
// of each sheet; the merge then checks every rectangle against its plan.
struct PlannedRect {
  std::uint32_t first_col = 1;
  std::vector<std::vector<CellValue>> header;  // as PreparedSheet::headers holds it
  std::vector<std::uint32_t> map;              // the result column of each source column
};
struct ColumnPlan {
  std::vector<std::vector<std::vector<PlannedRect>>> books;  // per workbook, per sheet, per rectangle
  std::vector<bool> skipped;  // unreadable workbooks the user chose to skip
  std::vector<std::vector<CellValue>> header;  // the result's header rows
  std::size_t columns = 0;                     // named columns of the result
  std::vector<std::string> unrelated;          // sheets sharing no name with the result before them
};

// Thrown by the merge when a rectangle is not what its plan was made from: a sheet whose
// values reach beyond the columns of its first rows, or a workbook replaced meanwhile.
struct PlanOutdated {};

std::string sheet_label(const std::string& path_text, const std::string& sheet_name) {
  return file_name_of(path_text) + " 的工作表“" + sheet_name + "”";
}

// Makes plan from every workbook's header rows in list order; from the sheets' first rows
// when first_rows. Asks about an unreadable workbook here, unless answered (the choices of
// an earlier plan) already says it is skipped; a range error or any other failure ends the
// merge here.
std::optional<MergeOutcome> plan_columns(jobs::JobWindow& window, const MergeRequest& request,
                                         const std::vector<std::string>& paths, unsigned workers,
                                         std::size_t read_ahead, const std::stop_token& stop, bool first_rows,
                                         const std::vector<bool>& answered, ColumnPlan& plan) {
  ReadMode mode;
  mode.header_rows = request.header_rows;
  mode.plan_only = true;
  mode.first_rows = first_rows;
  ReadAhead reader(paths, request, workers, read_ahead, mode);
  HeaderAlignment alignment(request.header_rows);
  std::vector<CellValue> first_suffix;
  bool first_sheet = true;
  plan = ColumnPlan{};
  plan.books.resize(paths.size());
  plan.skipped.assign(paths.size(), false);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (stop.stop_requested()) return ending(MergeStatus::Cancelled, {});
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
  if (!first_sheet) {
    plan.header = alignment.header_rows();
    for (auto& row : plan.header) row.insert(row.end(), first_suffix.begin(), first_suffix.end());
  }
  return std::nullopt;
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

// What the merge reads of each workbook: with aligned columns also the header rows, to
// check each rectangle against its plan.
ReadMode merge_read_mode(const MergeRequest& request, bool align) {
  ReadMode mode;
  if (align) mode.header_rows = request.header_rows;
  return mode;
}

// One pass of the merge over the list, with the column plan of an aligned merge and the
// reader begun while it was made (else its own). Returns the outcome without showing its
// box: the writer (and with it the temporary file) and the reading threads are gone
// before the caller shows it.
MergeOutcome merge_pass(jobs::JobWindow& window, const MergeRequest& request, const std::vector<std::string>& paths,
                        const std::stop_token& stop, const EngineSettings& settings, unsigned workers,
                        std::size_t read_ahead, std::chrono::steady_clock::time_point start,
                        const ColumnPlan* aligned, ReadAhead* begun = nullptr) {
  std::optional<xlsx::Writer> writer;
  try {
    xlsx::WriterOptions writing;
    writing.threads = workers;  // the result's deflate runs beside the reading
    writer.emplace(path_of(request.save_folder) / path_of(kResultFileName), std::string(kResultSheetName), writing);
  } catch (const xlsx::Error&) {
    return ending(MergeStatus::SaveFailed, std::string(kSaveFailed));
  }

  const bool per_sheet = request.layout == Layout::PerSheet;
  const bool transverse = request.layout == Layout::Transverse;
  ResultSheets out(*writer, settings.rows_per_sheet);
  TransverseBlocks blocks;
  std::vector<CellValue> row;     // a collected row with its name columns
  std::vector<CellValue> joined;  // valuesCol of the row-per-sheet layout
  std::vector<CellValue> suffix;  // the name columns of the sheet in hand

  const bool align = aligned != nullptr;
  const ColumnPlan no_plan;
  const ColumnPlan& plan = align ? *aligned : no_plan;
  MergeOutcome outcome;
  // With aligned columns the progress runs twice over the list: planning, then merging.
  const std::size_t progress_total = align ? 2 * paths.size() : paths.size();
  const std::size_t progress_base = align ? paths.size() : 0;
  if (align) {
    outcome.skipped = static_cast<std::size_t>(std::count(plan.skipped.begin(), plan.skipped.end(), true));
    outcome.columns = plan.columns;
    outcome.unrelated_sheets = plan.unrelated;
  } else {
    window.set_progress(0, progress_total);
  }
  std::optional<ReadAhead> own;
  if (!begun) own.emplace(paths, request, workers, read_ahead, merge_read_mode(request, align));
  ReadAhead& reader = begun ? *begun : *own;

  std::size_t sheets_merged = 0;
  StopPoll poll(stop);
  try {
    for (const auto& header_row : plan.header) out.append(header_row);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (stop.stop_requested()) throw StopRequested{};
      window.set_status(paths[i]);
      PreparedBook book = reader.take(i);
      if (align && plan.skipped[i]) {  // asked about while planning
        window.set_progress(progress_base + i + 1, progress_total);
        continue;
      }
      if (book.state == PreparedBook::State::Failed) return ending(MergeStatus::Failed, book.reason);
      if (book.state == PreparedBook::State::Unreadable) {
        const std::string question = std::string(kUnreadableQuestion) + "\n" + book.reason;
        if (!window.show_message(jobs::MessageBox::YesNo, kErrTitle, question)) {
          return ending(MergeStatus::Stopped, question);
        }
        ++outcome.skipped;
        window.set_progress(progress_base + i + 1, progress_total);
        continue;
      }
      if (align && !matches_plan(book, plan.books[i])) throw PlanOutdated{};

      const std::string file_name = file_name_of(paths[i]);
      for (std::size_t s = 0; s < book.sheets.size(); ++s) {
        const PreparedSheet& sheet = book.sheets[s];
        if (sheet.ranges.error) {
          return ending(MergeStatus::RangeError, std::string(range_error_message(*sheet.ranges.error)));
        }
        ++sheets_merged;
        suffix.clear();
        if (request.add_file_name_column) suffix.push_back(CellValue::of_text(file_name));
        if (request.add_sheet_name_column) suffix.push_back(CellValue::of_text(sheet.name));
        // Aligned, every sheet's header rows gave its names and the result's header is written.
        const bool drop_headers = request.header_rows > 0 && (sheets_merged > 1 || align);
        const int header_rows = request.header_rows;

        if (per_sheet) {
          joined.clear();
          collect_rows(paths[i], sheet, drop_headers, header_rows, poll, [&](Row values) {
            if (joined.size() + values.size() + suffix.size() > xlsx::kMaxCols) throw TooWide();
            joined.insert(joined.end(), values.begin(), values.end());
            joined.insert(joined.end(), suffix.begin(), suffix.end());
          });
          out.append(joined);
        } else if (transverse) {
          blocks.begin_block(suffix);
          collect_rows(paths[i], sheet, drop_headers, header_rows, poll, [&](Row values) { blocks.add_row(values); });
        } else if (align) {
          // Every row as wide as the result: the values under their columns, the rest empty,
          // the name columns after all named ones.
          const std::vector<PlannedRect>& rects = plan.books[i][s];
          std::size_t current = rects.size();
          collect_rows(paths[i], sheet, drop_headers, header_rows, poll, [&](std::size_t rect, Row values) {
            const std::vector<std::uint32_t>& map = rects[rect].map;
            if (rect != current) {
              current = rect;
              row.assign(plan.columns, CellValue{});
              row.insert(row.end(), suffix.begin(), suffix.end());
            }
            const std::size_t n = std::min(values.size(), map.size());
            for (std::size_t k = 0; k < n; ++k) row[map[k]] = values[k];
            out.append(row);
          });
        } else if (suffix.empty()) {
          collect_rows(paths[i], sheet, drop_headers, header_rows, poll, [&](Row values) { out.append(values); });
        } else {
          collect_rows(paths[i], sheet, drop_headers, header_rows, poll, [&](Row values) {
            row.assign(values.begin(), values.end());
            row.insert(row.end(), suffix.begin(), suffix.end());
            out.append(row);
          });
        }
      }
      if (!book.sheets.empty()) ++outcome.merged;
      window.set_progress(progress_base + i + 1, progress_total);
    }
    if (transverse) blocks.write_to(out);
  } catch (const StopRequested&) {
    return ending(MergeStatus::Cancelled, {});
  } catch (const TooWide& error) {
    return ending(MergeStatus::TooWide, error.what());
  } catch (const TextTooLong& error) {
    return ending(MergeStatus::Failed, error.message);
  } catch (const xlsx::Error& error) {
    // The writer refused a value, or could not write its temporary file.
    if (error.kind() == xlsx::Error::Kind::Io) return ending(MergeStatus::SaveFailed, std::string(kSaveFailed));
    return ending(MergeStatus::Failed, error.what());
  }

  if (stop.stop_requested()) return ending(MergeStatus::Cancelled, {});
  try {
    writer->save();
  } catch (const xlsx::Error&) {
    return ending(MergeStatus::SaveFailed, std::string(kSaveFailed));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  outcome.status = MergeStatus::Done;
  outcome.seconds = elapsed.count();
  outcome.message = result_text(outcome.merged, outcome.seconds);
  if (align) outcome.message += aligned_columns_text(outcome.columns);
  return outcome;
}

MergeOutcome run_job(jobs::JobWindow& window, const MergeRequest& request, const std::stop_token& stop,
                     const EngineSettings& settings) {
  const std::vector<std::string> paths = files::list_files(request.source_folder, {"xlsx"});
  const unsigned workers =
      settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency());
  const std::size_t read_ahead = settings.read_ahead != 0 ? settings.read_ahead : workers + 2;
  const bool align = request.align_by_header && request.layout == Layout::Stacked && request.header_rows > 0;
  const auto start = std::chrono::steady_clock::now();
  if (!align) return merge_pass(window, request, paths, stop, settings, workers, read_ahead, start, nullptr);

  // The used cells are planned from each sheet's first rows; a sheet whose values reach
  // beyond their columns outdates the plan, and the merge starts again from a plan of whole
  // sheets (keeping the answers given about unreadable workbooks).
  bool first_rows = request.cells == CellChoice::UsedRange;
  std::vector<bool> answered;
  ColumnPlan plan;
  std::optional<ReadAhead> reader;
  while (true) {
    window.set_progress(0, 2 * paths.size());
    // The merge's own reading begins beside the plan's: its first workbooks are ready when
    // the plan is.
    reader.reset();
    reader.emplace(paths, request, workers, read_ahead, merge_read_mode(request, true));
    if (auto ended = plan_columns(window, request, paths, workers, read_ahead, stop, first_rows, answered, plan)) {
      return *ended;
    }
    try {
      return merge_pass(window, request, paths, stop, settings, workers, read_ahead, start, &plan, &*reader);
    } catch (const PlanOutdated&) {
      if (!first_rows) {
        return ending(MergeStatus::Failed, "源文件夹中的工作簿在合并过程中被修改，合并结果未保存。");
      }
      first_rows = false;
      answered = plan.skipped;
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

MergeOutcome run_merge(jobs::JobWindow& window, const MergeRequest& request, std::stop_token stop,
                       const EngineSettings& settings) {
  MergeOutcome outcome;
  try {
    try {
      outcome = run_job(window, request, stop, settings);
    } catch (const jobs::WindowGone&) {
      throw;
    } catch (const std::exception& error) {
      outcome = ending(MergeStatus::Failed, error.what());
    }
    switch (outcome.status) {
      case MergeStatus::Done:
        window.set_status(outcome.message);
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
