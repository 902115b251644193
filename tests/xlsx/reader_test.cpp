// The reader on small workbooks made for one fault each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "support/temp_folder.h"
#include "xlsx/error.h"
#include "xlsx/numfmt.h"
#include "xlsx/reader.h"
#include "zip_build.h"

namespace tabulor::xlsx {
namespace {

using tabulor::testing::TempFolder;
using tabulor::testing::write_file;
using testing::build_workbook;

// The namespace for the sheets, shared strings and styles that the tests write by hand.
const std::string kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Wraps rows in the smallest worksheet part. With prefix "x" it writes <x:worksheet
// xmlns:x="..."><x:sheetData>, without one the default xmlns. The prefix goes on the wrapper only:
// the tags inside data must already carry it.
std::string sheet(const std::string& data, const std::string& prefix = "") {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string decl = prefix.empty() ? "xmlns=\"" + kNs + "\"" : "xmlns:" + prefix + "=\"" + kNs + "\"";
  return "<?xml version=\"1.0\"?><" + p + "worksheet " + decl + "><" + p + "sheetData>" + data + "</" + p +
         "sheetData></" + p + "worksheet>";
}

// Puts the package on disk and returns its first sheet. Unless keep takes the workbook, it is
// destroyed on return, so the tests then go on with the worksheet alone. The file name is fixed,
// so a second call with the same folder replaces the first file. A fault in the sheet comes out of
// this call as an Error, which the refusal tests rely on.
Worksheet open_sheet(TempFolder& dir, const std::string& zip, Workbook* keep = nullptr) {
  const auto path = dir / "t.xlsx";
  write_file(path, zip);
  Workbook wb = Workbook::open(path);
  Worksheet ws = wb.worksheet(0);
  if (keep) *keep = std::move(wb);
  return ws;
}

TEST(Reader, UsedRangeCountsValuesNotFormattedEmptyCells) {
  TempFolder dir;
  // Styled empty cells out to XFD1048576 and a wrong <dimension>, values in B2:C3.
  const std::string xml = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + kNs +
                          "\"><dimension ref=\"A1:A1\"/><sheetData>"
                          "<row r=\"2\"><c r=\"A2\" s=\"1\"/><c r=\"B2\"><v>1</v></c></row>"
                          "<row r=\"3\"><c r=\"C3\" t=\"str\"><f>X</f><v>x</v></c><c r=\"D3\"><f>Y</f></c></row>"
                          "<row r=\"1048576\"><c r=\"XFD1048576\" s=\"1\"/></row></sheetData></worksheet>";
  Worksheet ws = open_sheet(dir, build_workbook(xml));
  // A Rect lists first row, last row, first column, last column. A2 and XFD1048576 have a style
  // but no value, and D3 has a formula without a result, so only B2 and C3 set the bounds.
  EXPECT_EQ(ws.used_range(), (Rect{2, 3, 2, 3}));
  EXPECT_EQ(ws.last_value_row(), 3u);
  EXPECT_EQ(ws.cell(3, 3), CellValue::of_text("x"));
  EXPECT_TRUE(ws.cell(3, 4).is_empty());  // a formula without a cached value
}

TEST(Reader, EmptySheetReportsA1) {
  TempFolder dir;
  Worksheet ws = open_sheet(dir, build_workbook(sheet("")));
  EXPECT_EQ(ws.used_range(), (Rect{1, 1, 1, 1}));
  // The used range alone cannot tell an empty sheet from one with a value in A1 only. The row
  // number 0 can.
  EXPECT_EQ(ws.last_value_row(), 0u);
}

// A cell without a reference takes the column after the one before it. In row 2 the first cell
// says C2, so the next one is D2, and the range reaches column 4. The x prefix on every tag must
// make no difference.
TEST(Reader, RowsAndCellsWithoutReferencesAndPrefixes) {
  TempFolder dir;
  Worksheet ws =
      open_sheet(dir, build_workbook(sheet("<x:row><x:c><x:v>1</x:v></x:c><x:c><x:v>2</x:v></x:c></x:row>"
                                           "<x:row><x:c r=\"C2\"><x:v>3</x:v></x:c><x:c><x:v>4</x:v></x:c></x:row>",
                                           "x")));
  EXPECT_EQ(ws.used_range(), (Rect{1, 2, 1, 4}));
  EXPECT_EQ(ws.cell(1, 2), CellValue::of_number(2));
  EXPECT_EQ(ws.cell(2, 4), CellValue::of_number(4));
}

// Cells A1 to D1 point at the four shared strings in turn, while E1 and F1 carry their text
// themselves. Rich text is joined from its runs: "ri" and "ch " give "rich ", with the space kept.
// The phonetic reading in rPh is not part of the value.
TEST(Reader, StringsSharedInlineRichPhoneticAndEscaped) {
  TempFolder dir;
  const std::string sst = "<?xml version=\"1.0\"?><sst xmlns=\"" + kNs +
                          "\"><si><t>plain</t></si>"
                          "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r>"
                          "<rPh sb=\"0\" eb=\"1\"><t>フリガナ</t></rPh></si>"
                          "<si><t>a_x000D_&#10;b_x005F_x0041_&amp;&lt;</t></si><si><t/></si></sst>";
  Worksheet ws = open_sheet(
      dir, build_workbook(sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                                "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c>"
                                "<c r=\"E1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
                                "<c r=\"F1\" t=\"inlineStr\"><is><t><![CDATA[<cd&ata>]]></t></is></c></row>"),
                          sst));
  EXPECT_EQ(ws.cell(1, 1).text, "plain");
  EXPECT_EQ(ws.cell(1, 2).text, "rich ");
  // _x000D_ stands for a carriage return and &#10; for a line feed. _x005F_ is an escaped
  // underscore, so the text after it must stay as "_x0041_" and not be decoded once more into "A".
  EXPECT_EQ(ws.cell(1, 3).text, "a\r\nb_x0041_&<");
  // An empty shared string is still a text value, not an empty cell.
  EXPECT_EQ(ws.cell(1, 4), CellValue::of_text(""));
  EXPECT_EQ(ws.cell(1, 5).text, "inline");
  EXPECT_EQ(ws.cell(1, 6).text, "<cd&ata>");
}

TEST(Reader, NumbersBooleansErrorsExactly) {
  TempFolder dir;
  Worksheet ws = open_sheet(
      dir, build_workbook(sheet("<row r=\"1\"><c r=\"A1\"><v>0.30000000000000004</v></c>"
                                "<c r=\"B1\"><v>-1.5E-300</v></c><c r=\"C1\"><v>123456789012345678</v></c>"
                                "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"b\"><v>0</v></c>"
                                "<c r=\"F1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"G1\"><v></v></c></row>")));
  EXPECT_EQ(ws.cell(1, 1).number, 0.30000000000000004);
  EXPECT_EQ(ws.cell(1, 2).number, -1.5E-300);
  // Doubles of this size are 16 apart, so neither side holds the digits exactly. The reader and
  // the compiler must round to the same neighbour.
  EXPECT_EQ(ws.cell(1, 3).number, 123456789012345678.0);
  EXPECT_EQ(ws.cell(1, 4), CellValue::of_bool(true));
  EXPECT_EQ(ws.cell(1, 5), CellValue::of_bool(false));
  // An error cell keeps the stored error text; the formula beside it is not evaluated.
  EXPECT_EQ(ws.cell(1, 6), CellValue::of_error("#DIV/0!"));
  EXPECT_TRUE(ws.cell(1, 7).is_empty());
}

TEST(Reader, DatesByStyleSystemAndIsoText) {
  TempFolder dir;
  // The s attribute of a cell counts the entries of cellXfs: s="1" is format 14, s="3" is 20 and
  // s="6" is 22. The entry in cellStyleXfs must not be counted. It would shift every index by one
  // and turn the plain number in A1 into a date.
  const std::string styles =
      "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + kNs +
      "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0&quot;d&quot;\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy\"/></numFmts>"
      "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"31\"/><xf numFmtId=\"20\"/>"
      "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>";
  // The same cells are read twice, under each of the two date systems.
  const std::string data =
      "<row r=\"1\"><c r=\"A1\"><v>44197</v></c><c r=\"B1\" s=\"1\"><v>44197</v></c>"
      "<c r=\"C1\" s=\"2\"><v>44197</v></c><c r=\"D1\" s=\"3\"><v>0.75</v></c>"
      "<c r=\"E1\" s=\"4\"><v>3</v></c><c r=\"F1\" s=\"5\"><v>1</v></c><c r=\"G1\" s=\"6\"><v>1.5</v></c>"
      "<c r=\"H1\" t=\"d\"><v>2021-01-01T12:00:00Z</v></c><c r=\"I1\" t=\"d\"><v>1900-02-28</v></c></row>";
  {
    Worksheet ws = open_sheet(dir, build_workbook(sheet(data), "", styles));
    EXPECT_EQ(ws.cell(1, 1), CellValue::of_number(44197));
    EXPECT_EQ(ws.cell(1, 2), CellValue::of_datetime(44197, DateKind::Date));
    EXPECT_EQ(ws.cell(1, 3), CellValue::of_datetime(44197, DateKind::Date));  // East Asian id, no format text
    EXPECT_EQ(ws.cell(1, 4), CellValue::of_datetime(0.75, DateKind::Time));
    EXPECT_EQ(ws.cell(1, 5), CellValue::of_number(3));  // "d" in quotes is text
    EXPECT_EQ(ws.cell(1, 6), CellValue::of_datetime(1, DateKind::Date));
    EXPECT_EQ(ws.cell(1, 7), CellValue::of_datetime(1.5, DateKind::DateTime));
    EXPECT_EQ(ws.cell(1, 8), CellValue::of_datetime(44197.5, DateKind::DateTime));
    // Serial 1 is 1900-01-01, so 28 February is 31 + 28 = 59. It is the last day before serial 60,
    // which the 1900 system gives to a 29 February that never existed.
    EXPECT_EQ(ws.cell(1, 9), CellValue::of_datetime(59, DateKind::Date));
  }
  {
    // The 1904 system: serial 0 is 1904-01-01 = 1462 in the 1900 system; plain numbers stay.
    Worksheet ws = open_sheet(dir, build_workbook(sheet(data), "", styles, "<workbookPr date1904=\"1\"/>"));
    // A number without a date style is not a date, so the shift of 1462 days must leave it alone.
    EXPECT_EQ(ws.cell(1, 1), CellValue::of_number(44197));
    EXPECT_EQ(ws.cell(1, 2), CellValue::of_datetime(44197 + 1462, DateKind::Date));
    EXPECT_EQ(ws.cell(1, 6), CellValue::of_datetime(1 + 1462, DateKind::Date));
    EXPECT_EQ(ws.cell(1, 7), CellValue::of_datetime(1.5 + 1462, DateKind::DateTime));
    // ISO text names a calendar day outright, so its serial is the same in both systems.
    EXPECT_EQ(ws.cell(1, 8), CellValue::of_datetime(44197.5, DateKind::DateTime));
    // A time of day is the same amount of time in either system: it does not move.
    EXPECT_EQ(ws.cell(1, 4), CellValue::of_datetime(0.75, DateKind::Time));
  }
}

// Letters count only where they are format codes. Those in quotes, after a backslash or in a
// colour or locale bracket do not, while [h] is elapsed hours and does. The letter m is a month in
// "mm/dd/yy" but minutes in "mm:ss", depending on its neighbours.
TEST(Reader, FormatCodeClassification) {
  struct Case {
    const char* code;
    // No value means that the format shows a plain number or text.
    std::optional<DateKind> kind;
  } cases[] = {
      {"General", std::nullopt},
      {"0.00", std::nullopt},
      {"0.00E+00", std::nullopt},
      {"#,##0\" days\"", std::nullopt},
      {"[Red]0.0", std::nullopt},
      {"@", std::nullopt},
      {"\\d0", std::nullopt},
      {"_-* #,##0_-;\\-* #,##0_-", std::nullopt},
      {"yyyy-mm-dd", DateKind::Date},
      {"d-mmm", DateKind::Date},
      {"mm/dd/yy", DateKind::Date},
      {"yyyy\"年\"m\"月\"d\"日\"", DateKind::Date},
      {"h:mm", DateKind::Time},
      {"[h]:mm:ss", DateKind::Time},
      {"mm:ss", DateKind::Time},
      {"h:mm AM/PM", DateKind::Time},
      {"[$-F400]h:mm:ss\\ AM/PM", DateKind::Time},
      {"yyyy-mm-dd hh:mm:ss", DateKind::DateTime},
      {"m/d/yy h:mm;@", DateKind::DateTime},
      {"[$-804]aaaa", DateKind::Date},
      // Every section counts: a date or time in any of them makes a date format.
      {"0.00;yyyy", DateKind::Date},
      {"[=0]?;[<4.17][hh]:mm:ss;[hh]:mm", DateKind::Time},
      {"0;[Red]-0;h:mm", DateKind::Time},
      {"[<1]hh:mm;yyyy-mm-dd", DateKind::DateTime},
      {"0.00;-0.00;\"-\";@", std::nullopt},
      {"[Red][<=100]0;[Blue][>100]0.00", std::nullopt},
      {"mm;0", DateKind::Date},  // a lone m at a section end is the month
  };
  for (const Case& c : cases) EXPECT_EQ(detail::format_date_kind(c.code), c.kind) << c.code;
}

TEST(Reader, RowsOfARectangleIncludeMissingRowsAndColumns) {
  TempFolder dir;
  Worksheet ws =
      open_sheet(dir, build_workbook(sheet("<row r=\"2\"><c r=\"B2\"><v>1</v></c><c r=\"D2\"><v>2</v></c></row>")));
  std::vector<std::vector<CellValue>> rows;
  // The callback runs once for every row of the rectangle, although the file has only row 2. Each
  // span is as wide as the rectangle: columns 2 to 4, three cells, with empty ones filling the
  // gaps. The rows are copied out to be checked after the call.
  ws.for_each_row(Rect{1, 4, 2, 4}, [&](std::span<const CellValue> r) { rows.emplace_back(r.begin(), r.end()); });
  ASSERT_EQ(rows.size(), 4u);
  // The length is asserted first because the checks below index into the rows.
  for (const auto& r : rows) ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(rows[0][0].is_empty());
  EXPECT_EQ(rows[1][0], CellValue::of_number(1));
  EXPECT_TRUE(rows[1][1].is_empty());
  EXPECT_EQ(rows[1][2], CellValue::of_number(2));
  EXPECT_TRUE(rows[3][2].is_empty());
}

// The first rows of a sheet alone, counted from the first row holding a value; the rest of
// the part is not parsed (a broken cell further down goes unnoticed).
TEST(Reader, FirstRowsOnly) {
  // Works as a tripwire: reading this row throws an Error, so a read that succeeds has stopped
  // before it.
  const std::string broken_later = "<row r=\"50\"><c r=\"A50\" t=\"s\"><v>99</v></c></row>";
  struct Case {
    std::string what;
    std::string data;
    std::uint32_t rows;
    Rect used;
    std::uint32_t last_value_row;
  };
  // In the first case row 1 has only a style, so counting starts at row 3 and two rows end at row
  // 4; F5 is left out. In the second, the missing row 3 uses up the second place, so D4 is not
  // reached. In the last, row 1 comes after row 3 in the file, and although one row is asked for,
  // the whole sheet down to row 9 is read.
  const std::vector<Case> cases = {
      {"from the first row with a value",
       "<row r=\"1\"><c r=\"A1\" s=\"1\"/></row><row r=\"3\"><c r=\"B3\"><v>1</v></c><c r=\"C3\"><v>2</v></c></row>"
       "<row r=\"4\"><c r=\"A4\"><v>3</v></c></row><row r=\"5\"><c r=\"F5\"><v>4</v></c></row>" +
           broken_later,
       2, Rect{3, 4, 1, 3}, 4},
      {"a row without values still counts",
       "<row r=\"2\"><c r=\"B2\"><v>1</v></c></row><row r=\"4\"><c r=\"D4\"><v>2</v></c></row>" + broken_later, 2,
       Rect{2, 2, 2, 2}, 2},
      {"fewer rows than asked", "<row r=\"7\"><c r=\"C7\"><v>1</v></c></row>", 3, Rect{7, 7, 3, 3}, 7},
      {"cells out of order: read whole",
       "<row r=\"3\"><c r=\"B3\"><v>3</v></c></row>"
       "<row r=\"1\"><c r=\"C1\"><v>2</v></c></row><row r=\"9\"><c r=\"A9\"><v>1</v></c></row>",
       1, Rect{1, 9, 1, 3}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const auto path = dir / "t.xlsx";
    write_file(path, build_workbook(sheet(c.data)));
    const Workbook wb = Workbook::open(path);
    const Worksheet head = wb.worksheet_head(0, c.rows);
    EXPECT_EQ(head.used_range(), c.used);
    EXPECT_EQ(head.last_value_row(), c.last_value_row);
    // The head of this same workbook has just been read without trouble, so a throw here comes
    // from reading further and not from the package.
    if (c.data.find(broken_later) != std::string::npos) {
      EXPECT_THROW(wb.worksheet(0), Error) << "the whole sheet is read by worksheet()";
      EXPECT_THROW(wb.worksheet_head(0, 0), Error) << "0 rows: the whole sheet";
    }
  }
}

// C1 is stored before A1, and row 3 comes before row 1 and appears twice. The values must still be
// found by their place, and the range must cover them all.
TEST(Reader, OutOfOrderAndDuplicateCells) {
  TempFolder dir;
  Worksheet ws =
      open_sheet(dir, build_workbook(sheet("<row r=\"3\"><c r=\"B3\"><v>3</v></c></row>"
                                           "<row r=\"1\"><c r=\"C1\"><v>2</v></c><c r=\"A1\"><v>1</v></c></row>"
                                           "<row r=\"3\"><c r=\"B3\"><v>4</v></c></row>")));
  EXPECT_EQ(ws.used_range(), (Rect{1, 3, 1, 3}));
  EXPECT_EQ(ws.cell(1, 1).number, 1);
  EXPECT_EQ(ws.cell(1, 3).number, 2);
  EXPECT_EQ(ws.cell(3, 2).number, 4);  // the later duplicate wins
}

TEST(Reader, ValuesAcrossParserBufferBoundaries) {
  // Enough XML that tags and values straddle the parser's refills.
  TempFolder dir;
  std::string data;
  for (int r = 1; r <= 30000; ++r) {
    // Both values depend on the row number, so one that is cut short, doubled or moved to another
    // row does not match.
    data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7) +
            "</v></c><c r=\"B" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>t" + std::to_string(r) +
            "</t></is></c></row>";
  }
  Worksheet ws = open_sheet(dir, build_workbook(sheet(data)));
  ASSERT_EQ(ws.used_range(), (Rect{1, 30000, 1, 2}));
  std::uint32_t r = 1;
  // Mismatches are counted, so that a fault affecting many rows gives one failure instead of
  // thousands.
  int bad = 0;
  ws.for_each_row(ws.used_range(), [&](std::span<const CellValue> row) {
    if (row[0].number != r * 7.0 || row[1].text != "t" + std::to_string(r)) ++bad;
    ++r;
  });
  EXPECT_EQ(bad, 0);
}

TEST(Reader, UsualAndUnusualCellShapesMixedAcrossBufferBoundaries) {
  // The usual shapes of cells are read straight from the buffer, the others by the
  // generic parser; both, interleaved and cut at every buffer refill, must agree.
  TempFolder dir;
  std::string data;
  const int kRows = 12000;
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    // Every third row has no number and must continue from the row before. The others carry extra
    // attributes after r, which have to be skipped.
    data += (r % 3 == 0) ? "<row>" : "<row r=\"" + n + "\" spans=\"1:6\" x14ac:dyDescent=\"0.25\">";
    data += "<c r=\"A" + n + "\" s=\"0\"><v>" + n + ".25</v></c>";
    // No reference here either: the cell belongs in column B because it follows A. The entity has
    // to be decoded in the text.
    data += "<c t=\"inlineStr\"><is><t xml:space=\"preserve\">a&amp;" + n + "</t></is></c>";
    // Formula text must not leak into the value, whether the formula is written out or is an empty
    // element pointing at a shared one. Only the stored result counts.
    data += (r % 2) ? "<c r=\"C" + n + "\" t=\"str\"><f>A1&amp;\"x\"</f><v>s" + n + "</v></c>"
                    : "<c r=\"C" + n + "\" t=\"str\"><f t=\"shared\" si=\"0\"/><v>s" + n + "</v></c>";
    data += "<c r=\"D" + n + "\"/>";
    // Every fifth row has rich inline text in E; the others have an empty <v/>, which makes an
    // empty cell.
    data += (r % 5 == 0) ? "<c r=\"E" + n + "\" t=\"inlineStr\"><is><r><t>ri</t></r><r><t>ch</t></r></is></c>"
                         : "<c r=\"E" + n + "\"><v/></c>";
    // The space before the closing bracket is legal XML and must not upset the scan.
    data += "<c r=\"F" + n + "\" t=\"b\" ><v>1</v></c></row>";
  }
  Worksheet ws = open_sheet(dir, build_workbook(sheet(data)));
  ASSERT_EQ(ws.used_range(), (Rect{1, static_cast<std::uint32_t>(kRows), 1, 6}));
  int r = 1, bad = 0;
  ws.for_each_row(ws.used_range(), [&](std::span<const CellValue> row) {
    const std::string n = std::to_string(r);
    if (row[0] != CellValue::of_number(r + 0.25)) ++bad;
    if (row[1] != CellValue::of_text("a&" + n)) ++bad;
    if (row[2] != CellValue::of_text("s" + n)) ++bad;
    if (!row[3].is_empty()) ++bad;
    if (r % 5 == 0 ? row[4] != CellValue::of_text("rich") : !row[4].is_empty()) ++bad;
    if (row[5] != CellValue::of_bool(true)) ++bad;
    ++r;
  });
  // r is raised once per callback, so ending at kRows + 1 shows that no row was left out or added.
  EXPECT_EQ(r, kRows + 1);
  EXPECT_EQ(bad, 0);
}

