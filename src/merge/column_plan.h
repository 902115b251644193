// The columns of a merge aligned by header names, planned before any row is written: the
// result's header rows come first in the sheet, and the name columns stand after every
// named column on every row, so every name must be known first. The plan is made from
// every workbook's header rows in list order (read beforehand, on a pool of their own:
// read_ahead.h's HeaderReader); the merge's reading then checks every rectangle against
// the plan it was made from (matches_plan). The names themselves are matched by
// header_alignment.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "merge/header_alignment.h"
#include "merge/merge_endings.h"
#include "merge/merge_request.h"
#include "merge/prepared_book.h"
#include "xlsx/value.h"

namespace tabulor::merge {

// One rectangle's part of the plan.
struct PlannedRect {
  std::uint32_t first_col = 1;
  std::vector<std::vector<xlsx::CellValue>> header;  // as PreparedSheet::headers holds it
  std::vector<std::uint32_t> map;                    // the result column of each source column
  bool identity = false;  // every column stays where it is and the result has no other: rows go as read
};

struct ColumnPlan {
  std::vector<std::vector<std::vector<PlannedRect>>> books;  // per workbook, per sheet, per rectangle
  std::vector<bool> skipped;                                 // unreadable workbooks the user chose to skip
  std::vector<std::vector<xlsx::CellValue>> header;          // the result's header rows
  std::size_t columns = 0;                                   // columns of the result before the name columns
  std::size_t named_columns = 0;                             // of those, the ones the result header names
  std::vector<std::string> unrelated;                        // sheets sharing no name with the result before them
};

// Makes a column plan from the workbooks given one after another in list order.
class ColumnPlanner {
 public:
  ColumnPlanner(const MergeRequest& request, std::size_t books);

  // Workbook index cannot be read, and the user chose to skip it.
  void skip(std::size_t index);

  // The sheets of workbook index (its path as listed), read with their header rows. The
  // ending when a sheet has a range error, or the result would be too wide: the merge
  // ends there.
  std::optional<Ending> add(std::size_t index, const std::filesystem::path& path, const PreparedBook& book);

  // The plan of every workbook given.
  ColumnPlan finish();

 private:
  const MergeRequest& request_;
  HeaderAlignment alignment_;
  std::vector<xlsx::CellValue> first_suffix_;  // the first sheet's name columns, after the header's names
  std::uint32_t first_header_row_ = 1;         // the row the first sheet's first rectangle begins at
  bool first_sheet_ = true;
  ColumnPlan plan_;
};

// Whether every rectangle of a workbook has the place, width and header rows its plan was
// made from: then its names, and so its columns, are those planned.
bool matches_plan(const PreparedBook& book, const std::vector<std::vector<PlannedRect>>& planned);

}  // namespace tabulor::merge
