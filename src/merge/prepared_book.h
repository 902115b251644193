// The first stage of every workbook: opened, its sheets chosen (all, the N-th or the one
// of a name), parsed, and the cells to merge resolved into rectangles of each sheet. A
// workbook that cannot be read is a state with its reason, not an exception.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "merge/cell_ranges.h"
#include "merge/merge_request.h"
#include "xlsx/reader.h"
#include "xlsx/sheet_stream.h"
#include "xlsx/value.h"

namespace tabulor::merge {

// The values of one row of a rectangle, as the reader gives them: the cells it holds.
using Row = xlsx::SparseRow;

struct PreparedSheet {
  std::string name;
  std::optional<xlsx::Worksheet> sheet;  // none for a chart sheet: it yields no rows
  // Instead of sheet, for a sheet too large to hold: its rows in pieces (streamed_book.h),
  // its used range the one its part claims.
  std::shared_ptr<xlsx::SheetStream> stream;
  RangeResolution ranges;
  // With aligned columns: each rectangle's header rows, top to bottom, as far as the sheet
  // has them (fewer than asked for when the rectangle or the rows read end before).
  std::vector<std::vector<std::vector<xlsx::CellValue>>> headers;
  bool has_data_rows = false;  // with headers kept: a rectangle has rows below its header
};

struct PreparedBook {
  enum class State { Ok, Unreadable, Failed };
  State state = State::Ok;
  std::string reason;
  // Declared before the sheets so that the sheets go first.
  std::optional<xlsx::Workbook> book;
  std::vector<PreparedSheet> sheets;
  // The N-th sheet or the sheet of the name asked for is not in it: every worksheet taken.
  bool took_all_sheets_instead = false;

  void fail(State why, std::string text) {
    sheets.clear();
    book.reset();
    state = why;
    reason = std::move(text);
  }
};

// What is read of each workbook besides its sheets.
struct ReadMode {
  int header_rows = 0;      // > 0: each rectangle's header rows are kept in headers
  bool plan_only = false;   // for the column plan: headers only, the sheets dropped
  bool first_rows = false;  // the column plan from the sheets' first rows (used cells only)
  // Used cells only: a worksheet whose part inflates to at least this many bytes is
  // streamed (PreparedSheet::stream) when its part allows; 0: never.
  std::uint64_t stream_sheets_from = 0;
};

// Opens one workbook (its path as listed) and prepares its chosen sheets as mode asks.
// The sheets end at the first whose ranges have an error: the merge stops there.
PreparedBook prepare_book(const std::filesystem::path& path, const MergeRequest& request, const ReadMode& mode = {});

// Columns of a rectangle.
inline std::uint32_t width_of(const xlsx::Rect& rect) {
  return rect.last_col >= rect.first_col ? rect.last_col - rect.first_col + 1 : 0;
}

// The file name of a listed workbook (the last part of its path).
std::string file_name_of(const std::filesystem::path& path);

// The path of a listed file below the source folder ("2023/一月.xlsx"), with the
// system's separators.
std::string relative_path_of(const std::filesystem::path& path, const MergeRequest& request);

// The name columns after a sheet's values, as the request asks for them: its workbook's
// file name (or its path below the source folder), its own name, then the row number,
// a number that each row sets to its own (set_row_number).
std::vector<xlsx::CellValue> name_columns(const MergeRequest& request, const std::filesystem::path& path,
                                          const std::string& sheet_name);

// A row ending with its name columns: their row-number column set to the source row's.
inline void set_row_number(std::vector<xlsx::CellValue>& row, std::uint32_t row_number) {
  row.back().number = static_cast<double>(row_number);
}

}  // namespace tabulor::merge