// The texts include forms such as ".5" and "-12.", where one side of the point has no digits,
// along with the smallest and the largest double. The cells have no references and take columns 1,
// 2, 3 and so on in the order of the list.
TEST(Reader, DecimalsReadExactlyAsTheShortestForm) {
  TempFolder dir;
  const char* texts[] = {"0.1",
                         "0.3",
                         "-2.675",
                         "12345.67",
                         "99999999999999.9",
                         ".5",
                         "-0.0",
                         "1.000000000000001",
                         "123456789.123456",
                         "0.000000000000001",
                         "5e-324",
                         "1.7976931348623157e308",
                         "-12.",
                         "7.00"};
  std::string data = "<row r=\"1\">";
  for (const char* t : texts) data += std::string("<c><v>") + t + "</v></c>";
  data += "</row>";
  Worksheet ws = open_sheet(dir, build_workbook(sheet(data)));
  std::uint32_t col = 1;
  for (const char* t : texts) {
    const CellValue v = ws.cell(1, col++);
    ASSERT_EQ(v.type, ValueType::Number) << t;
    EXPECT_EQ(v.number, std::strtod(t, nullptr)) << t;
    // Needed for "-0.0": the comparison above holds for both zeros.
    EXPECT_EQ(std::signbit(v.number), std::signbit(std::strtod(t, nullptr))) << t;
  }
}

