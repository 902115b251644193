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
#include <stop_token>
#include <string>
#include <type_traits>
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

  void append(Row row) {
    if (row.size() > xlsx::kMaxCols) throw TooWide();
    if (writer_.rows_in_sheet() >= rows_per_sheet_) begin_next_result_sheet(writer_);
    writer_.append_row(row);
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
  const std::function<void(Row)> each_row = [&](Row values) {
    poll.row_done();
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (!xlsx::too_long_for_a_cell(values[k].text)) continue;
      // Rare: the row is copied, each over-long text in it only as far as it is kept.
      if (cut_row.empty()) {
        cut_row.resize(values.size());
        for (std::size_t j = 0; j < values.size(); ++j) {
          const xlsx::CellValue& v = values[j];
          if (!xlsx::too_long_for_a_cell(v.text)) {
            cut_row[j] = v;
            continue;
          }
          cut_row[j].type = v.type;
          cut_row[j].text.assign(v.text, 0, xlsx::cell_limit_prefix(v.text));
        }
      }
      if (cuts) {
        cuts->push_back(
            CutCell{{},
                    prepared.name,
                    xlsx::column_letters(rect.first_col + static_cast<std::uint32_t>(k)) + std::to_string(row_no)});
      }
    }
    if (!cut_row.empty()) values = Row(cut_row);
    const std::uint32_t number = row_no++;
    if constexpr (std::is_invocable_v<Fn&, SourceRow, Row>) {
      fn(SourceRow{rect_index, number}, values);
    } else if constexpr (std::is_invocable_v<Fn&, std::size_t, Row>) {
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
    prepared.sheet->for_each_row(r, each_row);
  }
}

// Calls fn with every result row of a workbook arranged (arranged: one per sheet, from
// the first), for the stacked and the row-per-sheet layouts; the cells whose texts were
// cut go to cuts when given. Throws TooWide, StopRequested.
template <typename Fn>
void for_each_result_row(const PreparedBook& book, const std::vector<SheetArrangement>& arranged,
                         const MergeRequest& request, StopPoll& poll, CutCells* cuts, Fn&& fn) {
  std::vector<xlsx::CellValue> row;
  const bool numbered = request.add_row_number_column;
  for (std::size_t s = 0; s < arranged.size(); ++s) {
    const PreparedSheet& sheet = book.sheets[s];
    const SheetArrangement& a = arranged[s];
    if (request.layout == Layout::PerSheet) {
      row.clear();
      collect_rows(sheet, a.drop_headers, request.header_rows, poll, cuts, [&](SourceRow from, Row values) {
        if (row.size() + values.size() + a.suffix.size() > xlsx::kMaxCols) throw TooWide();
        row.insert(row.end(), values.begin(), values.end());
        row.insert(row.end(), a.suffix.begin(), a.suffix.end());
        if (numbered) set_row_number(row, from.number);
      });
      fn(Row(row));
    } else if (a.aligned) {
      // Every row as wide as the result: the values under their columns, the rest empty,
      // the name columns after all named ones.
      std::size_t current = a.aligned->size();
      collect_rows(sheet, a.drop_headers, request.header_rows, poll, cuts, [&](SourceRow from, Row values) {
        const PlannedRect& planned = (*a.aligned)[from.rect];
        if (planned.identity) {         // the same row as the mapping would give, without the copy
          current = a.aligned->size();  // the buffer is filled again for the next mapped rectangle
          if (a.suffix.empty()) {
            fn(values);
            return;
          }
          row.assign(values.begin(), values.end());
          row.insert(row.end(), a.suffix.begin(), a.suffix.end());
          if (row.size() > xlsx::kMaxCols) throw TooWide();
          if (numbered) set_row_number(row, from.number);
          fn(Row(row));
          return;
        }
        const std::vector<std::uint32_t>& map = planned.map;
        if (from.rect != current) {
          current = from.rect;
          row.assign(a.columns, xlsx::CellValue{});
          row.insert(row.end(), a.suffix.begin(), a.suffix.end());
          if (row.size() > xlsx::kMaxCols) throw TooWide();
        }
        const std::size_t n = std::min(values.size(), map.size());
        for (std::size_t k = 0; k < n; ++k) row[map[k]] = values[k];
        if (numbered) set_row_number(row, from.number);
        fn(Row(row));
      });
    } else if (a.suffix.empty()) {
      collect_rows(sheet, a.drop_headers, request.header_rows, poll, cuts, [&](Row values) {
        if (values.size() > xlsx::kMaxCols) throw TooWide();
        fn(values);
      });
    } else {
      collect_rows(sheet, a.drop_headers, request.header_rows, poll, cuts, [&](SourceRow from, Row values) {
        row.assign(values.begin(), values.end());
        row.insert(row.end(), a.suffix.begin(), a.suffix.end());
        if (row.size() > xlsx::kMaxCols) throw TooWide();
        if (numbered) set_row_number(row, from.number);
        fn(Row(row));
      });
    }
  }
}

}  // namespace tabulor::merge
