// How the writer spells numbers: whole numbers in plain digits (read back as integers),
// other values in the shortest text that reads back bit for bit, exponent form only for
// very large and very small magnitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "support/run_command.h"
#include "support/temp_folder.h"
#include "xlsx/reader.h"
#include "xlsx/writer.h"

namespace tabulor::xlsx {
namespace {

namespace fs = std::filesystem;
using tabulor::testing::run_command;
using tabulor::testing::shell_quote;
using tabulor::testing::Stderr;
using tabulor::testing::TempFolder;

// Turns a double into text that two programs can compare bit for bit, without either one's decimal
// printing getting in the way.
std::string float_hex(double v) {
  // Python prints zero with a single fraction digit, where %.13a would print thirteen. The sign is
  // asked for separately because -0.0 == 0 is true.
  if (v == 0) return std::signbit(v) ? "-0x0.0p+0" : "0x0.0p+0";
  char buf[64];
  // Thirteen hex digits hold the 52 fraction bits of a double: 2.5 gives 0x1.4000000000000p+1.
  std::snprintf(buf, sizeof buf, "%.13a", v);
  return buf;  // the form of Python's float.hex()
}

// One number with what two independent readers should find: the Python script and this project's
// own reader.
struct Case {
  double value;
  std::string text;     // as written in <v>
  std::string py_type;  // what openpyxl makes of it
};

TEST(NumberText, WrittenAsExcelWritesThemAndReadBackExactly) {
  // The pairs sit on both sides of each switch in form. 1e15 and 2^53 stay in plain digits while
  // 1e16 gets an exponent; 0.0001 stays plain while 0.00001234 does not. Negative zero needs its
  // ".0", because "-0" read as an integer would lose the sign.
  const std::vector<Case> cases = {
      {100000, "100000", "int"},
      {1e15, "1000000000000000", "int"},
      {123456789012345, "123456789012345", "int"},
      {-123456789012345, "-123456789012345", "int"},
      {1e16, "1E+16", "float"},
      {9007199254740992.0, "9007199254740992", "int"},  // 2^53
      {1.5e-7, "1.5E-7", "float"},
      {0.1 + 0.2, "0.30000000000000004", "float"},
      {-0.0, "-0.0", "float"},
      {0, "0", "int"},
      {2.5, "2.5", "float"},
      {0.0001, "0.0001", "float"},
      {0.00001234, "1.234E-5", "float"},
      {1234.5678, "1234.5678", "float"},
      {44197.75, "44197.75", "float"},
      {1.7976931348623157e308, "1.7976931348623157E+308", "float"},
      {5e-324, "5E-324", "float"},
      {-2.5e20, "-2.5E+20", "float"},
      {123456789.125, "123456789.125", "float"},
  };
  TempFolder dir;
  const fs::path file = dir / "numbers.xlsx";
  {
    Writer w(file, "Sheet1");
    // One value per row, so case i ends up in cell A(i + 1).
    for (const Case& c : cases) w.append_row(std::vector<CellValue>{CellValue::of_number(c.value)});
    w.save();
  }
  const auto read =
      run_command("/usr/bin/python3 " + shell_quote(std::string_view(TABULOR_SOURCE_DIR "/tests/xlsx/number_text.py")) +
                      " " + shell_quote(file),
                  Stderr::Captured);
  ASSERT_EQ(read.exit_code, 0) << read.output;
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(read.output);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    // A useful line has four fields: the cell reference, the text in the file, the Python type and
    // the hex form. Lines of another shape are dropped here, and a cell lost that way is reported
    // by the ASSERT below.
    if (f.size() == 4) lines[f[0]] = {f[1], f[2], f[3]};
  }
  const Workbook book = Workbook::open(file);
  const Worksheet sheet = book.worksheet(0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string ref = "A" + std::to_string(i + 1);
    SCOPED_TRACE(ref + " " + c.text);
    // This has to stop the test: lines[ref] would otherwise insert an empty vector, and [0] would
    // read past its end.
    ASSERT_TRUE(lines.count(ref)) << read.output;
    EXPECT_EQ(lines[ref][0], c.text);
    EXPECT_EQ(lines[ref][1], c.py_type);
    EXPECT_EQ(lines[ref][2], float_hex(c.value));
    const CellValue back = sheet.cell(static_cast<std::uint32_t>(i + 1), 1);
    EXPECT_EQ(back.type, ValueType::Number);
    // Comparing the hex forms tells -0.0 from 0, which == on the doubles would not.
    EXPECT_EQ(float_hex(back.number), float_hex(c.value));
  }
}

// Formats and widths through the writer's held-back first rows: more rows than it holds
// back, several sheets and threads; every cell reads back with its value and format.
TEST(NumberText, FormatsSurviveTheHeldBackRowsOfEverySheet) {
  const FormatId thousands = custom_format("#,##0.00");
  const FormatId cjk_date = custom_format("yyyy\"年\"m\"月\"d\"日\"");
  // The row depends on nothing but i, so the same call gives the row to write and, later, the row
  // to expect. The columns mix two custom formats, a text without a format, the built-in format 10
  // and a time without a format of its own.
  auto row_of = [&](std::uint32_t i) {
    return std::vector<CellValue>{CellValue::of_number(i * 1000.5, thousands),
                                  CellValue::of_datetime(45351 + i % 400, DateKind::Date, cjk_date),
                                  CellValue::of_text("t" + std::to_string(i)), CellValue::of_number(i, 10),
                                  CellValue::of_datetime(0.5, DateKind::Time)};
  };
  // A sheet of 3 rows stands between two long ones, so a short sheet also has to be finished and
  // followed by another.
  const std::vector<std::uint32_t> sheet_rows = {5000, 3, 2001};
  TempFolder dir;
  const fs::path file = dir / "formats.xlsx";
  {
    WriterOptions options;
    options.threads = 3;
    Writer w(file, "S1", options);
    for (std::size_t s = 0; s < sheet_rows.size(); ++s) {
      if (s) w.add_sheet("S" + std::to_string(s + 1));
      for (std::uint32_t i = 1; i <= sheet_rows[s]; ++i) w.append_row(row_of(i));
    }
    w.save();
  }
  const Workbook book = Workbook::open(file);
  ASSERT_EQ(book.sheets().size(), sheet_rows.size());
  for (std::size_t s = 0; s < sheet_rows.size(); ++s) {
    SCOPED_TRACE("sheet " + std::to_string(s + 1));
    const Worksheet sheet = book.worksheet(s);
    EXPECT_EQ(sheet.used_range().last_row, sheet_rows[s]);
    // The callback is not told its row number. i supplies it, which works because the used range
    // starts at row 1.
    std::uint32_t i = 0;
    sheet.for_each_row(sheet.used_range(), [&](std::span<const CellValue> got) {
      ++i;
      const auto want = row_of(i);
      // A failed ASSERT leaves only the lambda, so the remaining rows are still visited.
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k], want[k]) << "row " << i << " column " << k + 1;
        // The format is checked only where the row asked for one. The time in column 5 did not,
        // yet it reads back with a format.
        if (want[k].format != kGeneralFormat) {
          EXPECT_EQ(got[k].format, want[k].format) << "row " << i << " column " << k + 1;
        }
      }
    });
    EXPECT_EQ(i, sheet_rows[s]);
  }
  // The date written without a format of its own gets one of its kind.
  EXPECT_EQ(custom_format_code(book.worksheet(0).cell(1, 5).format), "hh:mm:ss");
}

}  // namespace
}  // namespace tabulor::xlsx