TEST(Reader, EachCellReadsTheSameInTheQuickShapeAndTheOthers) {
  // Cells with double-quoted r, t and s and one plain <v> are read by a quicker scan than
  // those in any other shape (here: the same attributes in single quotes). Each case is
  // written both ways in neighbouring rows, far from the buffer's end; the two rows must
  // hold the same values, and decimals exactly what strtod makes of them.
  struct Case {
    std::string attrs;  // {n} stands for the row number
    std::string value;
  };
  const Case cases[] = {
      // numbers, on both sides of what is parsed by hand
      {"r=\"B{n}\"", "0"},
      {"r=\"B{n}\"", "7"},
      {"r=\"B{n}\"", "-0"},
      {"r=\"B{n}\"", "5."},
      {"r=\"B{n}\"", ".5"},
      {"r=\"B{n}\"", "-.5"},
      {"r=\"B{n}\"", "007"},
      {"r=\"B{n}\"", "0.30000000000000004"},
      {"r=\"B{n}\"", "1.7976931348623157"},
      {"r=\"B{n}\"", "0.1234567890123456789"},
      {"r=\"B{n}\"", "9007199254740992"},
      {"r=\"B{n}\"", "9007199254740993"},
      {"r=\"B{n}\"", "1234567890123456789"},
      {"r=\"B{n}\"", "12345678901234567890"},
      {"r=\"B{n}\"", "0.0000000000000000000001"},
      {"r=\"B{n}\"", "0.00000000000000000000001"},
      {"r=\"B{n}\"", "44926.66365740741"},
      {"r=\"B{n}\"", "-51858.7"},
      {"r=\"B{n}\"", "1e5"},
      {"r=\"B{n}\"", "+3"},
      {"r=\"B{n}\"", " 4 "},
      // not numbers: kept as text, or nothing
      {"r=\"B{n}\"", "-"},
      {"r=\"B{n}\"", "."},
      {"r=\"B{n}\"", "1.2.3"},
      {"r=\"B{n}\"", "12a"},
      {"r=\"B{n}\"", ""},
      {"r=\"B{n}\"", "1&amp;2"},
      // references: case, row 0, not a reference, the last column, missing (those past
      // XFD1048576 are refused: PlacesPastTheSheetAreRefusedInEveryShape)
      {"r=\"c{n}\"", "1"},
      {"r=\"C0\"", "1"},
      {"r=\"C{n}x\"", "1"},
      {"r=\"\"", "1"},
      {"r=\"XFD{n}\"", "1"},
      {"", "1"},
      // types and styles: a date style, one past the table, indexes too long to be one
      {"r=\"B{n}\" t=\"n\"", "2"},
      {"r=\"B{n}\" t=\"s\"", "1"},
      {"t=\"s\" r=\"B{n}\"", "001"},
      {"r=\"B{n}\" t=\"b\"", "1"},
      {"r=\"B{n}\" s=\"1\"", "44197.5"},
      {"s=\"01\" r=\"B{n}\"", "44197"},
      {"r=\"B{n}\" s=\"\"", "3"},
      {"r=\"B{n}\" s=\"99\"", "3"},
      {"r=\"B{n}\" s=\"4294967295\"", "3"},
      {"r=\"B{n}\" s=\"1234567890\"", "3"},
      {"r=\"B{n}\" s=\"1\" t=\"s\"", "0"},
  };
  // Style 0 shows a date, so that a style index read wrongly as 0, or 0 read as another,
  // shows.
  const std::string styles = "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + kNs +
                             "\"><cellXfs><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>";
  const std::string sst =
      "<?xml version=\"1.0\"?><sst xmlns=\"" + kNs + "\"><si><t>zero</t></si><si><t>one</t></si></sst>";
  // Replaces each {n} until none is left. This ends because the digits put in never contain the
  // marker.
  const auto with_row = [](std::string text, std::uint32_t n) {
    for (std::size_t at; (at = text.find("{n}")) != std::string::npos;) text.replace(at, 3, std::to_string(n));
    return text;
  };
  std::string data;
  std::uint32_t n = 0;
  for (const Case& c : cases) {
    for (const char quote : {'"', '\''}) {
      ++n;
      std::string attrs = with_row(c.attrs, n);
      // In attrs a double quote is only ever a delimiter, so swapping them all changes the shape
      // and not the meaning.
      for (char& ch : attrs) ch = ch == '"' ? quote : ch;
      // Column A holds the row number in the usual shape, and the case follows it. With no
      // attributes at all the cell is a bare <c>, which lands in column B by its position.
      data += "<row r=\"" + std::to_string(n) + "\"><c r=\"A" + std::to_string(n) + "\"><v>" + std::to_string(n) +
              "</v></c><c" + (attrs.empty() ? "" : " " + attrs) + "><v>" + c.value + "</v></c></row>";
    }
  }
  // These rows provide the distance to the buffer's end. Without them the last cases might not go
  // through the quick scan.
  for (int k = 0; k < 50; ++k) data += "<row><c><v>0</v></c></row>";
  TempFolder dir;
  Worksheet ws = open_sheet(dir, build_workbook(sheet(data), sst, styles));
  // 16384 is column XFD. Comparing rows over their full width also shows a value that landed in
  // the wrong column, and takes in the case written at XFD.
  const std::uint32_t last_col = 16384;
  for (std::uint32_t i = 0; i < n / 2; ++i) {
    const Case& c = cases[i];
    // Each case made two rows, so case i is at 2i + 1 in double quotes and at 2i + 2 in single
    // quotes.
    const std::uint32_t quick = 2 * i + 1, other = 2 * i + 2;
    std::vector<CellValue> a, b;
    ws.for_each_row(Rect{quick, quick, 1, last_col},
                    [&](std::span<const CellValue> row) { a.assign(row.begin(), row.end()); });
    ws.for_each_row(Rect{other, other, 1, last_col},
                    [&](std::span<const CellValue> row) { b.assign(row.begin(), row.end()); });
    b[0] = a[0];  // the row's own number
    EXPECT_EQ(a, b) << c.attrs << " " << c.value;
    // Two shapes could agree and both be wrong, so plain numbers are also held against strtod. The
    // type is DateTime because a cell without s takes style 0, which is a date here.
    if (c.attrs == "r=\"B{n}\"" && !c.value.empty()) {
      char* end = nullptr;
      const double d = std::strtod(c.value.c_str(), &end);
      // strtod must have used the whole text, which leaves out "12a" and "1.2.3". Texts with a
      // space, an exponent or a plus sign are checked only for reading the same in both shapes.
      if (*end == '\0' && c.value.find_first_of(" e+") == std::string::npos) {
        ASSERT_EQ(a[1].type, ValueType::DateTime) << c.value;
        EXPECT_EQ(a[1].number, d) << c.value;
        EXPECT_EQ(std::signbit(a[1].number), std::signbit(d)) << c.value;
      }
    }
  }
  EXPECT_EQ(ws.cell(1, 2), CellValue::of_datetime(0, DateKind::Date));
  // Finds a case by its text and returns its double-quoted row, so cases can be added or moved
  // freely. 0 means not found, as rows count from 1.
  const auto row_of = [&](const std::string& attrs, const std::string& value) {
    for (std::uint32_t i = 0; i < n / 2; ++i)
      if (cases[i].attrs == attrs && cases[i].value == value) return 2 * i + 1;
    return 0u;
  };
  EXPECT_EQ(ws.cell(row_of("r=\"B{n}\" t=\"s\"", "1"), 2), CellValue::of_text("one"));
  EXPECT_EQ(ws.cell(row_of("r=\"B{n}\" s=\"1\"", "44197.5"), 2), CellValue::of_datetime(44197.5, DateKind::DateTime));
  // A style index past the table falls back to a plain number, and not to style 0, which would
  // give a date.
  EXPECT_EQ(ws.cell(row_of("r=\"B{n}\" s=\"99\"", "3"), 2), CellValue::of_number(3));
}

