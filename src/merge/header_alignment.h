// Lining up the columns of many sheets by their header names, so that reports whose columns
// moved, or that gained or lost a column, still stack into one table.
//
// A column's name is the text of its header cells (with several header rows, the texts of
// all of them, each trimmed of white space); a column whose header cells are all empty is
// named by its own column letter (marked so that no header text can take that name). The result's columns are the first table's, then every
// new name in the order it is first met; a name that one table repeats is matched by its
// occurrence (the second "备注" goes to the result's second "备注").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "xlsx/value.h"

namespace tabulor::merge {

// The name a column is matched by: its header cells' texts, trimmed and joined; the column
// letters of column (1-based, in its own sheet), behind a mark no text holds, when they are
// all empty.
std::string column_name(std::span<const xlsx::CellValue> header_cells, std::uint32_t column);

class HeaderAlignment {
 public:
  // header_rows: the number of header rows every table has (at least 1).
  explicit HeaderAlignment(int header_rows);

  // Starts the next sheet in list order; its tables (one per cell range) follow.
  void begin_sheet();

  // One table of the current sheet: its header rows, top to bottom, each with one value per
  // column (a row may be shorter, or missing when the table has fewer rows: its cells are
  // then empty; rows beyond header_rows are not looked at), width columns from the sheet
  // column first_col on. Returns, for each of its columns, the 0-based result column it
  // goes to; new names become new result columns.
  std::vector<std::uint32_t> add_table(std::span<const std::vector<xlsx::CellValue>> header, std::uint32_t first_col,
                                       std::uint32_t width);

  // Whether the current sheet has columns and none of their names was in the result before
  // it. Never true while that result is still empty (the first sheet).
  bool sheet_shares_no_name() const;

  // Result columns so far.
  std::size_t columns() const { return header_cells_.size(); }
  // Result columns whose header shows a name (those of empty header cells do not).
  std::size_t named_columns() const { return named_columns_; }

  // The result's header rows, columns() cells each, every column's cells as the table where
  // its name was first met had them: as many rows as reach down to a value (at most
  // header_rows; header rows empty in every column at the bottom are left out).
  std::vector<std::vector<xlsx::CellValue>> header_rows() const;

 private:
  struct Named {
    std::vector<std::uint32_t> columns;  // result column of each occurrence, in order
    std::size_t first_sheet = 0;         // the sheet that brought the name in
  };

  const std::size_t header_rows_;
  std::unordered_map<std::string, Named> names_;
  std::vector<std::vector<xlsx::CellValue>> header_cells_;  // per result column, down to its last value
  std::size_t named_columns_ = 0;
  std::size_t shown_rows_ = 0;  // rows of header_rows()
  std::size_t sheet_ = 0;       // sheets begun so far
  std::size_t columns_before_sheet_ = 0;
  bool sheet_has_columns_ = false;
  bool sheet_shares_ = false;
};

}  // namespace tabulor::merge
