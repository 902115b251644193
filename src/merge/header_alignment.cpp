#include "merge/header_alignment.h"

#include <algorithm>
#include <charconv>

#include "platform/text.h"
#include "xlsx/reader.h"

namespace tabulor::merge {
namespace {

// Between the texts of a column's header rows: a character no cell text holds (XML cannot
// carry it), so that ("ab", "c") and ("a", "bc") stay different names.
constexpr char kRowSeparator = '\x1f';
// Before the column letters that name a column without header text: another character no
// cell text holds, so that an empty header in column C never meets a heading "C".
constexpr char kUnnamedMark = '\x1e';

// The text a header cell is matched by: a number (or date) as its shortest exact decimal,
// so a header typed as 2024 and one stored as the text "2024" are the same name.
std::string cell_text(const xlsx::CellValue& value) {
  switch (value.type) {
    case xlsx::ValueType::Empty: return {};
    case xlsx::ValueType::Number:
    case xlsx::ValueType::DateTime: {
      char buffer[64];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.number);
      return std::string(buffer, result.ptr);
    }
    case xlsx::ValueType::Boolean: return value.boolean ? "TRUE" : "FALSE";
    case xlsx::ValueType::Text:
    case xlsx::ValueType::Error: return value.text;
  }
  return {};
}

}  // namespace

std::string column_name(std::span<const xlsx::CellValue> header_cells, std::uint32_t column) {
  std::string name;
  std::size_t named_length = 0;  // up to the last piece that is not empty
  for (std::size_t r = 0; r < header_cells.size(); ++r) {
    if (r > 0) name += kRowSeparator;
    const std::string piece = platform::trim_unicode_space(cell_text(header_cells[r]));
    name += piece;
    if (!piece.empty()) named_length = name.size();
  }
  if (named_length == 0) return kUnnamedMark + xlsx::column_letters(column);
  // Empty rows at the end change nothing: a table with fewer rows has the same names.
  name.resize(named_length);
  return name;
}

HeaderAlignment::HeaderAlignment(int header_rows) : header_rows_(static_cast<std::size_t>(std::max(header_rows, 1))) {}

void HeaderAlignment::begin_sheet() {
  ++sheet_;
  columns_before_sheet_ = header_cells_.size();
  sheet_has_columns_ = false;
  sheet_shares_ = false;
}

std::vector<std::uint32_t> HeaderAlignment::add_table(std::span<const std::vector<xlsx::CellValue>> header,
                                                      std::uint32_t first_col, std::uint32_t width) {
  std::vector<std::uint32_t> map(width);
  const std::size_t rows = std::min(header.size(), header_rows_);
  std::vector<xlsx::CellValue> cells(rows);
  // Occurrences of each name within this table.
  std::unordered_map<std::string, std::size_t> seen;
  for (std::uint32_t c = 0; c < width; ++c) {
    std::size_t filled = 0;  // rows up to the last one with a value in this column
    for (std::size_t r = 0; r < rows; ++r) {
      cells[r] = c < header[r].size() ? header[r][c] : xlsx::CellValue::empty();
      if (!cells[r].is_empty()) filled = r + 1;
    }
    std::string name = column_name(std::span(cells).first(filled), first_col + c);
    const std::size_t occurrence = seen[name]++;
    Named& named = names_[std::move(name)];
    if (named.columns.empty()) named.first_sheet = sheet_;
    if (named.first_sheet < sheet_) sheet_shares_ = true;
    if (occurrence < named.columns.size()) {
      map[c] = named.columns[occurrence];
    } else {
      map[c] = static_cast<std::uint32_t>(header_cells_.size());
      named.columns.push_back(map[c]);
      header_cells_.emplace_back(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(filled));
      if (filled > 0) ++named_columns_;
      shown_rows_ = std::max(shown_rows_, filled);
    }
  }
  if (width > 0) sheet_has_columns_ = true;
  return map;
}

bool HeaderAlignment::sheet_shares_no_name() const {
  return columns_before_sheet_ > 0 && sheet_has_columns_ && !sheet_shares_;
}

std::vector<std::vector<xlsx::CellValue>> HeaderAlignment::header_rows() const {
  std::vector<std::vector<xlsx::CellValue>> rows(shown_rows_);
  for (std::size_t r = 0; r < shown_rows_; ++r) {
    rows[r].reserve(header_cells_.size());
    for (const auto& column : header_cells_)
      rows[r].push_back(r < column.size() ? column[r] : xlsx::CellValue::empty());
  }
  return rows;
}

}  // namespace tabulor::merge