TEST(Reader, SharedStringIndexesThatAreNoneAreRefusedInEveryShape) {
  // The quick scan of the usual cell leaves what is no index to the checks of the others.
  const std::string sst =
      "<?xml version=\"1.0\"?><sst xmlns=\"" + kNs + "\"><si><t>zero</t></si><si><t>one</t></si></sst>";
  struct Case {
    std::string value;
    Error::Fault fault;
  };
  // With two strings in the table, "2" is a proper index that is one too high, hence its own
  // fault. The last value is 2^64: if it wrapped around in 64 bits it would become 0 and quietly
  // read as "zero".
  const Case cases[] = {{"1.0", Error::Fault::BadSharedStringIndex},
                        {"-1", Error::Fault::BadSharedStringIndex},
                        {"1x", Error::Fault::BadSharedStringIndex},
                        {"2", Error::Fault::UnknownSharedString},
                        {"18446744073709551616", Error::Fault::BadSharedStringIndex}};
  for (const Case& c : cases) {
    for (const char* quote : {"\"", "'"}) {
      SCOPED_TRACE(c.value + " in " + quote);
      std::string data = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=" + std::string(quote) + "B1" + quote +
                         " t=\"s\"><v>" + c.value + "</v></c></row>";
      for (int k = 0; k < 50; ++k) data += "<row><c><v>0</v></c></row>";
      TempFolder dir;
      // The exception is caught by hand because its fault and cell are checked too. If nothing is
      // thrown, ADD_FAILURE reports it.
      try {
        open_sheet(dir, build_workbook(sheet(data), sst));
        ADD_FAILURE() << "read";
      } catch (const Error& e) {
        EXPECT_EQ(e.fault(), c.fault) << e.what();
        // A1 holds a good index, so the error has to name the cell that is really at fault.
        EXPECT_EQ(e.cell(), "B1") << e.what();
      }
    }
  }
}

