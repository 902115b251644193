// Every text of the merge a user reads: the refusals of its options, the titles and
// questions of its boxes, the result line and its notes, the sentences of the failures
// that end it, and the names of the result file and its worksheets. The one place they
// are made; the stages below hand over the fields (a reason, a cell, a count) and the
// engine shows what is made of them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "merge/merge_outcome.h"
#include "platform/files.h"
#include "xls/error.h"
#include "xlsx/error.h"
#include "zip/error.h"

namespace tabulor::merge {

// The result: the file in the save folder, and its first worksheet ("数据合并结果2", ...
// continue it).
inline constexpr std::string_view kResultFileName = "合并结果.xlsx";
inline constexpr std::string_view kResultSheetName = "数据合并结果";

// The account of the merge after the result's worksheets, one row per file found under
// the source folder: the sheet's name, its column heads, and what became of each file.
inline constexpr std::string_view kReportSheetName = "合并清单";
inline constexpr std::string_view kReportColumns[] = {"文件",         "类型",        "处理结果", "合并的工作表",
                                                      "合并行数",     "结果工作表",  "起始行",   "结束行",
                                                      "截断单元格数", "截断的单元格"};
inline constexpr std::string_view kReportMerged = "合并";
inline constexpr std::string_view kReportAllSheetsInstead = "未找到指定工作表，取了全部工作表";
inline constexpr std::string_view kReportNoSheets = "未合并：没有可合并的工作表";
inline constexpr std::string_view kReportOtherKind = "未合并：不是所选类型的工作簿";
// After kReportOtherKind for a file that the option "同时合并xls/xlsm/csv" would merge.
inline constexpr std::string_view kReportOtherKindHint = "（勾选“同时合并xls/xlsm/csv”可一并合并）";
inline constexpr std::string_view kReportOwnerFile = "未合并：Excel 打开工作簿时建立的占用文件";
inline constexpr std::string_view kReportResultFile = "未合并：本次合并的结果文件（保存时被替换）";
inline constexpr std::string_view kReportFolderKind = "文件夹";
inline constexpr std::string_view kReportUnlistedFolder = "未合并：无法读取该文件夹，其中的文件未列出";
// A workbook skipped as unreadable: "跳过：" and the reason, on one line.
std::string report_skipped_text(const std::string& reason);
// The result sheets a workbook's rows lie on: "数据合并结果", or "数据合并结果 至 数据合并结果2".
std::string report_sheets_text(std::uint32_t first_sheet, std::uint32_t last_sheet);
// The first of the cut cells listed in one report cell; the rest are counted.
inline constexpr std::size_t kReportCutCellsListed = 100;

// The name of result worksheet index (from 0): "数据合并结果", "数据合并结果2", ...
std::string result_sheet_name(std::uint32_t index);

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

// After a merge aligned by header names: the sheets whose header shares no name with the
// columns merged before them (still merged; most likely another kind of report).
inline constexpr std::string_view kNoticeTitle = "Message:";
inline constexpr std::string_view kUnrelatedSheetsIntro =
    "以下工作表的表头与之前合并的列没有相同的名称(已照常合并),可能是另一种报表:";
inline constexpr std::size_t kUnrelatedSheetsShown = 20;
// The cut cells the status note names; the command line names every one.
inline constexpr std::size_t kCutCellsShown = 3;

// The note after the result text: where the result was saved ("已保存到 <file>").
std::string saved_note(const std::string& result_file);
// What follows it when the rows continued on further worksheets ("（行数超出一个工作表，
// 其余行在“数据合并结果2”…）"); empty for a result of one worksheet.
std::string continued_note(std::size_t result_sheets);
// What follows when number formats were simplified (more custom formats than a result
// carries); empty otherwise.
std::string formats_note(bool formats_simplified);

// " 成功合并N个xlsx文件，耗时S秒!"
std::string result_text(std::size_t merged, double seconds);

// What an aligned merge adds to the result text: "按表头名称对齐后共M列。"
std::string aligned_columns_text(std::size_t columns);

// The notice listing the sheets that shared no header name (the first few, then the count).
std::string unrelated_sheets_text(const std::vector<std::string>& sheets);

// The question about a workbook that cannot be read, with the reason it cannot.
std::string unreadable_question(const std::string& reason);

// The question about a folder of the source tree that cannot be listed, asked as the one
// about an unreadable workbook: the folder, why it cannot be read, and whether to merge
// without it.
inline constexpr std::string_view kUnlistedFolderQuestion = "无法读取该文件夹,是否跳过并继续？";
std::string unlisted_folder_question(const std::string& folder, platform::FileFault fault);

// A sheet as the notice about unrelated sheets names it: "file 的工作表“name”".
std::string sheet_label(const std::string& file_name, const std::string& sheet_name);

// A source cell whose text was cut to what an xlsx cell holds: "file 的工作表“name”单元格
// B7 的文本超过 32767 个字符，已截断。"
std::string cut_cell_text(const CutCell& cut);

// What the status note adds when texts were cut: their count and the first few cells.
std::string cut_cells_note(const std::vector<CutCell>& cuts);

// Memory ran out while a workbook was read (file_name: its file name).
std::string out_of_memory_reading_text(const std::string& file_name);

// The sentence for a fault of a zip archive, made from the error's fields.
std::string describe_zip_error(const zip::ZipError& error);

// The sentence for a failure of the workbook layer, made from the error's fields.
std::string describe_read_error(const xlsx::Error& error);
// The same for the .xls and CSV readers.
std::string describe_read_error(const xls::Error& error);

// What an encrypted .xls workbook is refused with.
inline constexpr std::string_view kXlsEncrypted = "文件已加密";

// The sentence for a failure of the result's writer: out of memory, the file system (the
// file in use, say), or the sentence of the value it refused.
std::string describe_save_error(const xlsx::Error& error);

}  // namespace tabulor::merge
