// A worksheet's XML as the writer streams it: the cells of each value type with their
// styles, the dimension, and the head with the column widths that goes before the rows.
#include "xlsx/sheet_xml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "xlsx/cell_reference.h"
#include "xlsx/shared_string_table.h"

namespace tabulor::xlsx::detail {
namespace {

struct Sheet {
  SharedStringTable strings;
  OutputStyles styles;
  SheetXml xml{styles, strings};
  std::string rows;
  void add(const std::vector<CellValue>& row) { xml.append_row(rows, SparseRow::dense(row)); }
};

TEST(SheetXml, EachValueTypeIsItsCell) {
  struct Case {
    const char* name;
    CellValue value;
    const char* cell;
  };
  const FormatId money = custom_format("0.00\"元\"");
  const std::vector<Case> cases = {
      {"whole number", CellValue::of_number(42), R"(<c r="A1"><v>42</v></c>)"},
      {"fraction", CellValue::of_number(0.1), R"(<c r="A1"><v>0.1</v></c>)"},
      {"negative zero", CellValue::of_number(-0.0), R"(<c r="A1"><v>-0.0</v></c>)"},
      {"large", CellValue::of_number(1e16), R"(<c r="A1"><v>1E+16</v></c>)"},
      {"small", CellValue::of_number(1.5e-7), R"(<c r="A1"><v>1.5E-7</v></c>)"},
      {"number with a format", CellValue::of_number(3, money), R"(<c r="A1" s="1"><v>3</v></c>)"},
      {"built-in format", CellValue::of_number(0.5, 10), R"(<c r="A1" s="1"><v>0.5</v></c>)"},
      {"infinite", CellValue::of_number(std::numeric_limits<double>::infinity()),
       R"(<c r="A1" t="e"><v>#NUM!</v></c>)"},
      {"date without a format", CellValue::of_datetime(45000, DateKind::Date), R"(<c r="A1" s="1"><v>45000</v></c>)"},
      {"true", CellValue::of_bool(true), R"(<c r="A1" t="b"><v>1</v></c>)"},
      {"false", CellValue::of_bool(false), R"(<c r="A1" t="b"><v>0</v></c>)"},
      {"text", CellValue::of_text("a<b"), R"(<c r="A1" t="s"><v>0</v></c>)"},
      {"known error", CellValue::of_error("#DIV/0!"), R"(<c r="A1" t="e"><v>#DIV/0!</v></c>)"},
      {"unknown error kept as text", CellValue::of_error("#SPILL!"), R"(<c r="A1" t="s"><v>0</v></c>)"},
  };
  for (const Case& c : cases) {
    Sheet s;
    s.add({c.value});
    EXPECT_EQ(s.rows, std::string(R"(<row r="1">)") + c.cell + "</row>") << c.name;
  }
}

TEST(SheetXml, RowsSkipEmptyCellsAndTheDimensionIsTheRangeOfTheValues) {
  Sheet s;
  EXPECT_EQ(s.xml.dimension_ref(), "A1");
  // A row without values writes no XML but still takes its number, so the next one is row 2.
  s.add({});
  s.add({CellValue::empty(), CellValue::of_number(1), CellValue::empty(), CellValue::of_text("x")});
  s.add({CellValue::empty(), CellValue::empty()});
  s.add({CellValue::empty(), CellValue::empty(), CellValue::of_text("x")});
  EXPECT_EQ(s.rows, R"(<row r="2"><c r="B2"><v>1</v></c><c r="D2" t="s"><v>0</v></c></row>)"
                    R"(<row r="4"><c r="C4" t="s"><v>0</v></c></row>)");
  // Counts the rows added, not the two that appear in the XML.
  EXPECT_EQ(s.xml.rows_written(), 4u);
  EXPECT_EQ(s.xml.dimension_ref(), "B2:D4");
  // "x" is used by D2 and C4 but stored once; both cells hold index 0.
  EXPECT_EQ(s.strings.size(), 1u);
  s.xml.reset();
  EXPECT_EQ(s.xml.rows_written(), 0u);
  EXPECT_EQ(s.xml.dimension_ref(), "A1");
}

TEST(SheetXml, ColumnNames) {
  for (const auto& [col, name] : std::vector<std::pair<std::uint32_t, std::string>>{
           {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}})
    EXPECT_EQ(column_letters(col), name) << col;
}

// Columns whose widest value, in any row, needs more than the default width get one;
// neighbours of one width share a <col>; the first sheet is the selected one; the head
// takes exactly the room it is given.
TEST(SheetXml, TheHeadHoldsTheWidthsOfEveryRowInTheRoomGiven) {
  Sheet s;
  const FormatId day = custom_format("yyyy-mm-dd");
  s.add({CellValue::of_number(1), CellValue::of_number(123456789012.0), CellValue::of_number(45000, day),
         CellValue::of_number(45000, day)});
  for (int k = 0; k < 5000; ++k) s.add({CellValue::of_number(k)});
  s.add({CellValue::of_number(1234567.891)});  // a late row widens column A
  const std::string head = s.xml.head(true, 2000);
  EXPECT_EQ(head.size(), 2000u);
  EXPECT_NE(head.find(R"(<dimension ref="A1:D5002"/>)"), std::string::npos);
  const std::string rest = R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)"
                           R"(<sheetFormatPr defaultRowHeight="15"/>)"
                           R"(<cols><col min="1" max="2" width="13" customWidth="1"/>)"
                           R"(<col min="3" max="4" width="12" customWidth="1"/></cols><sheetData>)";
  ASSERT_GE(head.size(), rest.size());
  EXPECT_EQ(head.substr(head.size() - rest.size()), rest);
  EXPECT_NE(s.xml.head(false, 2000).find(R"(<sheetView workbookViewId="0"/>)"), std::string::npos);
}

// A column measures a number only when it could be wider than the column already is; the
// widths must come out as if every number were measured: a late wider value, a style that
// changes within the column, magnitudes from tiny to huge, negatives, @ (General's digits).
TEST(SheetXml, ColumnWidthsAreTheWidestOfEveryNumberMeasured) {
  const char* const codes[] = {
      "#,##0.00",   "0.0%",     "@", "[h]:mm:ss", "0.00;[Red]-0.00;\"zero\"", "0.000000\"kilograms\"",
      "yyyy-mm-dd", "[DBNum1]0"};
  constexpr std::size_t kCodes = std::size(codes), kColumns = 6;
  std::vector<FormatId> formats;
  std::vector<FormatWidth> widths;
  for (const char* code : codes) formats.push_back(custom_format(code)), widths.emplace_back(code);
  Sheet s;
  std::vector<unsigned> expected(kColumns + 1, 0);
  std::uint64_t seed = 42;
  const auto next = [&seed] { return (seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int r = 0; r < 20000; ++r) {
    std::vector<CellValue> row;
    for (std::size_t c = 0; c < kColumns; ++c) {
      // Mostly values of two digits; now and then one of any magnitude and, in the columns
      // after the third, of another style.
      const bool rare = next() % 500 == 0;
      const double magnitude = rare ? std::pow(10.0, static_cast<double>(next() % 40) - 8) : 10.0 + next() % 90;
      const double v = (next() % 2 ? -1 : 1) * magnitude * (1 + static_cast<double>(next() % 1000) / 1000);
      const std::size_t f = c >= 3 && rare ? next() % kCodes : c;
      row.push_back(CellValue::of_number(v, formats[f]));
      expected[c + 1] = std::max(expected[c + 1], std::min(widths[f].of(v), 250u));
    }
    s.add(row);
  }
  std::vector<unsigned> got(kColumns + 1, 0);
  for (const auto& [col, chars] : s.xml.widths())
    if (col <= kColumns) got[col] = chars;
  for (std::size_t c = 1; c <= kColumns; ++c) EXPECT_EQ(got[c], expected[c]) << "column " << c << ", " << codes[c - 1];
}

// More widths than the room holds: neighbours share the wider of their widths, so no
// column comes out narrower than its values.
TEST(SheetXml, WidthsThatDoNotFitAreSharedByNeighboursNeverNarrowed) {
  Sheet s;
  std::vector<CellValue> row;
  for (int c = 0; c < 600; ++c) row.push_back(CellValue::of_number(c % 3 == 0 ? 1234567890.5 + c : 123456789.0 + c));
  s.add(row);
  const std::string head = s.xml.head(false, SheetXml::kSmallestHead);
  EXPECT_EQ(head.size(), SheetXml::kSmallestHead);
  std::vector<int> width(601, 0);
  for (std::size_t at = head.find("<col "); at != std::string::npos; at = head.find("<col ", at + 1)) {
    int first = 0, last = 0, w = 0;
    ASSERT_EQ(std::sscanf(head.c_str() + at, R"(<col min="%d" max="%d" width="%d")", &first, &last, &w), 3);
    for (int c = first; c <= last; ++c) width[c] = w;
  }
  for (int c = 1; c <= 600; ++c) EXPECT_GE(width[c], (c - 1) % 3 == 0 ? 13 : 11) << "column " << c;
}

}  // namespace
}  // namespace tabulor::xlsx::detail
