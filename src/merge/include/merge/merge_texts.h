// Every text of the merge a user reads: the refusals of its options, the titles and
// questions of its boxes, the result line and its notes, the sentences of the failures
// that end it, and the names of the result file and its worksheets. The one place they
// are made; the stages below hand over the fields (a reason, a cell, a count) and the
// engine shows what is made of them here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/error.h"

namespace tabulor::merge {

// The result: the file in the save folder, and its first worksheet ("数据合并结果2", ...
// continue it).
inline constexpr std::string_view kResultFileName = "合并结果.xlsx";
inline constexpr std::string_view kResultSheetName = "数据合并结果";

// The title of every error box and of the question about an unreadable workbook.
inline constexpr std::string_view kErrTitle = "Err Message:";

// The option checks' refusals.
inline constexpr std::string_view kSrcFolderMissing = "源文件夹路径不存在,请选选择文件夹!";
inline constexpr std::string_view kSaveFolderMissing = "保存文件夹路径不存在,请选选择文件夹!";
inline constexpr std::string_view kIllegalSheetName = "指定工作表名称包含非法字符(:\\/?[])";

// A range item that a sheet cannot resolve. BadReference: an item shaped like two cell
// references that is not one.
inline constexpr std::string_view kBadReferenceMessage = "单元格区域正确写法应如：A1:C3";
// NotARange: an item of no known form, or one that names nothing a sheet can hold.
inline constexpr std::string_view kNotARangeMessage = "单元格区域填写不正确!";

inline constexpr std::string_view kSaveFailed = "保存失败,请检查文件是否被占用,或该xlsx文件是临时文件!";
// The result could not be written for want of memory (the file is not in use: saying so
// would send the user looking for the wrong cause).
inline constexpr std::string_view kOutOfMemoryWhileSaving =
    "内存不足,无法保存合并结果。请关闭其他程序后重试,或减少一次合并的文件数。";
inline constexpr std::string_view kUnreadableQuestion = "无法正确打开该文件,是否跳过并继续？";
// A result row beyond the xlsx column limit.
inline constexpr std::string_view kTooWide =
    "合并结果中有一行超过了16384列(xlsx文件每行最多16384列),无法保存,未保存任何文件!";
// Aligned by header names: a workbook was not the same when merged as when its columns
// were planned, even from its whole sheets.
inline constexpr std::string_view kWorkbooksChanged = "源文件夹中的工作簿在合并过程中被修改，合并结果未保存。";
// The system would not start the threads that read the workbooks.
inline constexpr std::string_view kThreadsNotStarted = "无法启动读取工作簿的线程(系统资源不足),合并结果未保存。";

// After a merge aligned by header names: the sheets whose header shares no name with the
// columns merged before them (still merged; most likely another kind of report).
inline constexpr std::string_view kNoticeTitle = "Message:";
inline constexpr std::string_view kUnrelatedSheetsIntro =
    "以下工作表的表头与之前合并的列没有相同的名称(已照常合并),可能是另一种报表:";
inline constexpr std::size_t kUnrelatedSheetsShown = 20;

// The note after the result text: where the result was saved, and the further worksheets
// its rows continued on, if any ("数据合并结果2…").
std::string saved_note(const std::string& result_file, std::size_t result_sheets);

// " 成功合并N个xlsx文件，耗时S秒!"
std::string result_text(std::size_t merged, double seconds);

// What an aligned merge adds to the result text: "按表头名称对齐后共M列。"
std::string aligned_columns_text(std::size_t columns);

// The notice listing the sheets that shared no header name (the first few, then the count).
std::string unrelated_sheets_text(const std::vector<std::string>& sheets);

// The question about a workbook that cannot be read, with the reason it cannot.
std::string unreadable_question(const std::string& reason);

// A sheet as the notice about unrelated sheets names it: "file 的工作表“name”".
std::string sheet_label(const std::string& file_name, const std::string& sheet_name);

// A source cell holding more text than an xlsx cell can; cell is its reference ("B7").
std::string text_too_long_text(const std::filesystem::path& path, const std::string& sheet_name,
                               const std::string& cell);

// The sentence for a failure of the workbook layer, made from the error's fields.
std::string describe_read_error(const xlsx::Error& error);

// The sentence for a failure of the result's writer: out of memory, the file system (the
// file in use, say), or the sentence of the value it refused.
std::string describe_save_error(const xlsx::Error& error);

}  // namespace tabulor::merge
