// The rows of the result for the stacked and the row-per-sheet layouts, aligned by header
// names or not: how each chosen sheet gives result rows (its arrangement), the walk over a
// workbook's rows that makes them, and the result worksheets they are appended to. The
// stop is looked at every few thousand rows on the way.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "merge/column_plan.h"
#include "merge/merge_endings.h"
#include "merge/merge_request.h"
#include "merge/merge_texts.h"
#include "merge/prepared_book.h"
#include "xlsx/reader.h"
#include "xlsx/value.h"
#include "xlsx/writer.h"

namespace tabulor::merge {

// How one chosen sheet's rows become result rows; fixed in list order.
struct SheetArrangement {
  bool drop_headers = false;            // its rectangles' first header rows are left out
  std::vector<xlsx::CellValue> suffix;  // the name columns after its values
  // Aligned by header names: the plan of each rectangle, and the result's named columns.
  const std::vector<PlannedRect>* aligned = nullptr;
  std::size_t columns = 0;
};

// The result worksheets: rows go to "数据合并结果" until it is full, then to
// "数据合并结果2", "数据合并结果3", ...
void begin_next_result_sheet(xlsx::Writer& writer);

// Rows written one by one, each sheet taking rows_per_sheet of them.
class ResultSheets {
 public:
  ResultSheets(xlsx::Writer& writer, std::uint32_t rows_per_sheet)
      : writer_(writer), rows_per_sheet_(std::max<std::uint32_t>(rows_per_sheet, 1)) {}

  void append(const Row& row) {
    if (row.width > xlsx::kMaxCols) throw TooWide();
    if (writer_.rows_in_sheet() >= rows_per_sheet_) begin_next_result_sheet(writer_);
    writer_.append_sparse_row(row);
  }
  void append(std::span<const xlsx::CellValue> dense) {
    if (dense.size() > xlsx::kMaxCols) throw TooWide();
    append(Row::dense(dense));
  }

 private:
  xlsx::Writer& writer_;
  const std::uint32_t rows_per_sheet_;
};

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

// The cells of one workbook whose texts were cut, when a walk over its rows records them
// (the first walk does; a second over the same rows does not).
using CutCells = std::vector<CutCell>;

// Calls fn with the values of every collected row of one sheet, rectangle after
// rectangle; on every sheet but the first of the job each rectangle's first header rows
// are left out. A text too long for the result is cut to what a cell holds here, where its
// source cell is still known, and the cell is added to cuts (when given). fn may take the
// rectangle's position in the list before the row, or where the row comes from (SourceRow).
struct SourceRow {
  std::size_t rect;      // the rectangle's position in the sheet's list
  std::uint32_t number;  // the row's number in its sheet
};
template <typename Fn>
void collect_rows(const PreparedSheet& prepared, bool drop_headers, int header_rows, StopPoll& poll, CutCells* cuts,
                  Fn&& fn) {
  if (!prepared.sheet) return;
  xlsx::Rect rect;
  std::size_t rect_index = 0;
  std::uint32_t row_no = 0;
  std::vector<xlsx::CellValue> cut_row;
  const std::function<void(const Row&)> each_row = [&](const Row& read) {
    poll.row_done();
    Row values = read;
    for (std::size_t k = 0; k < values.values.size(); ++k) {
      if (!xlsx::too_long_for_a_cell(values.values[k].text)) continue;
      // Rare: the row is copied, each over-long text in it only as far as it is kept.
      if (cut_row.empty()) {
        cut_row.resize(values.values.size());
        for (std::size_t j = 0; j < values.values.size(); ++j) {
          const xlsx::CellValue& v = values.values[j];
          if (!xlsx::too_long_for_a_cell(v.text)) {
            cut_row[j] = v;
            continue;
          }
          cut_row[j].type = v.type;
          cut_row[j].text.assign(v.text, 0, xlsx::cell_limit_prefix(v.text));
        }
      }
      if (cuts) {
        cuts->push_back(CutCell{
            {}, prepared.name, xlsx::column_letters(rect.first_col + values.columns[k]) + std::to_string(row_no)});
      }
    }
    if (!cut_row.empty()) values.values = cut_row;
    const std::uint32_t number = row_no++;
    if constexpr (std::is_invocable_v<Fn&, SourceRow, const Row&>) {
      fn(SourceRow{rect_index, number}, values);
    } else if constexpr (std::is_invocable_v<Fn&, std::size_t, const Row&>) {
      fn(rect_index, values);
    } else {
      fn(values);
    }
    cut_row.clear();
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
    prepared.sheet->for_each_sparse_row(r, each_row);
  }
}

// A result row put together from pieces, each at a position after the ones before.
class RowAssembly {
 public:
  void clear() {
    values_.clear();
    columns_.clear();
    width_ = 0;
  }
  std::size_t width() const { return width_; }
  // Adds a row's cells after what the row holds so far.
  void append(const Row& row) {
    values_.insert(values_.end(), row.values.begin(), row.values.end());
    for (const std::uint32_t column : row.columns) columns_.push_back(static_cast<std::uint32_t>(width_ + column));
    width_ += row.width;
  }
  void append(std::span<const xlsx::CellValue> dense) { append(Row::dense(dense)); }
  // Adds one value at position column (from 0), right of every value so far.
  void put(std::uint32_t column, const xlsx::CellValue& value) {
    values_.push_back(value);
    columns_.push_back(column);
  }
  void set_width(std::size_t width) { width_ = width; }
  // The last value added, the row-number column of the name columns, set to number.
  void set_row_number(std::uint32_t number) { values_.back().number = static_cast<double>(number); }
  Row row() const { return Row{values_, columns_, width_}; }

