#include "merge/prepared_book.h"

#include <algorithm>
#include <exception>
#include <new>

#include "merge/merge_texts.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "xls/error.h"
#include "xls/reader.h"
#include "xlsx/error.h"

namespace tabulor::merge {
namespace {

using xlsx::CellValue;

// The N-th worksheet when there are at least N, the sheet of that exact name when there
// is one, otherwise every worksheet, in workbook order (fell_back then says so).
std::vector<std::size_t> choose_sheets(const xlsx::Workbook& book, const MergeRequest& request, bool& fell_back) {
  std::vector<std::size_t> worksheets = book.worksheet_indices();
  fell_back = false;
  if (request.sheets == SheetChoice::Nth && request.sheet_number >= 1 &&
      worksheets.size() >= static_cast<std::size_t>(request.sheet_number)) {
    return {worksheets[static_cast<std::size_t>(request.sheet_number) - 1]};
  }
  if (request.sheets == SheetChoice::ByName) {
    if (const auto index = book.find_sheet(request.sheet_name)) return {*index};
  }
  fell_back = request.sheets != SheetChoice::All;
  return worksheets;
}

// A merged area of an upper header row ("2023" over Q1 and Q2) holds its text in its first
// cell only; every column it covers is named by that text, so that the lower row's names
// stay apart by the heading above them. The area's first row is filled across its columns
// within the rectangle (its cells below, and the last header row, are left as they are).
void fill_merged_headings(const xlsx::Worksheet& sheet, const xlsx::Rect& r, std::vector<std::vector<CellValue>>& rows,
                          std::size_t header_rows) {
  for (const xlsx::Rect& area : sheet.merged_areas()) {
    if (area.first_row < r.first_row || area.last_col == area.first_col) continue;
    const std::uint64_t index = area.first_row - r.first_row;
    if (index + 1 >= header_rows || index >= rows.size()) continue;
    if (area.last_col < r.first_col || area.first_col > r.last_col) continue;
    const CellValue heading = sheet.cell(area.first_row, area.first_col);
    std::vector<CellValue>& row = rows[index];
    for (std::uint32_t c = std::max(area.first_col, r.first_col); c <= std::min(area.last_col, r.last_col); ++c) {
      const std::size_t k = c - r.first_col;
      if (k < row.size() && row[k].is_empty()) row[k] = heading;
    }
  }
}

// Opens a workbook by its kind: a CSV file as text, an .xls by what its first bytes are
// (an .xlsx package renamed .xls is common, and read as what it is), anything else as an
// xlsx package.
xlsx::Workbook open_workbook(const std::filesystem::path& path) {
  const std::string extension = platform::ascii_lower(platform::path_to_utf8(path.extension()));
  if (extension == ".csv") return xls::open_csv(path);
  if (extension == ".xls") {
    char head[2] = {};
    if (std::FILE* file = platform::open_file(path, "rb")) {
      const std::size_t got = std::fread(head, 1, sizeof head, file);
      std::fclose(file);
      if (got == 2 && head[0] == 'P' && head[1] == 'K') return xlsx::Workbook::open(path);
    }
    return xls::open_xls(path);
  }
  return xlsx::Workbook::open(path);
}

// The header rows of each rectangle, for the columns of an aligned merge, and whether a
// rectangle has rows below them.
void keep_headers(PreparedSheet& prepared, int header_rows) {
  const std::uint64_t count = static_cast<std::uint64_t>(header_rows);
  for (xlsx::Rect r : prepared.ranges.rects) {
    std::vector<std::vector<CellValue>>& rows = prepared.headers.emplace_back();
    if (!prepared.sheet || r.last_row < r.first_row) continue;
    const std::uint64_t header_end = std::uint64_t{r.first_row} + count - 1;
    const std::uint64_t last_value = prepared.sheet->last_value_row();
    if ((last_value > header_end && r.last_row > header_end) ||
        (prepared.sheet->has_cells_below_head() && r.last_row >= last_value))
      prepared.has_data_rows = true;
    // Not below the last stored row: what lies there is empty anyway.
    const std::uint64_t last = std::min<std::uint64_t>({std::uint64_t{r.last_row}, header_end, last_value});
    if (last < r.first_row) continue;
    const xlsx::Rect whole = r;
    r.last_row = static_cast<std::uint32_t>(last);
    prepared.sheet->for_each_row(
        r, [&](std::span<const xlsx::CellValue> values) { rows.emplace_back(values.begin(), values.end()); });
    fill_merged_headings(*prepared.sheet, whole, rows, static_cast<std::size_t>(count));
  }
}

}  // namespace

PreparedBook prepare_book(const std::filesystem::path& path, const MergeRequest& request, const ReadMode& mode) {
  PreparedBook out;
  try {
    out.book.emplace(open_workbook(path));
    const std::vector<xlsx::SheetInfo>& infos = out.book->sheets();
    for (const std::size_t index : choose_sheets(*out.book, request, out.took_all_sheets_instead)) {
      PreparedSheet prepared;
      const bool is_worksheet = infos[index].kind == xlsx::SheetKind::Worksheet;
      xlsx::Rect used;  // what the reader reports for a sheet without values: A1
      if (is_worksheet && mode.stream_sheets_from != 0 && request.cells == CellChoice::UsedRange &&
          mode.header_rows == 0 && !mode.first_rows)
        prepared.stream = out.book->stream_worksheet(index, mode.stream_sheets_from);
      if (prepared.stream) {
        prepared.name = infos[index].name;
        used = prepared.stream->dimension();
      } else if (is_worksheet) {
        // Two header rows or more: the merged areas of the upper ones name their columns.
        prepared.sheet.emplace(
            mode.first_rows
                ? out.book->worksheet_head(index, static_cast<std::uint32_t>(mode.header_rows), mode.header_rows > 1)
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
  } catch (const xls::Error& error) {
    out.fail(PreparedBook::State::Unreadable, describe_read_error(error));
  } catch (const std::bad_alloc&) {
    // What was read of it is released by now: the user can skip it and go on.
    out.book.reset();
    out.sheets.clear();
    out.fail(PreparedBook::State::Unreadable, out_of_memory_reading_text(file_name_of(path)));
  } catch (const std::exception& error) {
    out.fail(PreparedBook::State::Failed, error.what());
  }
  if (mode.plan_only) out.book.reset();
  return out;
}

std::string file_name_of(const std::filesystem::path& path) { return platform::path_to_utf8(path.filename()); }

std::string relative_path_of(const std::filesystem::path& path, const MergeRequest& request) {
  // Listed paths begin with the source folder as given, so the rest is the path below it.
  std::filesystem::path below = path.lexically_relative(request.source_folder);
  return platform::path_to_utf8(below.empty() ? path.filename() : below.make_preferred());
}

std::vector<CellValue> name_columns(const MergeRequest& request, const std::filesystem::path& path,
                                    const std::string& sheet_name) {
  std::vector<CellValue> columns;
  if (request.add_file_name_column) {
    columns.push_back(
        CellValue::of_text(request.file_name_with_folder ? relative_path_of(path, request) : file_name_of(path)));
  }
  if (request.add_sheet_name_column) columns.push_back(CellValue::of_text(sheet_name));
  if (request.add_row_number_column) columns.push_back(CellValue::of_number(0));
  return columns;
}

}  // namespace tabulor::merge
