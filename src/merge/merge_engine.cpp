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
#include <utility>
#include <vector>

#include "merge/cell_ranges.h"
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

PreparedBook prepare_book(const std::string& path_text, const MergeRequest& request) {
  PreparedBook out;
  try {
    out.book.emplace(xlsx::Workbook::open(path_of(path_text)));
    const std::vector<xlsx::SheetInfo>& infos = out.book->sheets();
    for (const std::size_t index : choose_sheets(*out.book, request)) {
      PreparedSheet prepared;
      const bool is_worksheet = infos[index].kind == xlsx::SheetKind::Worksheet;
      xlsx::Rect used;  // what the reader reports for a sheet without values: A1
      if (is_worksheet) {
        prepared.sheet.emplace(out.book->worksheet(index));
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
      out.sheets.push_back(std::move(prepared));
      if (ends_job) break;  // the merge stops at this sheet: the rest is never needed
    }
  } catch (const xlsx::Error& error) {
    out.fail(PreparedBook::State::Unreadable, error.what());
  } catch (const std::exception& error) {
    out.fail(PreparedBook::State::Failed, error.what());
  }
  return out;
}

// Reads the workbooks of the list on a pool of threads, at most `window` of them ahead of
// the one taken last, and hands them out in list order. With one worker it reads on the
// caller's thread when a workbook is taken.
class ReadAhead {
 public:
  ReadAhead(const std::vector<std::string>& paths, const MergeRequest& request, unsigned workers,
            std::size_t window)
      : paths_(paths), request_(request), window_(std::max<std::size_t>(window, 1)), slots_(paths.size()) {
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
    if (threads_.empty()) return prepare_book(paths_[index], request_);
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
      PreparedBook book = prepare_book(paths_[index], request_);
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
  unsigned sheets() const { return sheet_number_; }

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
// cell is still known.
template <typename Fn>
void collect_rows(const std::string& path_text, const PreparedSheet& prepared, bool drop_headers, int header_rows,
                  StopPoll& poll, Fn&& fn) {
  if (!prepared.sheet) return;
  xlsx::Rect rect;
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
    fn(values);
  };
  for (xlsx::Rect r : prepared.ranges.rects) {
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

// The merge itself. Returns the outcome without showing its box: the writer (and with it
// the temporary file) and the reading threads are gone before the caller shows it.
MergeOutcome run_job(jobs::JobWindow& window, const MergeRequest& request, const std::stop_token& stop,
                     const EngineSettings& settings) {
  // A save folder in the source tree holds the result of an earlier run: not a source.
  const fs::path result_file = path_of(request.save_folder) / path_of(kResultFileName);
  const std::vector<std::string> paths = files::list_files(request.source_folder, {"xlsx"}, {}, {result_file});

  const unsigned workers =
      settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency());
  std::optional<xlsx::Writer> writer;
  try {
    xlsx::WriterOptions writing;
    writing.threads = workers;  // the result's deflate runs beside the reading
    writer.emplace(path_of(request.save_folder) / path_of(kResultFileName), std::string(kResultSheetName), writing);
  } catch (const xlsx::Error&) {
    return ending(MergeStatus::SaveFailed, std::string(kSaveFailed));
  }
  const auto start = std::chrono::steady_clock::now();

  const bool per_sheet = request.layout == Layout::PerSheet;
  const bool transverse = request.layout == Layout::Transverse;
  ResultSheets out(*writer, settings.rows_per_sheet);
  TransverseBlocks blocks;
  std::vector<CellValue> row;     // a collected row with its name columns
  std::vector<CellValue> joined;  // valuesCol of the row-per-sheet layout
  std::vector<CellValue> suffix;  // the name columns of the sheet in hand

  const std::size_t read_ahead = settings.read_ahead != 0 ? settings.read_ahead : workers + 2;
  ReadAhead reader(paths, request, workers, read_ahead);

  MergeOutcome outcome;
  std::size_t sheets_merged = 0;
  StopPoll poll(stop);
  window.set_progress(0, paths.size());
  try {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (stop.stop_requested()) throw StopRequested{};
      window.set_status(paths[i]);
      PreparedBook book = reader.take(i);
      if (book.state == PreparedBook::State::Failed) return ending(MergeStatus::Failed, book.reason);
      if (book.state == PreparedBook::State::Unreadable) {
        const std::string question = std::string(kUnreadableQuestion) + "\n" + book.reason;
        if (!window.show_message(jobs::MessageBox::YesNo, kErrTitle, question)) {
          return ending(MergeStatus::Stopped, question);
        }
        ++outcome.skipped;
        window.set_progress(i + 1, paths.size());
        continue;
      }

      const std::string file_name = file_name_of(paths[i]);
      for (const PreparedSheet& sheet : book.sheets) {
        if (sheet.ranges.error) {
          return ending(MergeStatus::RangeError, std::string(range_error_message(*sheet.ranges.error)));
        }
        ++sheets_merged;
        suffix.clear();
        if (request.add_file_name_column) suffix.push_back(CellValue::of_text(file_name));
        if (request.add_sheet_name_column) suffix.push_back(CellValue::of_text(sheet.name));
        const bool drop_headers = request.header_rows > 0 && sheets_merged > 1;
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
      window.set_progress(i + 1, paths.size());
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
  outcome.result_sheets = out.sheets();
  outcome.seconds = elapsed.count();
  outcome.message = result_text(outcome.merged, outcome.seconds);
  return outcome;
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
    } catch (const std::exception& error) {
      outcome = ending(MergeStatus::Failed, error.what());
    }
    switch (outcome.status) {
      case MergeStatus::Done:
        window.set_status(outcome.message);
        window.set_status_note(saved_note(
            platform::path_to_utf8(path_of(request.save_folder) / path_of(kResultFileName)), outcome.result_sheets));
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