 private:
  std::vector<xlsx::CellValue> values_;
  std::vector<std::uint32_t> columns_;
  std::size_t width_ = 0;
};

// Calls fn with every result row of a workbook arranged (arranged: one per sheet, from
// the first), for the stacked and the row-per-sheet layouts; the cells whose texts were
// cut go to cuts when given. Throws TooWide, StopRequested.
template <typename Fn>
void for_each_result_row(const PreparedBook& book, const std::vector<SheetArrangement>& arranged,
                         const MergeRequest& request, StopPoll& poll, CutCells* cuts, Fn&& fn) {
  RowAssembly row;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> mapped;  // (result column, index of the value)
  const bool numbered = request.add_row_number_column;
  for (std::size_t s = 0; s < arranged.size(); ++s) {
    const PreparedSheet& sheet = book.sheets[s];
    const SheetArrangement& a = arranged[s];
    // A source row as it is, then the name columns (and the row number among them).
    const auto with_name_columns = [&](SourceRow from, const Row& values) {
      if (values.width + a.suffix.size() > xlsx::kMaxCols) throw TooWide();
      row.clear();
      row.append(values);
      row.append(a.suffix);
      if (numbered) row.set_row_number(from.number);
      fn(row.row());
    };
    if (request.layout == Layout::PerSheet) {
      row.clear();
      collect_rows(sheet, a.drop_headers, request.header_rows, poll, cuts, [&](SourceRow from, const Row& values) {
        if (row.width() + values.width + a.suffix.size() > xlsx::kMaxCols) throw TooWide();
        row.append(values);
        row.append(a.suffix);
        if (numbered) row.set_row_number(from.number);
      });
      fn(row.row());
    } else if (a.aligned) {
      // Every row as wide as the result: the values under their columns, the rest empty,
      // the name columns after all named ones.
      collect_rows(sheet, a.drop_headers, request.header_rows, poll, cuts, [&](SourceRow from, const Row& values) {
        const PlannedRect& planned = (*a.aligned)[from.rect];
        if (planned.identity) {  // the same row as the mapping would give, without the copy
          if (a.suffix.empty()) {
            fn(values);
          } else {
            with_name_columns(from, values);
          }
          return;
        }
        if (a.columns + a.suffix.size() > xlsx::kMaxCols) throw TooWide();
        const std::vector<std::uint32_t>& map = planned.map;
        // Each source column has a column of its own in the result, not always in order.
        mapped.clear();
        for (std::size_t k = 0; k < values.values.size(); ++k) {
          if (values.columns[k] >= map.size()) break;
          mapped.emplace_back(map[values.columns[k]], static_cast<std::uint32_t>(k));
        }
        if (!std::is_sorted(mapped.begin(), mapped.end())) std::sort(mapped.begin(), mapped.end());
        row.clear();
        for (const auto& [column, k] : mapped) row.put(column, values.values[k]);
        row.set_width(a.columns);
        row.append(a.suffix);
        if (numbered) row.set_row_number(from.number);
        fn(row.row());
      });
    } else if (a.suffix.empty()) {
      collect_rows(sheet, a.drop_headers, request.header_rows, poll, cuts, [&](const Row& values) {
        if (values.width > xlsx::kMaxCols) throw TooWide();
        fn(values);
      });
    } else {
      collect_rows(sheet, a.drop_headers, request.header_rows, poll, cuts, with_name_columns);
    }
  }
}

}  // namespace tabulor::merge
