// Date cells written as ISO 8601 text (t="d"): a valid local date or time is read as its
// serial; anything else (a day the month lacks, a zone offset, a bad time) is damaged
// content of that workbook, reported with the cell, not turned into another date.
#include <gtest/gtest.h>

#include <optional>

#include "support/temp_folder.h"
#include "xlsx/reader.h"
#include "zip_build.h"

namespace tabulor::xlsx {
namespace {

using tabulor::testing::TempFolder;
using tabulor::testing::write_file;

const std::string kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string book_with_date_cell(const std::string& text) {
  return testing::build_workbook("<?xml version=\"1.0\"?><worksheet xmlns=\"" + kNs +
                                 "\"><sheetData><row r=\"7\"><c r=\"B7\" t=\"d\"><v>" + text +
                                 "</v></c></row></sheetData></worksheet>");
}

TEST(IsoDateCell, ValidTextsAreReadAndOthersAreDamagedContent) {
  struct Case {
    std::string text;
    std::optional<CellValue> value;  // nullopt: the workbook cannot be read
  };
  const std::vector<Case> cases = {
      {"2024-02-29", CellValue::of_datetime(45351, DateKind::Date)},
      {"2024-02-29T06:00:00", CellValue::of_datetime(45351.25, DateKind::DateTime)},
      {"2024-02-29T06:00:00Z", CellValue::of_datetime(45351.25, DateKind::DateTime)},
      {"2024-02-29T06:00:00.5", CellValue::of_datetime(45351.25 + 0.5 / 86400, DateKind::DateTime)},
      {"2000-02-29", CellValue::of_datetime(36585, DateKind::Date)},
      {"12:00:00", CellValue::of_datetime(0.5, DateKind::Time)},
      {"2024-02-30", std::nullopt},  // not 2024-03-01
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},  // only Excel's serial 60 has that day
      {"2024-04-31", std::nullopt},
      {"2024-02-29T06:00:00+08:00", std::nullopt},  // a time in another zone
      {"2024-02-29T06:00:00-05:00", std::nullopt},
      {"2024-02-29T24:30:00", std::nullopt},
      {"2024-02-29T06:00:60", std::nullopt},
      {"2024-02-29 trailing", std::nullopt},
      {"yesterday", std::nullopt},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto path = dir / "d.xlsx";
    write_file(path, book_with_date_cell(c.text));
    const Workbook book = Workbook::open(path);
    if (c.value) {
      const CellValue got = book.worksheet(0).cell(7, 2);
      EXPECT_EQ(got, *c.value);
      EXPECT_NEAR(got.number, c.value->number, 1e-9);
      continue;
    }
    try {
      (void)book.worksheet(0);
      ADD_FAILURE() << "read as a value";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::BadXml);
      const std::string message = e.what();
      EXPECT_NE(message.find("d.xlsx"), std::string::npos) << message;
      EXPECT_NE(message.find("B7"), std::string::npos) << message;
      EXPECT_NE(message.find(c.text.substr(0, 10)), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace tabulor::xlsx
