/*
 * Fills a MergeOptions from the window's variables and widgets, checking as it reads. Both folders
 * and the sheet name can end the reading early, with a message box shown through the window and 0
 * returned. Number fields pass through whole_number, so bad text becomes 1 and is not refused.
 */
#include "merge/merge_options.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include "merge/cell_ranges.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "vornkit/vornkit.h"

namespace tabulor::merge {
namespace {

bool folder_exists(const std::string& text) {
  // "." would pass is_directory as the current folder, so it has to be turned away by name.
  if (text == ".") return false;
  std::error_code ec;
  const std::filesystem::path path = platform::path_from_utf8(text);
  return !text.empty() && std::filesystem::is_directory(path, ec);
}

int refuse(jobs::WindowAccess& window, jobs::MessageBox kind, std::string_view message) {
  window.show_message(kind, kErrTitle, message);
  return 0;
}

}  // namespace

int whole_number(std::string_view text) {
  const std::u32string digits = platform::to_u32(platform::trim_unicode_space(text));
  if (digits.empty()) return 1;
  long long value = 0;
  for (char32_t cp : digits) {
    const int digit = platform::decimal_digit_value(cp);
    if (digit < 0) return 1;
    // Growth stops once value passes INT_MAX, so a long long cannot overflow, yet the loop goes on
    // checking digits: "99999999999" stops at 9999999999 and gives INT_MAX, while "99999999999x"
    // still gives 1.
    if (value <= INT_MAX) value = value * 10 + digit;
  }
  if (value > INT_MAX) return INT_MAX;
  return value == 0 ? 1 : static_cast<int>(value);
}

// Fields are stored as they are read, so a refusal leaves the earlier ones overwritten and the
// later ones untouched; use options only after a 1.
int GetPublicVarValue(jobs::WindowAccess& window, MergeOptions& options) {

  options.srcDir = window.get_var("sVarLblSrcFolder");
  if (!folder_exists(options.srcDir)) return refuse(window, jobs::MessageBox::Error, kSrcFolderMissing);

  options.saveDir = window.get_var("sVarLblSaveFolder");
  if (!folder_exists(options.saveDir)) return refuse(window, jobs::MessageBox::Error, kSaveFolderMissing);

  options.selectShtTypeStr = window.get_var("sVarSelSht");
  options.shtNum = whole_number(window.widget_text("sboxShtNum"));

  options.shtName = window.widget_text("entryShtName");
  if (vornkit::include_excel_illegal_character(options.shtName)) {
    return refuse(window, jobs::MessageBox::Info, kIllegalSheetName);
  }

  options.selectRangeTypeStr = window.get_var("sVarCellSel");
  options.cellRangeStr = normalize_range_text(window.widget_text("entryCellRange"));
  options.cellRangeStrList = split_range_items(options.cellRangeStr);

  options.addFileNameColBool = window.get_bool_var("bVarAddFileNameCol");
  options.addShtNameColBool = window.get_bool_var("bVarAddSheetNameCol");
  options.shtHeaderBool = window.get_bool_var("bVarSheetHeader");
  options.rangesColMergeBool = window.get_bool_var("bVarRangesCol");
  options.mergeTransverseBool = window.get_bool_var("bVarMergeTransverse");

  // Read even when shtHeaderBool is false, and at least 1 then too, so this number alone cannot
  // tell that there is no header.
  options.shtHeaderNum = whole_number(window.get_var("sVarSheetHeaderNum"));
  return 1;
}

}  // namespace tabulor::merge
