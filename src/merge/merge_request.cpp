/*
 * Checks the form's raw texts and switches and turns them into a MergeRequest, or into the message
 * that refuses the merge. read_merge_request tests both folders and the sheet name before it
 * converts anything, so the first problem found is the one reported. Switches that contradict each
 * other are settled here, and numbers that cannot be read fall back to 1 without a message.
 */
#include "merge/merge_request.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include "merge/cell_ranges.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "xlsx/sheet_name.h"

namespace tabulor::merge {
namespace {

// "." is refused like an empty text, since it would otherwise name the current folder and pass.
bool folder_exists(const std::string& text) {
  if (text.empty() || text == ".") return false;
  std::error_code ec;
  return platform::is_directory(platform::path_from_utf8(text), ec);
}

jobs::Message refusal(jobs::MessageBox kind, std::string_view text) {
  return jobs::Message{kind, std::string(kErrTitle), std::string(text)};
}

// One row per sheet wins when both switches are set.
Layout layout_of(const MergeForm& form) {
  if (form.one_row_per_sheet) return Layout::PerSheet;
  if (form.side_by_side) return Layout::Transverse;
  return Layout::Stacked;
}

}  // namespace

// Gives a number from 1 to INT_MAX: " 12 " gives 12, while "", "0", "-3" and "2.5" give 1.
int whole_number(std::string_view text) {
  const std::u32string digits = platform::to_u32(platform::trim_unicode_space(text));
  if (digits.empty()) return 1;
  long long value = 0;
  for (char32_t cp : digits) {
    const int digit = platform::decimal_digit_value(cp);
    if (digit < 0) return 1;
    // Stops growing past INT_MAX, so value cannot overflow, yet the loop still checks the
    // remaining characters: a long number ending in a letter gives 1, not INT_MAX.
    if (value <= INT_MAX) value = value * 10 + digit;
  }
  if (value > INT_MAX) return INT_MAX;
  return value == 0 ? 1 : static_cast<int>(value);
}

std::variant<MergeRequest, jobs::Message> read_merge_request(const MergeForm& form) {
  if (!folder_exists(form.source_folder)) return refusal(jobs::MessageBox::Error, kSrcFolderMissing);
  if (!folder_exists(form.save_folder)) return refusal(jobs::MessageBox::Error, kSaveFolderMissing);
  if (xlsx::has_character_illegal_in_sheet_name(form.sheet_name)) {
    return refusal(jobs::MessageBox::Info, kIllegalSheetName);
  }

  MergeRequest request;
  request.source_folder = platform::path_from_utf8(form.source_folder);
  request.save_folder = platform::path_from_utf8(form.save_folder);
  request.sheets = form.sheets;
  request.sheet_number = whole_number(form.sheet_number_text);
  request.sheet_name = form.sheet_name;
  request.cells = form.cells;
  request.range_items = split_range_items(normalize_range_text(form.range_text));
  request.header_rows = form.has_header ? whole_number(form.header_rows_text) : 0;
  request.add_file_name_column = form.add_file_name_column;
  request.add_sheet_name_column = form.add_sheet_name_column;
  request.layout = layout_of(form);
  // Aligning needs header rows to take names from and the stacked layout; otherwise the wish is
  // dropped silently. header_rows must therefore be set before this line.
  request.align_by_header = form.align_by_header && request.header_rows > 0 && request.layout == Layout::Stacked;
  request.all_kinds = form.all_kinds;
  request.add_row_number_column = form.add_row_number_column;
  request.file_name_with_folder = form.file_name_with_folder;
  request.report = form.report;
  return request;
}

// Lower case and without the dot, the form in which the report compares a file's kind.
std::vector<std::string> merged_extensions(const MergeRequest& request) {
  if (!request.all_kinds) return {"xlsx"};
  return {"xlsx", "xlsm", "xltx", "xltm", "xls", "csv"};
}

}  // namespace tabulor::merge
