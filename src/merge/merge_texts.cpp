#include "merge/merge_texts.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/text.h"
#include "xlsx/value.h"

namespace tabulor::merge {

std::string result_text(std::size_t merged, double seconds) {
  return " 成功合并" + std::to_string(merged) + "个xlsx文件，耗时" + platform::format_seconds(seconds) + "秒!";
}

std::string aligned_columns_text(std::size_t columns) {
  return "按表头名称对齐后共" + std::to_string(columns) + "列。";
}

std::string unrelated_sheets_text(const std::vector<std::string>& sheets) {
  std::string text(kUnrelatedSheetsIntro);
  const std::size_t shown = std::min(sheets.size(), kUnrelatedSheetsShown);
  for (std::size_t k = 0; k < shown; ++k) text += "\n" + sheets[k];
  if (shown < sheets.size()) text += "\n……共" + std::to_string(sheets.size()) + "个工作表。";
  return text;
}

std::string saved_note(const std::string& result_file, std::size_t result_sheets) {
  std::string note = "已保存到 " + result_file;
  if (result_sheets == 2) {
    note += "（行数超出一个工作表，其余行在“" + std::string(kResultSheetName) + "2”）";
  } else if (result_sheets > 2) {
    note += "（行数超出一个工作表，其余行在“" + std::string(kResultSheetName) + "2”…“" + std::string(kResultSheetName) +
            std::to_string(result_sheets) + "”）";
  }
  return note;
}

std::string unreadable_question(const std::string& reason) { return std::string(kUnreadableQuestion) + "\n" + reason; }

std::string sheet_label(const std::string& file_name, const std::string& sheet_name) {
  return file_name + " 的工作表“" + sheet_name + "”";
}

std::string text_too_long_text(const std::filesystem::path& path, const std::string& sheet_name,
                               const std::string& cell) {
  return platform::path_to_utf8(path) + " 的工作表“" + sheet_name + "”单元格 " + cell + " 的文本超过 " +
         std::to_string(xlsx::kMaxCellChars) + " 个字符，超出 xlsx 单元格的上限，合并结果未保存。";
}

std::string describe_save_error(const xlsx::Error& e) {
  if (e.kind() == xlsx::Error::Kind::OutOfMemory) return std::string(kOutOfMemoryWhileSaving);
  if (e.kind() == xlsx::Error::Kind::Io) return std::string(kSaveFailed);
  return describe_read_error(e);
}

std::string describe_read_error(const xlsx::Error& e) {
  using F = xlsx::Error::Fault;
  const std::string book = "“" + e.file() + "”";
  const std::string cell = "“" + e.file() + "”已损坏：部件 " + e.part() + " 的单元格 " + e.cell() + " ";
  switch (e.fault()) {
    case F::Archive: return e.detail();  // the zip layer's report names the file and member
    case F::NotAZip: return book + "不是 xlsx 工作簿（不是 zip 压缩包）。";
    case F::EmptyFile: return book + "是空文件（0 字节），不是 xlsx 工作簿。";
    case F::CompoundDocument: return book + "是 OLE 复合文档（如旧版 .xls 工作簿），不是 xlsx 工作簿。";
    case F::PasswordProtected: return book + "设有打开密码（已加密），无法读取；请先在 Excel 中取消密码。";
    case F::Folder: return book + "是文件夹，不是工作簿。";
    case F::BadUtf16: return book + "已损坏：部件 " + e.part() + " 的 UTF-16 编码无效。";
    case F::NotWellFormed: return book + "已损坏：部件 " + e.part() + " 不是格式正确的 XML（" + e.detail() + "）。";
    case F::DoctypeOrEntity: return book + "被拒绝：部件 " + e.part() + " 含有 DTD 或实体声明（可能是 XML 炸弹）。";
    case F::MissingRelationships: return book + "已损坏：缺少部件 " + e.part() + "。";
    case F::NoWorkbookPart: return book + "不是有效的 xlsx 工作簿：找不到工作簿部件（xl/workbook.xml）。";
    case F::MissingSharedStrings: return book + "已损坏：缺少共享字符串部件 " + e.part() + "。";
    case F::MissingSheetPart: return book + "已损坏：缺少工作表“" + e.detail() + "”的部件 " + e.part() + "。";
    case F::NoSuchSheet:
      return book + "没有第 " + std::to_string(e.index() + 1) + " 个工作表（共 " + std::to_string(e.count()) +
             " 个）。";
    case F::BadSharedStringIndex: return cell + "的共享字符串序号无效。";
    case F::UnknownSharedString:
      return cell + "引用了不存在的共享字符串 " + std::to_string(e.index()) + "（共 " + std::to_string(e.count()) +
             " 个）。";
    case F::BadDate:
      return cell + "的日期“" + e.detail() + "”不是有效的日期（应为 ISO 8601 格式的本地日期时间，不带时区偏移）。";
    case F::WriteFailed: return "无法保存" + book + "：" + e.detail();
    case F::TooManyRows:
      return "无法保存" + book + "：工作表“" + e.detail() + "”已有 1048576 行，超出 xlsx 的行数上限。";
    case F::TooManyColumns:
      return "无法保存" + book + "：一行有 " + std::to_string(e.count()) + " 个值，超出 xlsx 的列数上限 16384。";
    case F::TextTooLong: return "无法保存" + book + "：单元格 " + e.cell() + " 的文本超过 32767 个字符。";
  }
  return e.what();
}

}  // namespace tabulor::merge
