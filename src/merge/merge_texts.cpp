/*
 * Builds the Chinese sentences shown to the user or written into the report, from counts, notes
 * and error objects. Errors pass down a chain: describe_save_error picks out two kinds and hands
 * the rest to describe_read_error, which calls describe_zip_error for archive faults,
 * xml_fault_text for malformed XML and write_step_text for failed saves. The functions keep no
 * state and only return text. A fault that a switch does not match falls through to the error's
 * own message or detail.
 */
#include "merge/merge_texts.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/text.h"
#include "xlsx/number_format.h"
#include "xlsx/value.h"

namespace tabulor::merge {

std::string result_text(std::size_t merged, double seconds) {
  return " 成功合并" + std::to_string(merged) + "个xlsx文件，耗时" + platform::format_seconds(seconds) + "秒!";
}

std::string aligned_columns_text(std::size_t columns) {
  return "按表头名称对齐后共" + std::to_string(columns) + "列。";
}

// Lists at most kUnrelatedSheetsShown sheets, one per line, and gives the total when some are left
// out.
std::string unrelated_sheets_text(const std::vector<std::string>& sheets) {
  std::string text(kUnrelatedSheetsIntro);
  const std::size_t shown = std::min(sheets.size(), kUnrelatedSheetsShown);
  for (std::size_t k = 0; k < shown; ++k) text += "\n" + sheets[k];
  if (shown < sheets.size()) text += "\n……共" + std::to_string(sheets.size()) + "个工作表。";
  return text;
}

std::string saved_note(const std::string& result_file) { return "已保存到 " + result_file; }

// Empty for a result on a single sheet, so it can be appended without a test. Two sheets name just
// the second; four name the range from "2" to "4", matching the numbers result_sheet_name gives.
std::string continued_note(std::size_t result_sheets) {
  std::string note;
  if (result_sheets == 2) {
    note = "（行数超出一个工作表，其余行在“" + std::string(kResultSheetName) + "2”）";
  } else if (result_sheets > 2) {
    note = "（行数超出一个工作表，其余行在“" + std::string(kResultSheetName) + "2”…“" + std::string(kResultSheetName) +
           std::to_string(result_sheets) + "”）";
  }
  return note;
}

std::string formats_note(bool formats_simplified) {
  if (!formats_simplified) return {};
  return "（源文件的自定义数字格式超过 " + std::to_string(xlsx::kMaxCustomFormats) +
         " 种，其余单元格已简化为相近的内置格式）";
}

std::string report_skipped_text(const std::string& reason) {
  std::string text = "跳过：" + reason;
  // The reason may run over several lines, but in the report it stands in a single cell.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// index counts from 0 and the first sheet bears no number, so index 1 gives the name ending in
// "2".
std::string result_sheet_name(std::uint32_t index) {
  return std::string(kResultSheetName) + (index == 0 ? std::string() : std::to_string(index + 1));
}

// Both indexes are inclusive; rows lying on one sheet name it once.
std::string report_sheets_text(std::uint32_t first_sheet, std::uint32_t last_sheet) {
  if (first_sheet == last_sheet) return result_sheet_name(first_sheet);
  return result_sheet_name(first_sheet) + " 至 " + result_sheet_name(last_sheet);
}

std::string unreadable_question(const std::string& reason) { return std::string(kUnreadableQuestion) + "\n" + reason; }

// The folder's name opens a sentence which the chosen case finishes, so an ending must read on
// from the closing quotation mark.
std::string unlisted_folder_question(const std::string& folder, platform::FileFault fault) {
  std::string text = std::string(kUnlistedFolderQuestion) + "\n“" + folder + "”";
  switch (fault) {
    case platform::FileFault::NoAccess: return text + "没有读取权限。";
    case platform::FileFault::PathTooLong: return text + "的路径过长，系统无法打开。";
    case platform::FileFault::NotFound: return text + "已不存在（可能在列出文件时被移动或删除）。";
    // These two share the general ending after the switch.
    case platform::FileFault::DiskFull:
    case platform::FileFault::Other: break;
  }
  return text + "无法读取。";
}

std::string sheet_label(const std::string& file_name, const std::string& sheet_name) {
  return file_name + " 的工作表“" + sheet_name + "”";
}

std::string cut_cell_text(const CutCell& cut) {
  return cut.file + " 的工作表“" + cut.sheet + "”单元格 " + cut.cell + " 的文本超过 " +
         std::to_string(xlsx::kMaxCellChars) + " 个字符，已截断。";
}

// Gives the full number of cut cells but names at most kCutCellsShown of them, ending in " 等" when
// some are unnamed. Without cuts the note is empty.
std::string cut_cells_note(const std::vector<CutCell>& cuts) {
  if (cuts.empty()) return {};
  std::string note = "（" + std::to_string(cuts.size()) + "个单元格的文本超过 " + std::to_string(xlsx::kMaxCellChars) +
                     " 个字符，已截断：";
  // The type is spelled out so that both arguments are converted to it; std::min cannot deduce one
  // type from two different ones.
  const std::size_t shown = std::min<std::size_t>(cuts.size(), kCutCellsShown);
  for (std::size_t k = 0; k < shown; ++k) {
    if (k > 0) note += "、";
    note += cuts[k].file + " 的工作表“" + cuts[k].sheet + "”" + cuts[k].cell;
  }
  if (shown < cuts.size()) note += " 等";
  return note + "）";
}

// The kind is tested before the fault, so running out of memory and Io errors get their fixed
// sentences whatever else the error holds. The other kinds, such as too many rows, are worded by
// describe_read_error, which covers saving faults as well.
std::string describe_save_error(const xlsx::Error& e) {
  if (e.kind() == xlsx::Error::Kind::OutOfMemory) return std::string(kOutOfMemoryWhileSaving);
  if (e.kind() == xlsx::Error::Kind::Io) return std::string(kSaveFailed);
  return describe_read_error(e);
}

// What first() and second() mean depends on the fault: first() is the compression method for
// UnsupportedMethod, the packed size for InflatesTooMuch and the declared size for
// LongerThanDeclared. Read them only in the case they belong to.
std::string describe_zip_error(const zip::ZipError& e) {
  using F = zip::ZipError::Fault;
  const std::string archive = "“" + e.archive() + "”";
  // Opens the sentences about a damaged member and ends in a space, so the cases using it add just
  // the finding.
  const std::string member = archive + "已损坏：部件 " + e.member() + " ";
  switch (e.fault()) {
    case F::IsFolder: return archive + "是文件夹，不是 zip 压缩包。";
    case F::OpenFailed: return "无法打开" + archive + "：" + e.system_message() + "。";
    case F::ReadFailed:
      // Without a system message the longer sentence would end in a bare colon.
      if (e.system_message().empty()) return archive + "无法读取。";
      return "无法读取" + archive + "：" + e.system_message() + "。";
    case F::NotZip: return archive + "不是 zip 压缩包。";
    case F::NoDirectory: return archive + "已损坏：zip 中央目录缺失（文件不完整）。";
    case F::BadZip64End: return archive + "已损坏：ZIP64 结尾记录无效。";
    case F::DirectoryOutOfRange: return archive + "已损坏：zip 中央目录超出文件范围。";
    case F::WrongEntryCount: return archive + "已损坏：zip 中央目录的条目数不符。";
    case F::BadDirectoryEntry: return archive + "已损坏：zip 中央目录条目无效。";
    case F::OverlappingEntries: return member + "与其他部件或 zip 中央目录重叠（可能是 zip 炸弹）。";
    case F::Encrypted: return archive + "设有密码：部件 " + e.member() + " 已加密。";
    case F::UnsupportedMethod: return member + "使用了不支持的压缩方法 " + std::to_string(e.first()) + "。";
    case F::InflatesTooMuch:
      return archive + "被拒绝：部件 " + e.member() + " 将从 " + std::to_string(e.first()) + " 字节解压为 " +
             std::to_string(e.second()) + " 字节（疑似 zip 炸弹）。";
    // The limit is in second() here; first() is not used.
    case F::LargerThanCap:
      return archive + "被拒绝：部件 " + e.member() + " 大于 " + std::to_string(e.second()) + " 字节。";
    case F::BadLocalHeader: return member + "的本地文件头无效。";
    case F::Truncated: return member + "不完整（被截断）。";
    case F::StoredSizeMismatch: return member + "的大小记录不一致。";
    case F::MemberReadFailed: return member + "无法读取。";
    case F::LongerThanDeclared: return member + "解压后超出声明的 " + std::to_string(e.first()) + " 字节。";
    case F::BadDeflateData: return member + "的压缩数据已损坏。";
    case F::ShorterThanDeclared: return member + "解压后短于声明的大小。";
    case F::CrcMismatch: return member + "CRC 校验失败。";
  }
  // Reached by a fault that has no case above.
  return e.what();
}

namespace {

// What the XML parser found, as the parenthesis of the not-well-formed sentence says it.
std::string xml_fault_text(xlsx::Error::XmlFault what, const std::string& detail) {
  using X = xlsx::Error::XmlFault;
  // The result stands inside parentheses, so the sentences carry no full stop. detail is the tag's
  // name for MismatchedEndTag and the whole text for None; the other cases ignore it.
  switch (what) {
    case X::None: return detail;
    case X::TokenTooLong: return "单个元素或文本过长";
    case X::EmptyTagName: return "标签名为空";
    case X::BadEndTag: return "结束标签格式错误";
    case X::MismatchedEndTag: return "结束标签 </" + detail + "> 与开始标签不匹配";
    case X::BadTag: return "标签格式错误";
    case X::EmptyAttributeName: return "属性名为空";
    case X::AttributeWithoutValue: return "属性缺少值";
    case X::UnquotedAttributeValue: return "属性值缺少引号";
    case X::ElementAfterRoot: return "根元素之后还有元素";
    case X::NestedTooDeep: return "元素嵌套过深";
    case X::UnclosedElement: return "文档在元素结束前中断";
    case X::NoRootElement: return "没有根元素";
    case X::TextOutsideRoot: return "根元素之外有文本";
    case X::CutInTag: return "文档在标签中间中断";
    case X::UnknownDeclaration: return "无法识别的 <! 声明";
    case X::CutInCommentOrCdata: return "文档在注释或 CDATA 中间中断";
    case X::CdataOutsideRoot: return "根元素之外有 CDATA";
    case X::BadEntity: return "无效的实体引用";
    case X::BadEntityInAttribute: return "属性中有无效的实体引用";
  }
  return detail;
}

// What failed while the writer saved, as the end of the "无法保存" sentence says it.
std::string write_step_text(const xlsx::Error& e) {
  using W = xlsx::Error::WriteStep;
  const std::string& reason = e.system_message();
  // The caller adds nothing after this text, so the sentences here bring their own full stop. For
  // CreateFile, detail() is the folder and not the file.
  switch (e.write_step()) {
    case W::None: return e.detail();
    case W::CreateFile: return "不能在文件夹“" + e.detail() + "”中创建文件（" + reason + "）。";
    // The system's reason may be missing, and empty parentheses would then be left in the
    // sentence.
    case W::WriteFile: return reason.empty() ? std::string("写入失败。") : "写入失败（" + reason + "）。";
    case W::Compress: return "压缩失败。";
    case W::AlreadyFinished: return "工作簿已经保存或写入已失败。";
    case W::ForeignRow: return "行不属于当前的工作表。";
    case W::LateRepeat: return "表头行须在第一行之前设定。";
    case W::ReplaceTarget: return "不能替换目标文件（" + reason + "），文件可能正被其他程序占用。";
    case W::SpillFile: return "共享字符串的临时文件读写失败（" + reason + "）。";
    case W::OutOfMemory: return "内存不足。";
  }
  return e.detail();
}

}  // namespace

// Takes just the file name, so it can be used where no xlsx::Error is at hand.
std::string out_of_memory_reading_text(const std::string& file_name) {
  return "“" + file_name + "”太大，内存不足，无法读取。";
}

// Words both reading and saving faults, since xlsx::Error holds them in one Fault list. As in the
// zip sentences, index(), count() and detail() change their meaning from fault to fault, so a new
// case must follow what the thrower put there.
std::string describe_read_error(const xlsx::Error& e) {
  using F = xlsx::Error::Fault;
  const std::string book = "“" + e.file() + "”";
  // Shared opening for faults tied to one cell; the cases add the finding after the trailing
  // space.
  const std::string cell = "“" + e.file() + "”已损坏：部件 " + e.part() + " 的单元格 " + e.cell() + " ";
  switch (e.fault()) {
    // The zip error may be absent, and then the detail has to serve.
    case F::Archive: return e.archive_error() ? describe_zip_error(*e.archive_error()) : e.detail();
    case F::NotAZip: return book + "不是 xlsx 工作簿（不是 zip 压缩包）。";
    case F::EmptyFile: return book + "是空文件（0 字节），不是 xlsx 工作簿。";
    case F::CompoundDocument: return book + "是 OLE 复合文档（如旧版 .xls 工作簿），不是 xlsx 工作簿。";
    case F::PasswordProtected: return book + "设有打开密码（已加密），无法读取；请先在 Excel 中取消密码。";
    case F::Folder: return book + "是文件夹，不是工作簿。";
    case F::BadUtf16: return book + "已损坏：部件 " + e.part() + " 的 UTF-16 编码无效。";
    case F::NotWellFormed:
      return book + "已损坏：部件 " + e.part() + " 不是格式正确的 XML（" + xml_fault_text(e.xml_fault(), e.detail()) +
             "）。";
    case F::DoctypeOrEntity: return book + "被拒绝：部件 " + e.part() + " 含有 DTD 或实体声明（可能是 XML 炸弹）。";
    case F::MissingRelationships: return book + "已损坏：缺少部件 " + e.part() + "。";
    case F::NoWorkbookPart: return book + "不是有效的 xlsx 工作簿：找不到工作簿部件（xl/workbook.xml）。";
    case F::MissingSharedStrings: return book + "已损坏：缺少共享字符串部件 " + e.part() + "。";
    case F::MissingSheetPart: return book + "已损坏：缺少工作表“" + e.detail() + "”的部件 " + e.part() + "。";
    case F::NoSuchSheet:
      // The index counts from 0 and the sentence from 1: index 3 in a workbook of 3 sheets reads
      // "没有第 4 个工作表（共 3 个）".
      return book + "没有第 " + std::to_string(e.index() + 1) + " 个工作表（共 " + std::to_string(e.count()) +
             " 个）。";
    case F::BadSharedStringIndex: return cell + "的共享字符串序号无效。";
    case F::UnknownSharedString:
      // Unlike the sheet number above, this index is shown as it is, counted from 0.
      return cell + "引用了不存在的共享字符串 " + std::to_string(e.index()) + "（共 " + std::to_string(e.count()) +
             " 个）。";
    case F::BadDate:
      return cell + "的日期“" + e.detail() + "”不是有效的日期（应为 ISO 8601 格式的本地日期时间，不带时区偏移）。";
    case F::BeyondTheSheet:
      return book + "已损坏：部件 " + e.part() + " 中的引用 " + e.detail() +
             " 超出了工作表的范围（最大为 XFD1048576，即 16384 列、1048576 行）。";
    case F::PartTooLarge:
      // Here index() holds the unpacked size in bytes and count() the limit, not a position and a
      // total.
      return book + "过大或已损坏：部件 " + e.part() + " 解压后有 " + std::to_string(e.index()) +
             " 字节，超出可读取的上限 " + std::to_string(e.count()) + " 字节（疑似 zip 炸弹）。";
    case F::SharedSheetPart:
      return book + "已损坏：工作表“" + e.detail() + "”与之前的工作表共用部件 " + e.part() +
             "（可能是恶意构造的文件）。";
    // From here on the cases concern saving, so the sentences open with "无法保存" and the file is the
    // one being written.
    case F::WriteFailed: return "无法保存" + book + "：" + write_step_text(e);
    case F::TooManyRows:
      return "无法保存" + book + "：工作表“" + e.detail() + "”已有 1048576 行，超出 xlsx 的行数上限。";
    case F::TooManyColumns:
      return "无法保存" + book + "：一行有 " + std::to_string(e.count()) + " 个值，超出 xlsx 的列数上限 16384。";
    case F::TextTooLong: return "无法保存" + book + "：单元格 " + e.cell() + " 的文本超过 32767 个字符。";
  }
  return e.what();
}

// The xls counterpart, which also words the faults of csv files, such as NotText.
std::string describe_read_error(const xls::Error& e) {
  using F = xls::Error::Fault;
  const std::string book = "“" + e.file() + "”";
  // Names the fault and its offset. Sentences shared by several faults need it to tell them apart.
  const std::string at = "（" + std::string(xls::fault_name(e.fault())) + "，位置 " + std::to_string(e.offset()) + "）";
  switch (e.fault()) {
    case F::Io: return "无法读取" + book + "：" + e.detail();
    case F::Folder: return book + "是文件夹，不是工作簿。";
    case F::EmptyFile: return book + "是空文件（0 字节），不是工作簿。";
    case F::NotCompoundFile: return book + "不是 xls 工作簿（不是 OLE 复合文档）。";
    // Six faults in the structure of the compound document give one sentence; the name in at shows
    // which it was.
    case F::BadHeader:
    case F::SectorOutOfRange:
    case F::ChainCycle:
    case F::SharedSector:
    case F::Truncated:
    case F::BadDirectory: return book + "已损坏：复合文档的结构无效" + at + "。";
    case F::NoWorkbookStream: return book + "不是 xls 工作簿：复合文档中没有工作簿数据流。";
    // Both forms of encryption lead to the same advice, to remove the password in Excel.
    case F::EncryptedPackage:
    case F::FilePass: return book + std::string(kXlsEncrypted) + "，无法读取；请先在 Excel 中取消密码。";
    case F::NoBof: return book + "已损坏：工作簿数据流的开头不是 BOF 记录。";
    case F::Unsupported:
      // index() is the BIFF version here, so 4 reads "BIFF4".
      return book + "是 Excel 2.x–4.0 的旧格式（BIFF" + std::to_string(e.index()) +
             "），无法读取；请先在 Excel 中另存为 xlsx。";
    case F::BadRecord: return book + "已损坏：工作簿中的记录无效" + at + "。";
    case F::BadSheetOffset: return book + "已损坏：找不到工作表“" + e.detail() + "”的数据" + at + "。";
    case F::TooManyRows: return book + "的行数超过 1048576 行，超出工作表的上限。";
    case F::TooManyColumns:
      // index() is the row's number and is shown without adding 1, unlike the sheet index in the
      // xlsx overload.
      return book + "第 " + std::to_string(e.index()) + " 行的字段超过 16384 个，超出工作表的列数上限。";
    case F::NotText: return book + "不是文本文件（既不是 UTF-8 也不是 GBK 编码），无法按 CSV 读取。";
  }
  return e.what();
}

}  // namespace tabulor::merge
