// Workbooks in the 1904 date system, made by openpyxl: a value shown as a date moves to
// the 1900 count, a time of day or an elapsed duration keeps its amount of time, and a
// format that shows a date or time in any section counts as one.
#include <gtest/gtest.h>

#include "support/run_command.h"
#include "support/temp_folder.h"
#include "xlsx/reader.h"

namespace tabulor::xlsx {
namespace {

namespace fs = std::filesystem;
using tabulor::testing::run_command;
using tabulor::testing::shell_quote;
using tabulor::testing::Stderr;
using tabulor::testing::TempFolder;
using tabulor::testing::write_file;

fs::path make_book(const TempFolder& dir, const std::string& name, const std::string& cells_json, bool system1904) {
  const fs::path json = dir / (name + ".json");
  const fs::path book = dir / name;
  write_file(json, cells_json);
  const auto made = run_command(
      "/usr/bin/python3 " + shell_quote(std::string_view(TABULOR_SOURCE_DIR "/tests/xlsx/formatted_book.py")) +
          " make " + shell_quote(book) + " " + shell_quote(json) + (system1904 ? " --1904" : ""),
      Stderr::Captured);
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return book;
}

TEST(DateSystem, OnlyValuesShownAsDatesMoveIn1904Workbooks) {
  const std::string cells = R"([
    [{"date": "2024-01-31"}, "yyyy-mm-dd"],
    [{"date": "2024-01-31T18:00:00"}, "yyyy-mm-dd hh:mm"],
    [0.25, "hh:mm"],
    [1.5, "[h]:mm:ss"],
    [2.5, "[=0]?;[<4.17][hh]:mm:ss;[hh]:mm"],
    [0.5, "mm:ss.000"],
    [45000, "0.00"],
    [100, "0;-0;yyyy"]
  ])";
  struct Expect {
    std::uint32_t row;
    CellValue value;
  };
  const std::vector<Expect> expected = {
      {1, CellValue::of_datetime(45322, DateKind::Date)},
      {2, CellValue::of_datetime(45322.75, DateKind::DateTime)},
      {3, CellValue::of_datetime(0.25, DateKind::Time)},
      {4, CellValue::of_datetime(1.5, DateKind::Time)},
      {5, CellValue::of_datetime(2.5, DateKind::Time)},
      {6, CellValue::of_datetime(0.5, DateKind::Time)},
      {7, CellValue::of_number(45000)},
  };
  TempFolder dir;
  for (const bool system1904 : {false, true}) {
    SCOPED_TRACE(system1904 ? "1904" : "1900");
    const fs::path book = make_book(dir, system1904 ? "mac.xlsx" : "win.xlsx", cells, system1904);
    const Worksheet ws = Workbook::open(book).worksheet(0);
    for (const Expect& e : expected) EXPECT_EQ(ws.cell(e.row, 1), e.value) << "row " << e.row;
    // A date in its zero section only: still a date format, so the value moves.
    const CellValue last = ws.cell(8, 1);
    EXPECT_EQ(last.type, ValueType::DateTime);
    EXPECT_EQ(last.number, system1904 ? 100 + 1462 : 100);
  }
}

}  // namespace
}  // namespace tabulor::xlsx
