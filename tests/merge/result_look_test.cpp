// How the merged result reads, at any size, as openpyxl reads it back: column widths that
// fit the widest value of every row (also rows far down, and columns that only a later
// workbook brings), the header rows at the top of every continuation sheet, and no more
// custom number formats than Excel takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "merge_folder_fixture.h"
#include "merge_test_support.h"
#include "platform/paths.h"

namespace tabulor::merge {
namespace {

using Lines = std::vector<std::string>;

class ResultLookTest : public MergeFolderTest {
 protected:
  // The widths openpyxl reads, by sheet and column number.
  std::map<std::string, std::map<int, double>> widths() const {
    std::map<std::string, std::map<int, double>> by_sheet;
    std::string sheet;
    for (const std::string& line :
         testing::lines_of(testing::run_book_tool("look " + testing::shell_quote(result_file())))) {
      int col = 0;
      double width = 0;
      if (line.rfind("#sheet ", 0) == 0) {
        sheet = line.substr(7);
        by_sheet[sheet];
      } else if (std::sscanf(line.c_str(), "width %d %lf", &col, &width) == 2) {
        by_sheet[sheet][col] = width;
      }
    }
    return by_sheet;
  }
  int custom_formats() const {
    int n = -1;
    const Lines look = testing::lines_of(testing::run_book_tool("look " + testing::shell_quote(result_file())));
    if (!look.empty()) std::sscanf(look[0].c_str(), "formats %d", &n);
    return n;
  }
};

// A date and a formatted amount far below the rows where the widths used to be taken, and
// a column only the second workbook has (aligned by header names): each column is as
// wide as its widest value, whether one thread writes the rows or several format them.
TEST_F(ResultLookTest, WidthsFitValuesFarDownAndColumnsOfLaterWorkbooks) {
  std::string plain_rows;
  for (int k = 1; k <= 2499; ++k)
    plain_rows += (k > 1 ? "," : "") + std::string("[") + std::to_string(k) + "," + std::to_string(k) + "]";
  books(
      R"({"a.xlsx": [{"title": "S", "rows": [["时间", "金额"], )" + plain_rows +
      R"(]}], "b.xlsx": [{"title": "S", "rows": [["时间", "金额", "余额"], [{"date": "2024-03-01T08:30:00"}, 1234567.89, 7654321.5]],
          "formats": ["yyyy-mm-dd hh:mm:ss", "#,##0.00", "#,##0.00"]}]})");
  header(1);
  struct Case {
    const char* name;
    bool aligned;
    unsigned workers;
  };
  for (const Case& c : {Case{"stacked, one thread", false, 1}, Case{"stacked, four threads", false, 4},
                        Case{"aligned, one thread", true, 1}, Case{"aligned, four threads", true, 4}}) {
    SCOPED_TRACE(c.name);
    form_.align_by_header = c.aligned;
    EngineSettings settings;
    settings.workers = c.workers;
    ASSERT_EQ(merge(settings).status, MergeStatus::Done);
    const auto sheet = widths()["数据合并结果"];
    // "2024-03-01 08:30:00" is 19 digits wide, "1,234,567.89" and "7,654,321.50" 12.
    EXPECT_GE(sheet.count(1) ? sheet.at(1) : 0, 19);
    EXPECT_GE(sheet.count(2) ? sheet.at(2) : 0, 12);
    if (c.aligned) {
      EXPECT_GE(sheet.count(3) ? sheet.at(3) : 0, 12);
    }
  }
}

