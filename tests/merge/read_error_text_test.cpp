// The workbook layer's errors carry fields, not sentences; describe_read_error makes the
// sentence the user reads from them. Each case is a workbook damaged in one way (or a row
// the writer refuses): the fault and the fields it must carry, and the whole sentence.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "merge/merge_texts.h"
#include "support/temp_folder.h"
#include "xlsx/reader.h"
#include "xlsx/writer.h"
#include "zip/crafted_zip.h"

namespace tabulor::merge {
namespace {

using tabulor::testing::TempFolder;
using tabulor::testing::write_file;
using xlsx::Error;
using zip::testing::craft_zip;
using zip::testing::CraftedMember;
using F = Error::Fault;

// Sends the reader from the package root to xl/workbook.xml. The crc.xlsx case stores this same
// text under a checksum that does not match, while nobook.xlsx leaves the part out altogether.
const std::string kPackageRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";
// The r:id here must stay equal to the first Id in workbook_rels, or no case gets as far as its
// sheet. The sheet name is quoted in the sentence expected for nosheet.xlsx, so the two change
// together.
const std::string kWorkbook =
    "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"数据\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

// Relationships of the workbook part. The shared-strings entry is written on request, so a book
// without strings makes no claim to such a part and an absent one is no fault there.
std::string workbook_rels(bool with_strings) {
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/>";
  if (with_strings)
    rels +=
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/>";
  return rels + "</Relationships>";
}

// The rows go in as raw text, neither escaped nor checked, which lets a case pass broken markup
// such as `<row></rwo>` or cells with impossible references.
std::string sheet_with(const std::string& rows) {
  return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" +
         rows + "</sheetData></worksheet>";
}

// A one-sheet workbook; the parts given replace (or, as "", drop) the usual ones.
std::string book(const std::string& sheet, const std::string& strings = {}, bool drop_sheet = false,
                 bool drop_rels = false) {
  std::vector<CraftedMember> members = {{"_rels/.rels", kPackageRels}, {"xl/workbook.xml", kWorkbook}};
  // The relationship is declared for any non-empty `strings`, including "-", which the later test
  // for adding the part leaves out. So "-" yields a workbook that names xl/sharedStrings.xml
  // without holding it, as nosst.xlsx needs.
  if (!drop_rels) members.push_back({"xl/_rels/workbook.xml.rels", workbook_rels(!strings.empty())});
  // With drop_sheet the `sheet` argument is ignored, but the workbook and its relationships still
  // name the sheet, so the fault is a missing part and not a workbook without sheets.
  if (!drop_sheet) members.push_back({"xl/worksheets/sheet1.xml", sheet});
  if (!strings.empty() && strings != "-") members.push_back({"xl/sharedStrings.xml", strings});
  return craft_zip(members);
}

// Holds exactly one string, so index 0 is the sole valid one. The unknown.xlsx case asks for 7 and
// its sentence reports a total of 1; adding strings here changes that sentence.
const std::string kOneString =
    "<?xml version=\"1.0\"?><sst "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si></sst>";
// The full name inside the package, as errors must report it. The relationship's target is
// worksheets/sheet1.xml, relative to xl/.
const std::string kSheetPart = "xl/worksheets/sheet1.xml";

std::string fixture(const char* name) {
  return tabulor::testing::read_file(std::filesystem::path(TABULOR_FIXTURES_DIR) / "xlsx" / name);
}

// Each case is written to disk, opened and read to the end. The error thrown on the way is
// compared field by field, then as the sentence built from those fields.
TEST(ReadErrorText, EachFaultOfAWorkbookReadsAsItsSentence) {
  struct Case {
    // Serves three times: as the name written to disk, as the value expected from file(), and as
    // the name quoted in the sentence.
    const char* file;
    std::string bytes;
    F fault;
    // An empty part or cell is an expectation too: the error must leave that field empty.
    // References beyond the sheet, for example, appear in the sentence while cell() stays empty.
    std::string part, cell, sentence;
  };
  const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0');
  std::string encrypted = ole;
  // Appends the name as UTF-16LE, a low byte and then a zero byte for each of its 16 characters,
  // 32 bytes in all. Keeping just the low byte works because the name is ASCII. These bytes are
  // the whole difference between locked.xlsx and old.xlsx, so they alone turn CompoundDocument
  // into PasswordProtected.
  for (char16_t ch : std::u16string_view(u"EncryptedPackage")) encrypted += {static_cast<char>(ch), '\0'};
  // Neighbouring cases differ in one detail. Index "x" is not a number, while 7 is a number with
  // no string behind it. XFE is column 24*676 + 6*26 + 5 = 16385, one past the last. The
  // utf16.xlsx bytes are a little-endian mark, "<" and a lone high surrogate D800; their lengths
  // are passed explicitly because the literals contain zero bytes, which would otherwise end them
  // early.
  const Case cases[] = {
      {"text.xlsx", std::string(300, 't'), F::NotAZip, "", "", "“text.xlsx”不是 xlsx 工作簿（不是 zip 压缩包）。"},
      {"empty.xlsx", "", F::EmptyFile, "", "", "“empty.xlsx”是空文件（0 字节），不是 xlsx 工作簿。"},
      {"old.xlsx", ole, F::CompoundDocument, "", "",
       "“old.xlsx”是 OLE 复合文档（如旧版 .xls 工作簿），不是 xlsx 工作簿。"},
      {"locked.xlsx", encrypted, F::PasswordProtected, "", "",
       "“locked.xlsx”设有打开密码（已加密），无法读取；请先在 Excel 中取消密码。"},
      {"crc.xlsx", craft_zip({{"_rels/.rels", kPackageRels, true, {}, {}, 42}}), F::Archive, "_rels/.rels", "",
       "“crc.xlsx”已损坏：部件 _rels/.rels CRC 校验失败。"},
      {"nobook.xlsx", craft_zip({{"docProps/app.xml", "<a/>"}}), F::NoWorkbookPart, "xl/workbook.xml", "",
       "“nobook.xlsx”不是有效的 xlsx 工作簿：找不到工作簿部件（xl/workbook.xml）。"},
      {"norels.xlsx", book(sheet_with(""), {}, false, true), F::MissingRelationships, "xl/_rels/workbook.xml.rels", "",
       "“norels.xlsx”已损坏：缺少部件 xl/_rels/workbook.xml.rels。"},
      {"nosheet.xlsx", book("", {}, true), F::MissingSheetPart, kSheetPart, "",
       "“nosheet.xlsx”已损坏：缺少工作表“数据”的部件 xl/worksheets/sheet1.xml。"},
      {"nosst.xlsx", book(sheet_with(""), "-"), F::MissingSharedStrings, "xl/sharedStrings.xml", "",
       "“nosst.xlsx”已损坏：缺少共享字符串部件 xl/sharedStrings.xml。"},
      {"index.xlsx", book(sheet_with("<row r=\"3\"><c r=\"C3\" t=\"s\"><v>x</v></c></row>"), kOneString),
       F::BadSharedStringIndex, kSheetPart, "C3",
       "“index.xlsx”已损坏：部件 xl/worksheets/sheet1.xml 的单元格 C3 的共享字符串序号无效。"},
      {"unknown.xlsx", book(sheet_with("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>7</v></c></row>"), kOneString),
       F::UnknownSharedString, kSheetPart, "B2",
       "“unknown.xlsx”已损坏：部件 xl/worksheets/sheet1.xml 的单元格 B2 引用了不存在的共享字符串 7（共 1 个）。"},
      {"date.xlsx", book(sheet_with("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2024-02-30</v></c></row>")), F::BadDate,
       kSheetPart, "A1",
       "“date.xlsx”已损坏：部件 xl/worksheets/sheet1.xml 的单元格 A1 的日期“2024-02-30”不是有效的日期（应为 ISO 8601 "
       "格式的本地日期时间，不带时区偏移）。"},
      // Places past XFD1048576, in plain number cells, in cells of other kinds and in rows.
      {"col.xlsx", book(sheet_with("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFE1\"><v>2</v></c></row>")),
       F::BeyondTheSheet, kSheetPart, "",
       "“col.xlsx”已损坏：部件 xl/worksheets/sheet1.xml 中的引用 XFE1 超出了工作表的范围（最大为 XFD1048576，即 16384 "
       "列、1048576 行）。"},
      {"row.xlsx", book(sheet_with("<row><c r=\"A1048577\" t=\"inlineStr\"><is><t>x</t></is></c></row>")),
       F::BeyondTheSheet, kSheetPart, "",
       "“row.xlsx”已损坏：部件 xl/worksheets/sheet1.xml 中的引用 A1048577 超出了工作表的范围（最大为 "
       "XFD1048576，即 16384 列、1048576 行）。"},
      {"letters.xlsx", book(sheet_with("<row r=\"1\"><c r=\"AAAAA1\" t=\"b\"><v>1</v></c></row>")), F::BeyondTheSheet,
       kSheetPart, "",
       "“letters.xlsx”已损坏：部件 xl/worksheets/sheet1.xml 中的引用 AAAAA1 超出了工作表的范围（最大为 "
       "XFD1048576，即 16384 列、1048576 行）。"},
      {"rownumber.xlsx", book(sheet_with("<row r=\"1048577\"><c><v>1</v></c></row>")), F::BeyondTheSheet, kSheetPart,
       "",
       "“rownumber.xlsx”已损坏：部件 xl/worksheets/sheet1.xml 中的引用 1048577:1048577 超出了工作表的范围（最大为 "
       "XFD1048576，即 16384 列、1048576 行）。"},
      {"xml.xlsx", book(sheet_with("<row></rwo>")), F::NotWellFormed, kSheetPart, "",
       "“xml.xlsx”已损坏：部件 xl/worksheets/sheet1.xml 不是格式正确的 XML（结束标签 </rwo> 与开始标签不匹配）。"},
      {"dtd.xlsx", book("<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"b\">]><worksheet/>"),
       F::DoctypeOrEntity, kSheetPart, "",
       "“dtd.xlsx”被拒绝：部件 xl/worksheets/sheet1.xml 含有 DTD 或实体声明（可能是 XML 炸弹）。"},
      {"utf16.xlsx", book(std::string("\xFF\xFE<\0", 4) + std::string("\x00\xD8", 2)), F::BadUtf16, kSheetPart, "",
       "“utf16.xlsx”已损坏：部件 xl/worksheets/sheet1.xml 的 UTF-16 编码无效。"},
      // Small files crafted to make the reader hold gigabytes or work for minutes (kept in
      // tests/fixtures/xlsx, where the fuzzer takes them as seeds). 200 MiB of empty shared
      // strings in 300 KB: 40 million offsets.
      {"toolarge-strings-bomb.xlsx", fixture("toolarge-strings-bomb.xlsx"), F::PartTooLarge, "xl/sharedStrings.xml", "",
       "“toolarge-strings-bomb.xlsx”过大或已损坏：部件 xl/sharedStrings.xml 解压后有 209715376 字节，超出可读取的上限 "
       "67108864 字节（疑似 zip 炸弹）。"},
      // 200 sheets naming one part: the part parsed 200 times.
      {"toolarge-one-part-for-200-sheets.xlsx", fixture("toolarge-one-part-for-200-sheets.xlsx"), F::SharedSheetPart,
       "xl/worksheets/sheet1.xml", "",
       "“toolarge-one-part-for-200-sheets.xlsx”已损坏：工作表“S2”与之前的工作表共用部件 "
       "xl/worksheets/sheet1.xml（可能是"
       "恶意构造的文件）。"},
      // 100 directory entries for one member: the member inflated 100 times.
      {"badzip-100-names-for-one-member.xlsx", fixture("badzip-100-names-for-one-member.xlsx"), F::Archive,
       "xl/worksheets/s0.xml", "",
       "“badzip-100-names-for-one-member.xlsx”已损坏：部件 xl/worksheets/s0.xml 与其他部件或 zip 中央目录重叠（可能是 "
       "zip "
       "炸弹）。"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(dir / c.file, c.bytes);
    try {
      const xlsx::Workbook wb = xlsx::Workbook::open(dir / c.file);
      // Opening alone is not enough to cover every case: damage inside a sheet part may come to
      // light when that sheet is read, so all of them are asked for.
      for (std::size_t i = 0; i < wb.sheets().size(); ++i) (void)wb.worksheet(i);
      // Reached when nothing was thrown. The failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.fault(), c.fault) << e.what();
      // The file was opened by its full path, yet the error must carry the bare name, which keeps
      // the temporary folder out of the sentence.
      EXPECT_EQ(e.file(), c.file);
      EXPECT_EQ(e.part(), c.part);
      EXPECT_EQ(e.cell(), c.cell);
      EXPECT_EQ(describe_read_error(e), c.sentence);
      // what() is a technical summary for logs: never the sentence itself.
      EXPECT_NE(std::string(e.what()), c.sentence);
    }
  }
}

TEST(ReadErrorText, RowsNumberedFromZeroAreStillRead) {
  // Writers that count rows from 0 (r="0", refs like A0): LibreOffice reads such files, and
  // the reader takes row 0 as the row after the one before, as the first row here.
  tabulor::testing::TempFolder dir;
  write_file(dir / "zero.xlsx", book(sheet_with("<row r=\"0\"><c r=\"A0\"><v>5</v></c><c r=\"B0\" "
                                                "t=\"inlineStr\"><is><t>x</t></is></c></row>")));
  const xlsx::Workbook wb = xlsx::Workbook::open(dir / "zero.xlsx");
  const xlsx::Worksheet sheet = wb.worksheet(0);
  // Rows and columns count from 1 here, although worksheet() counts from 0: A0 must come back as
  // (1, 1) and B0 as (1, 2).
  EXPECT_EQ(sheet.cell(1, 1), xlsx::CellValue::of_number(5));
  EXPECT_EQ(sheet.cell(1, 2), xlsx::CellValue::of_text("x"));
}

TEST(ReadErrorText, AskingForASheetThatIsNotThereOrAFolder) {
  TempFolder dir;
  write_file(dir / "one.xlsx", book(sheet_with("")));
  // A folder with a workbook's extension, so the name gives no hint and the error has to come from
  // what the path really is.
  std::filesystem::create_directory(dir / "folder.xlsx");
  // Paired by index with `sentences` below, so both lists need the same order and length.
  // worksheet(3) counts from 0, hence the "第 4 个" in its sentence.
  const std::function<void()> attempts[] = {
      [&] { (void)xlsx::Workbook::open(dir / "one.xlsx").worksheet(3); },
      [&] { (void)xlsx::Workbook::open(dir / "folder.xlsx"); },
  };
  const std::string sentences[] = {"“one.xlsx”没有第 4 个工作表（共 1 个）。", "“folder.xlsx”是文件夹，不是工作簿。"};
  for (std::size_t i = 0; i < std::size(attempts); ++i) {
    try {
      attempts[i]();
      ADD_FAILURE() << sentences[i];
    } catch (const Error& e) {
      EXPECT_EQ(describe_read_error(e), sentences[i]);
    }
  }
}

TEST(ReadErrorText, RowsTheWriterRefuse) {
  TempFolder dir;
  struct Case {
    std::vector<xlsx::CellValue> row;
    F fault;
    std::string cell, sentence;
  };
  // Both values sit one past a limit: 16385 values against 16384 columns, and 32768 characters
  // against 32767. The first refusal concerns the whole row and names no cell. In the second the
  // long text is the second value of the first row, so the error must name B1 and not the harmless
  // number in A1.
  Case cases[] = {
      {std::vector<xlsx::CellValue>(xlsx::kMaxCols + 1, xlsx::CellValue::of_number(1)), F::TooManyColumns, "",
       "无法保存“out.xlsx”：一行有 16385 个值，超出 xlsx 的列数上限 16384。"},
      {{xlsx::CellValue::of_number(1), xlsx::CellValue::of_text(std::string(32768, 'x'))},
       F::TextTooLong,
       "B1",
       "无法保存“out.xlsx”：单元格 B1 的文本超过 32767 个字符。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    // A new writer for each case makes the appended row its first, which the expected B1 depends
    // on.
    xlsx::Writer writer(dir / "out.xlsx", "Sheet1");
    try {
      writer.append_row(c.row);
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_EQ(e.fault(), c.fault);
      EXPECT_EQ(e.cell(), c.cell);
      EXPECT_EQ(describe_read_error(e), c.sentence);
      EXPECT_EQ(describe_save_error(e), c.sentence) << "a refused value keeps its own sentence";
    }
  }
}

// What the user reads when the result's writer fails: running out of memory is said as
// such, not as a file in use; a failure of the file system keeps the save sentence.
TEST(ReadErrorText, WriterFailuresReadAsTheirCause) {
  // The fault is WriteFailed in both cases and just the kind differs, so the kind must decide the
  // sentence. The errors are built by hand, with no need to exhaust memory or break a disk.
  struct Case {
    xlsx::Error::Kind kind;
    std::string_view sentence;
  } cases[] = {
      {xlsx::Error::Kind::OutOfMemory, kOutOfMemoryWhileSaving},
      {xlsx::Error::Kind::Io, kSaveFailed},
  };
  for (const Case& c : cases) {
    const Error error(c.kind, F::WriteFailed, "合并结果.xlsx");
    EXPECT_EQ(describe_save_error(error), c.sentence);
  }
}

}  // namespace
}  // namespace tabulor::merge