TEST(Reader, PlacesPastTheSheetAreRefusedInEveryShape) {
  // Too many letters or digits, past the last column or row: in the quick shape (double
  // quotes, one plain <v>), in single quotes and in a cell of another kind.
  const char* const refs[] = {"ABCDE1", "C99999999", "C1048577", "XFE1", "A123456789012"};
  // XFE1 and C1048577 are one past the last column and the last row. The number in A123456789012
  // does not fit in 32 bits, so it must not wrap round to a row that exists.
  for (const char* ref : refs) {
    for (const char* shape :
         {"<c r=\"{r}\"><v>1</v></c>", "<c r='{r}'><v>1</v></c>", "<c r=\"{r}\" t=\"b\"><v>1</v></c>"}) {
      std::string cell = shape;
      cell.replace(cell.find("{r}"), 3, ref);
      SCOPED_TRACE(cell);
      std::string data = "<row r=\"1\"><c r=\"A1\"><v>0</v></c>" + cell + "</row>";
      for (int k = 0; k < 50; ++k) data += "<row><c><v>0</v></c></row>";
      TempFolder dir;
      try {
        open_sheet(dir, build_workbook(sheet(data)));
        ADD_FAILURE() << "read";
      } catch (const Error& e) {
        EXPECT_EQ(e.fault(), Error::Fault::BeyondTheSheet) << e.what();
        // The detail repeats the reference as it was written in the file.
        EXPECT_EQ(e.detail(), ref) << e.what();
      }
    }
  }
}