// Every sheet the rows continue on begins with the result's header rows, stacked or
// aligned by header names, so that a reader (or a filter) takes the same column names there.
TEST_F(ResultLookTest, ContinuationSheetsBeginWithTheHeaderRows) {
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [["编号", "名称"], ["单位", "个"], [1, "x"], [2, "y"], [3, "z"]]}],
    "b.xlsx": [{"title": "S", "rows": [["编号", "名称"], ["单位", "个"], [4, "w"], [5, "v"]]}]
  })");
  header(2);
  struct Case {
    const char* layout;
    bool aligned;
    Lines rows;
  };
  const std::string h1 = R"(["编号","名称"])", h2 = R"(["单位","个"])";
  const Case cases[] = {
      {"stacked",
       false,
       {"#sheet 数据合并结果", h1, h2, R"([1,"x"])", R"([2,"y"])", "#sheet 数据合并结果2", h1, h2, R"([3,"z"])",
        R"([4,"w"])", "#sheet 数据合并结果3", h1, h2, R"([5,"v"])"}},
      {"stacked",
       true,
       {"#sheet 数据合并结果", h1, h2, R"([1,"x"])", R"([2,"y"])", "#sheet 数据合并结果2", h1, h2, R"([3,"z"])",
        R"([4,"w"])", "#sheet 数据合并结果3", h1, h2, R"([5,"v"])"}},
      // Side by side, the first rows hold the later blocks' first data rows beside the
      // header: repeating them would show those values twice, so nothing is repeated.
      {"transverse",
       false,
       {"#sheet 数据合并结果", R"(["编号","名称",4,"w"])", R"(["单位","个",5,"v"])", R"([1,"x"])", R"([2,"y"])",
        "#sheet 数据合并结果2", R"([3,"z"])"}},
  };
  for (const unsigned workers : {1u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.layout << (c.aligned ? " aligned" : "") << ", " << workers << " workers");
      layout(c.layout);
      form_.align_by_header = c.aligned;
      EngineSettings settings;
      settings.rows_per_sheet = 4;
      settings.workers = workers;
      ASSERT_EQ(merge(settings).status, MergeStatus::Done);
      EXPECT_EQ(result(), c.rows);
    }
  }
  // Without the header option nothing is repeated.
  layout("stacked");
  form_.align_by_header = false;
  form_.has_header = false;
  EngineSettings settings;
  settings.rows_per_sheet = 8;
  ASSERT_EQ(merge(settings).status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", h1, h2, R"([1,"x"])", R"([2,"y"])", R"([3,"z"])", h1, h2,
                             R"([4,"w"])", "#sheet 数据合并结果2", R"([5,"v"])"}));
}

// Workbooks with 240 distinct custom formats between them: the result keeps 200, the
// cells of the others show in a built-in format of their kind, and the note says so.
TEST_F(ResultLookTest, CustomFormatsStopAtTwoHundredAndTheRestTakeBuiltIns) {
  std::string description = "{";
  for (int book = 0; book < 8; ++book) {
    std::string rows = "[", formats = "[";
    for (int c = 0; c < 30; ++c) {
      const int n = book * 30 + c;
      rows += (c ? "," : "") + std::string(n % 2 ? "{\"date\": \"2024-03-01\"}" : "1234.5");
      formats +=
          (c ? ",\"" : "\"") + std::string(n % 2 ? "yyyy/mm/dd\\\"第" : "#,##0.0\\\"第") + std::to_string(n) + "\\\"\"";
    }
    description += (book ? "," : "") + std::string("\"b") + std::to_string(book) +
                   ".xlsx\": [{\"title\": \"S\", \"rows\": [" + rows + "]], \"formats\": " + formats + "]}]";
  }
  books(description + "}");
  for (const unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    EngineSettings settings;
    settings.workers = workers;
    ASSERT_EQ(merge(settings).status, MergeStatus::Done);
    EXPECT_EQ(custom_formats(), 200);
    ASSERT_EQ(window().status_notes().size(), 1u);
    EXPECT_NE(window().status_notes()[0].find("自定义数字格式超过 200 种"), std::string::npos)
        << window().status_notes()[0];
    // The values stay; the last workbook's rows show as 1,234.5 and a plain date.
    const Lines rows = result();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[8].substr(0, 20), R"([1234.5,{"date":"202)");
  }
  // Few formats: no note about them.
  for (int book = 1; book < 8; ++book) std::filesystem::remove(src_ / ("b" + std::to_string(book) + ".xlsx"));
  ASSERT_EQ(merge().status, MergeStatus::Done);
  EXPECT_EQ(custom_formats(), 30);
  EXPECT_EQ(window().status_notes()[0].find("自定义数字格式"), std::string::npos);
}

}  // namespace
}  // namespace tabulor::merge
