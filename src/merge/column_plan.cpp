/*
 * Builds the column plan of an aligned merge and later checks workbooks against it. Workbooks are
 * added or skipped in list order, and each header rectangle gets its map from the shared
 * alignment, which grows as new names appear. Finishing settles what depends on the final column
 * count and moves the plan out, so it comes last and once.
 */
#include "merge/column_plan.h"

#include <algorithm>

#include "merge/merge_texts.h"

namespace tabulor::merge {
namespace {

using xlsx::CellValue;

// Whether two rectangles' header rows hold the same values, a missing row or cell counting
// as an empty one (the first rows of a sheet may end before its whole does).
bool same_header(const std::vector<std::vector<CellValue>>& a, const std::vector<std::vector<CellValue>>& b) {
  // An lvalue to stand in for a missing row, so that both branches below bind by reference without
  // copying.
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

}  // namespace

ColumnPlanner::ColumnPlanner(const MergeRequest& request, std::size_t books)
    : request_(request), alignment_(request.header_rows) {
  // A skipped workbook keeps its empty entry here, so indexes stay those of the list.
  plan_.books.resize(books);
  plan_.skipped.assign(books, false);
}

void ColumnPlanner::skip(std::size_t index) { plan_.skipped[index] = true; }

std::optional<Ending> ColumnPlanner::add(std::size_t index, const std::filesystem::path& path,
                                         const PreparedBook& book) {
  for (const PreparedSheet& sheet : book.sheets) {
    if (sheet.ranges.error) {
      return Ending{MergeStatus::RangeError, std::string(range_error_message(*sheet.ranges.error))};
    }
    // The first sheet alone supplies the name columns and the starting row number of the result's
    // header.
    if (first_sheet_) {
      first_sheet_ = false;
      first_suffix_ = name_columns(request_, path, sheet.name);
      if (!sheet.ranges.rects.empty()) first_header_row_ = std::max<std::uint32_t>(sheet.ranges.rects[0].first_row, 1);
    }
    alignment_.begin_sheet();
    std::vector<PlannedRect>& rects = plan_.books[index].emplace_back();
    for (std::size_t r = 0; r < sheet.headers.size(); ++r) {
      const xlsx::Rect& rect = sheet.ranges.rects[r];
      PlannedRect& planned = rects.emplace_back();
      planned.first_col = rect.first_col;
      planned.header = sheet.headers[r];
      planned.map = alignment_.add_table(planned.header, rect.first_col, width_of(rect));
      // Checked after every rectangle, because each one may add columns; the name columns take up
      // width too.
      if (alignment_.columns() + first_suffix_.size() > xlsx::kMaxCols) {
        return Ending{MergeStatus::TooWide, TooWide().what()};
      }
    }
    // A sheet without rows below its header brings nothing to line up: no notice for it.
    if (sheet.has_data_rows && alignment_.sheet_shares_no_name())
      plan_.unrelated.push_back(sheet_label(file_name_of(path), sheet.name));
  }
  return std::nullopt;
}

ColumnPlan ColumnPlanner::finish() {
  plan_.columns = alignment_.columns();
  plan_.named_columns = alignment_.named_columns();
  for (auto& sheets : plan_.books) {
    for (auto& rects : sheets) {
      for (PlannedRect& planned : rects) {
        // Can only be decided now, as later workbooks may have added columns: map 0, 1, 2 is an
        // identity in a result of 3 columns, but not in one of 4.
        planned.identity = planned.map.size() == plan_.columns;
        for (std::size_t k = 0; planned.identity && k < planned.map.size(); ++k) planned.identity = planned.map[k] == k;
      }
    }
  }
  if (!first_sheet_) {
    plan_.header = alignment_.header_rows();
    // The header rows are the first sheet's, and numbered as its rows are.
    std::uint32_t row_number = first_header_row_;
    for (auto& row : plan_.header) {
      row.insert(row.end(), first_suffix_.begin(), first_suffix_.end());
      // With a first rectangle starting at row 3 and two header rows, they are numbered 3 and 4.
      if (request_.add_row_number_column) set_row_number(row, row_number++);
    }
  }
  return std::move(plan_);
}

// Data rows are not compared, so a workbook that only gained rows below its header still matches.
// Sheets and rectangles are paired by position, hence the counts are checked before indexing.
bool matches_plan(const PreparedBook& book, const std::vector<std::vector<PlannedRect>>& planned) {
  if (book.sheets.size() != planned.size()) return false;
  for (std::size_t s = 0; s < planned.size(); ++s) {
    const PreparedSheet& sheet = book.sheets[s];
    if (sheet.ranges.error || sheet.ranges.rects.size() != planned[s].size()) return false;
    for (std::size_t r = 0; r < planned[s].size(); ++r) {
      const xlsx::Rect& rect = sheet.ranges.rects[r];
      const PlannedRect& plan = planned[s][r];
      // The first column matters even when the headers agree: a column without header text is
      // named by its letter, so moving it from C to D changes its name. The map has one entry per
      // column, so its size is the planned width.
      if (rect.first_col != plan.first_col || width_of(rect) != plan.map.size() ||
          !same_header(sheet.headers[r], plan.header)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace tabulor::merge
