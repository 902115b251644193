// A sheet too large to hold is read in pieces of rows on every thread: the result must be
// the one the sheet read whole gives, whatever the thread count, and a sheet whose part
// claims a used range it does not have (or cannot be cut) must still give what it holds.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "merge_folder_fixture.h"
#include "platform/paths.h"
#include "xlsx/zip_build.h"

namespace tabulor::merge {
namespace {

const std::string kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A sheet of `rows` rows (a header, then numbers, repeated and new texts, inline texts,
// dates), its <dimension> as given ("" for the true one), rows_xml_edit applied to the rows.
std::string sheet_xml(int rows, const std::string& dimension, const std::string& inserted_after_row_2 = "") {
  std::string data;
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\">";
    if (r == 1) {
      data += "<c r=\"A1\" t=\"inlineStr\"><is><t>名称</t></is></c><c r=\"B1\" t=\"s\"><v>0</v></c>";
      data += "<c r=\"C1\" t=\"inlineStr\"><is><t>日期</t></is></c><c r=\"D1\" t=\"inlineStr\"><is><t>x</t></is></c>";
    } else {
      data += "<c r=\"A" + n + "\" t=\"inlineStr\"><is><t>item " + std::to_string(r % 97) + "</t></is></c>";
      data += "<c r=\"B" + n + "\"><v>" + std::to_string(r * 1.25) + "</v></c>";
      data += "<c r=\"C" + n + "\" s=\"1\"><v>" + std::to_string(40000 + r % 3000) + "</v></c>";
      data += "<c r=\"D" + n + "\" t=\"inlineStr\"><is><t>new " + n + "</t></is></c>";
    }
    data += "</row>";
    if (r == 2) data += inserted_after_row_2;
  }
  const std::string ref = dimension.empty() ? "A1:D" + std::to_string(rows) : dimension;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + kNs + "\"><dimension ref=\"" + ref +
         "\"/><sheetData>" + data + "</sheetData><pageMargins left=\"0.7\" right=\"0.7\"/></worksheet>";
}

const std::string kStrings = "<?xml version=\"1.0\"?><sst xmlns=\"" + kNs + "\"><si><t>金额</t></si></sst>";
const std::string kStyles = "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + kNs +
                            "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";

class StreamedSheetTest : public MergeFolderTest {
 protected:
  void book(const std::string& name, const std::string& sheet) {
    std::ofstream(src_ / name, std::ios::binary) << xlsx::testing::build_workbook(sheet, kStrings, kStyles);
  }
  // The result merged with the sheets read whole, then streamed with `workers` threads.
  void expect_same_as_whole(unsigned workers, std::uint32_t rows_per_sheet = xlsx::kMaxRows) {
    EngineSettings whole;
    whole.workers = 1;
    whole.rows_per_sheet = rows_per_sheet;
    whole.stream_sheets_from = 0;
    ASSERT_EQ(merge(whole).status, MergeStatus::Done);
    const Lines expected = result();
    EngineSettings streamed = whole;
    streamed.workers = workers;
    streamed.stream_sheets_from = 1;
    const MergeOutcome outcome = merge(streamed);
    ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
    EXPECT_EQ(result(), expected) << "workers " << workers;
    EXPECT_GT(expected.size(), 100u);
  }
};

// Pieces of rows cut, noted and formatted on several threads give the rows read whole:
// texts numbered across pieces, the formats' styles, the header dropped from later sheets,
// the name columns, and the result split over sheets with the header repeated.
TEST_F(StreamedSheetTest, StreamedRowsAreTheWholeSheetsRows) {
  book("a.xlsx", sheet_xml(6000, ""));
  book("b.xlsx", sheet_xml(3000, ""));
  form_.add_file_name_column = true;
  form_.add_sheet_name_column = true;
  header(1);
  for (const unsigned workers : {1u, 2u, 8u}) expect_same_as_whole(workers);
  expect_same_as_whole(4, 2500);
}

// A part that is not what it claims, or that the cutting cannot see through, is read
// whole: the result holds what the sheet really holds.
TEST_F(StreamedSheetTest, SheetsNotAsClaimedAreReadWhole) {
  const struct {
    const char* what;
    std::string sheet;
  } cases[] = {
      {"dimension too small", sheet_xml(5000, "A1:B10")},
      {"dimension too large", sheet_xml(5000, "A1:F9000")},
      {"dimension off by a column", sheet_xml(5000, "B1:D5000")},
      {"rows out of order", sheet_xml(5000, "", "<row r=\"4800\"><c r=\"E4800\"><v>1</v></c></row>")},
      {"a row inside a comment", sheet_xml(5000, "", "<!-- <row r=\"3\"><c r=\"A3\"><v>9</v></c></row> -->")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(src_);
    std::filesystem::create_directories(src_);
    book("a.xlsx", c.sheet);
    expect_same_as_whole(4);
    expect_same_as_whole(1);
  }
}

}  // namespace
}  // namespace tabulor::merge
