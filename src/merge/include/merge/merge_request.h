// What a merge is asked to do: the options as the window (or a command line) holds them,
// their checks with the messages a refusal shows (their texts in merge_texts.h), and the
// plain request the engine takes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jobs/job_window.h"
#include "merge/merge_texts.h"

namespace tabulor::merge {

// Which sheets of each workbook: every worksheet, the N-th worksheet (every worksheet when
// a workbook has fewer), or the sheet of one name (every worksheet when there is none).
enum class SheetChoice { All, Nth, ByName };
// Which cells of each sheet: its used range, or the listed ranges.
enum class CellChoice { UsedRange, Ranges };
// How the collected rows are laid out: one after another, the sheets' rows side by side,
// or every sheet's rows joined into one result row.
enum class Layout { Stacked, Transverse, PerSheet };

// The options as they are entered: texts as typed, before any check.
struct MergeForm {
  std::string source_folder;  // as shown; "." or empty when none is chosen
  std::string save_folder;
  SheetChoice sheets = SheetChoice::All;
  std::string sheet_number_text = "1";
  std::string sheet_name;
  CellChoice cells = CellChoice::UsedRange;
  std::string range_text;
  bool add_file_name_column = false;
  bool add_sheet_name_column = false;
  bool has_header = false;
  std::string header_rows_text = "1";
  bool one_row_per_sheet = false;  // wins over side_by_side
  bool side_by_side = false;
  // Columns lined up by their header names; taken only with a header and the stacked
  // layout (the window disables it otherwise, and a ticked but disabled box is ignored).
  bool align_by_header = false;
  // Also .xlsm, .xltx, .xltm, .xls and .csv files, beside .xlsx.
  bool all_kinds = false;
  // The row's number in its source sheet, after the file-name and sheet-name columns.
  bool add_row_number_column = false;
  // The file-name column holds the path below the source folder, not the name alone.
  bool file_name_with_folder = false;
  // A further sheet "合并清单" after the result's: what became of every file found.
  bool report = false;
};

// A checked merge, handed to the engine as a plain value.
struct MergeRequest {
  std::filesystem::path source_folder;  // an existing folder, as shown (listed paths begin with it)
  std::filesystem::path save_folder;    // an existing folder
  SheetChoice sheets = SheetChoice::All;
  int sheet_number = 1;    // the N of SheetChoice::Nth, at least 1
  std::string sheet_name;  // the name of SheetChoice::ByName
  CellChoice cells = CellChoice::UsedRange;
  std::vector<std::string> range_items{std::string()};  // the normalised range list's items
  int header_rows = 0;                                  // header rows each sheet after the first leaves out; 0: none
  bool add_file_name_column = false;
  bool add_sheet_name_column = false;
  Layout layout = Layout::Stacked;
  // Stacked rows placed under the result column of their header name; only with
  // header_rows > 0 and the stacked layout.
  bool align_by_header = false;
  // The listing takes every kind the readers read (merged_extensions), not .xlsx alone.
  bool all_kinds = false;
  bool add_row_number_column = false;  // the source row's number after the name columns
  bool file_name_with_folder = false;  // the file-name column holds the path below source_folder
  bool report = false;                 // the sheet "合并清单" after the result's
};

// The extensions (without the dot) of the files a merge lists: "xlsx", and with all_kinds
// also the macro and template packages, old .xls workbooks and CSV files.
std::vector<std::string> merged_extensions(const MergeRequest& request);

// The whole number of a spin box: trimmed text of decimal digits only (any script, so
// full-width digits count) gives its value, 0 giving 1; anything else gives 1. Values
// too large for an int are held at the largest int (no sheet or header count reaches it).
int whole_number(std::string_view text);

// Checks the options in the order the window lists them: the source folder, the save
// folder, then the sheet name. The request, or the message that refuses it.
std::variant<MergeRequest, jobs::Message> read_merge_request(const MergeForm& form);

}  // namespace tabulor::merge
