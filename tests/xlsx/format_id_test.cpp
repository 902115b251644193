// The number format a cell brings from its style: built-in ids as they are (also when the
// workbook spells out their standard code), other codes spelt out in the workbook (a
// built-in id's given a code of its own included) by their text (the same id for the same text in any workbook),
// nothing for texts, undefined ids and codes Excel would refuse.
#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "xlsx/reader.h"
#include "zip_build.h"

namespace tabulor::xlsx {
namespace {

using tabulor::testing::TempFolder;
using tabulor::testing::write_file;

const std::string kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

TEST(FormatId, CellsCarryTheFormatOfTheirStyle) {
  const std::string long_code(300, '0');
  const std::string styles =
      "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + kNs +
      "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.000&quot;kg&quot;\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/>"
      "<numFmt numFmtId=\"7\" formatCode=\"&quot;$&quot;#,##0.00\"/>"
      "<numFmt numFmtId=\"14\" formatCode=\"m/d/yyyy\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"\"/>"
      "<numFmt numFmtId=\"167\" formatCode=\"" +
      long_code +
      "\"/>"
      "<numFmt numFmtId=\"168\" formatCode=\"GENERAL\"/>"
      "<numFmt numFmtId=\"15\" formatCode=\"D-MMM-YY\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"3\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
      "<xf numFmtId=\"7\"/><xf numFmtId=\"14\"/><xf numFmtId=\"200\"/><xf numFmtId=\"166\"/>"
      "<xf numFmtId=\"167\"/><xf numFmtId=\"168\"/><xf numFmtId=\"15\"/></cellXfs></styleSheet>";
  std::string cells;
  for (int s = 0; s <= 10; ++s)
    cells +=
        "<c r=\"" + std::string(1, static_cast<char>('A' + s)) + "1\" s=\"" + std::to_string(s) + "\"><v>1.5</v></c>";
  cells += "<c r=\"L1\" s=\"2\" t=\"inlineStr\"><is><t>text</t></is></c>";
  const std::string sheet = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + kNs + "\"><sheetData><row r=\"1\">" + cells +
                            "</row></sheetData></worksheet>";
  TempFolder dir;
  write_file(dir / "f.xlsx", testing::build_workbook(sheet, "", styles));
  const Worksheet ws = Workbook::open(dir / "f.xlsx").worksheet(0);
  struct Expect {
    std::uint32_t col;
    FormatId format;
    ValueType type;
  };
  const std::vector<Expect> expected = {
      {1, kGeneralFormat, ValueType::Number},
      {2, 3, ValueType::Number},
      {3, custom_format("0.000\"kg\""), ValueType::Number},
      {4, custom_format("[h]:mm"), ValueType::DateTime},
      {5, custom_format("\"$\"#,##0.00"), ValueType::Number},  // a locale-dependent id, spelt out
      {6, custom_format("m/d/yyyy"), ValueType::DateTime},     // a standard id given a code of its own
      {7, kGeneralFormat, ValueType::Number},                  // an id without a code
      {8, kGeneralFormat, ValueType::Number},                  // an empty code
      {9, kGeneralFormat, ValueType::Number},                  // longer than Excel takes
      {10, kGeneralFormat, ValueType::Number},                 // a code that says General
      {11, 15, ValueType::DateTime},                           // a standard id with its standard code
      {12, kGeneralFormat, ValueType::Text},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE("column " + std::to_string(e.col));
    const CellValue v = ws.cell(1, e.col);
    EXPECT_EQ(v.type, e.type);
    EXPECT_EQ(v.format, e.format);
  }
  EXPECT_GE(custom_format("0.000\"kg\""), kFirstCustomFormat);
  EXPECT_EQ(custom_format_code(custom_format("[h]:mm")), "[h]:mm");
}

}  // namespace
}  // namespace tabulor::xlsx