TEST(Reader, SheetKindsAndLookup) {
  TempFolder dir;
  Workbook wb = Workbook::open(std::filesystem::path(TABULOR_SHARED_DIR) / "corpus/xlsx/calamine__any_sheets.xlsx");
  ASSERT_EQ(wb.sheets().size(), 4u);
  EXPECT_EQ(wb.worksheet_indices().size(), 3u);
  std::size_t charts = 0;
  // The comparison adds 1 for a chart sheet and 0 for any other. With three worksheets this
  // accounts for all four sheets.
  for (const auto& s : wb.sheets()) charts += s.kind == SheetKind::Chartsheet;
  EXPECT_EQ(charts, 1u);
  // Looking up each sheet's name must lead back to its own index, counted over sheets of every
  // kind.
  for (std::size_t i = 0; i < wb.sheets().size(); ++i) EXPECT_EQ(wb.find_sheet(wb.sheets()[i].name), i);
  EXPECT_FALSE(wb.find_sheet("no such sheet"));
  EXPECT_THROW(wb.worksheet(99), Error);
}

// Letters count in base 26 without a zero: "az" is 1 * 26 + 26 = 52, and XFD is 24 * 676 + 6 * 26
// + 4 = 16384, the last column. XFE would be 16385, so it gives no number.
TEST(Reader, ColumnLetters) {
  EXPECT_EQ(column_number("A"), 1u);
  EXPECT_EQ(column_number("az"), 52u);
  EXPECT_EQ(column_number("XFD"), 16384u);
  EXPECT_FALSE(column_number("XFE"));
  EXPECT_FALSE(column_number("AAAA"));
  EXPECT_FALSE(column_number(""));
  EXPECT_FALSE(column_number("A1"));
  // The round trip is tried where the number of letters changes: 26 is Z and 27 AA, 702 is ZZ and
  // 703 AAA.
  for (std::uint32_t c : {1u, 26u, 27u, 702u, 703u, 16384u}) EXPECT_EQ(column_number(column_letters(c)), c);
}

}  // namespace
}  // namespace tabulor::xlsx
