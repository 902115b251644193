// The fourteen options of a merge, read afresh from the window at the start of every merge
// and only read by the engine afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/window_access.h"

namespace tabulor::merge {

// The values of the two radio groups (also the radio buttons' texts).
inline constexpr std::string_view kAllSheets = "所有Sheet";
inline constexpr std::string_view kNthSheet = "指定第N个Sheet";
inline constexpr std::string_view kNamedSheet = "指定名称Sheet";
inline constexpr std::string_view kUsedCells = "所有已使用单元格";
inline constexpr std::string_view kCellRanges = "单元格区域";

inline constexpr std::string_view kErrTitle = "Err Message:";
inline constexpr std::string_view kSrcFolderMissing = "源文件夹路径不存在,请选选择文件夹!";
inline constexpr std::string_view kSaveFolderMissing = "保存文件夹路径不存在,请选选择文件夹!";
inline constexpr std::string_view kIllegalSheetName = "指定工作表名称包含非法字符(:\\/?[])";

struct MergeOptions {
  std::string srcDir;
  std::string saveDir;
  std::string selectShtTypeStr{kAllSheets};
  int shtNum = 1;
  std::string shtName;
  std::string selectRangeTypeStr{kUsedCells};
  std::string cellRangeStr;
  std::vector<std::string> cellRangeStrList{std::string()};
  bool addFileNameColBool = false;
  bool addShtNameColBool = false;
  bool shtHeaderBool = false;
  bool rangesColMergeBool = false;
  bool mergeTransverseBool = false;
  int shtHeaderNum = 1;
};

// The whole number of a spin box: trimmed text of decimal digits only (any script, so
// full-width digits count) gives its value, 0 giving 1; anything else gives 1. Values
// too large for an int are held at the largest int (no sheet or header count reaches it).
int whole_number(std::string_view text);

// Reads every option from the window into options, in order, with the two folder checks
// and the sheet-name check. Returns 1 when the options are stored; 0 after a check
// failed and its box was shown (the busy flag is then released by jobs::start_job when
// the worker returns).
int GetPublicVarValue(jobs::WindowAccess& window, MergeOptions& options);

}  // namespace tabulor::merge
