// Merges lined up by header names, on workbooks written by openpyxl and read back by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "jobs/job_window.h"
#include "merge/merge_engine.h"
#include "merge/merge_request.h"
#include "merge_folder_fixture.h"
#include "merge_test_support.h"
#include "platform/paths.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWindow;
using testing::ShownMessage;
using Lines = std::vector<std::string>;

class AlignedMergeTest : public MergeFolderTest {
 protected:
  void SetUp() override {
    MergeFolderTest::SetUp();
    form_.has_header = true;
    form_.align_by_header = true;
  }
};

// Monthly reports whose columns moved, and their relatives, one folder of workbooks each. Workbooks are merged
// in natural name order (1 before 2).
TEST_F(AlignedMergeTest, RowsGoUnderTheirColumnNames) {
  struct Case {
    std::string what;
    std::string books;
    int header_rows;
    bool name_columns;
    Lines rows;
    std::size_t columns;
  };
  const std::vector<Case> cases = {
      {"reordered columns and an extra one",
       R"({"1月.xlsx": [{"title": "S", "rows": [["门店", "日期", "销售额"], ["东店", {"date": "2024-01-05"}, 100]]}],
           "2月.xlsx": [{"title": "S", "rows": [["日期", "门店", "销售额", "备注"], [{"date": "2024-02-01"}, "西店", 200, "促销"]]}]})",
       1,
       false,
       {R"(["门店","日期","销售额","备注"])", R"(["东店",{"date":"2024-01-05T00:00:00"},100])",
        R"(["西店",{"date":"2024-02-01T00:00:00"},200,"促销"])"},
       4},
      {"a missing column stays empty, and the name columns come after every named one",
       R"({"a.xlsx": [{"title": "S1", "rows": [["id", "名称", "数量"], [1, "x", 5]]}],
           "b.xlsx": [{"title": "S2", "rows": [["数量", "id"], [7, 2]]}],
           "c.xlsx": [{"title": "S3", "rows": [["id", "新列"], [3, "n"]]}]})",
       1,
       true,
       {R"(["id","名称","数量","新列","a.xlsx","S1"])", R"([1,"x",5,null,"a.xlsx","S1"])",
        R"([2,null,7,null,"b.xlsx","S2"])", R"([3,null,null,"n","c.xlsx","S3"])"},
       4},
      {"a repeated name by its occurrence",
       R"({"a.xlsx": [{"title": "S", "rows": [["备注", "金额", "备注"], ["a1", 1, "a2"]]}],
           "b.xlsx": [{"title": "S", "rows": [["金额", "备注", "备注", "备注"], [2, "b1", "b2", "b3"]]}]})",
       1,
       false,
       {R"(["备注","金额","备注","备注"])", R"(["a1",1,"a2"])", R"(["b1",2,"b2","b3"])"},
       4},
      {"a two-row header",
       R"({"a.xlsx": [{"title": "S", "rows": [["2024", null, "合计"], ["一季度", "二季度", null], [1, 2, 3]]}],
           "b.xlsx": [{"title": "S", "rows": [[null, "合计", "2024"], ["二季度", null, "一季度"], [20, 30, 10]]}]})",
       2,
       false,
       {R"(["2024",null,"合计"])", R"(["一季度","二季度"])", "[1,2,3]", "[10,20,30]"},
       3},
      {"white space around names and empty headers named by their column letter",
       R"({"a.xlsx": [{"title": "S", "rows": [[" 门店", null, "金额 "], ["东", "x", 1]]}],
           "b.xlsx": [{"title": "S", "rows": [["金额", "门店", null], [2, "西", "y"]]}]})",
       1,
       false,
       // b's empty header is column C, a new name; a's B stays B. Neither is counted: the
       // result header names two columns.
       {R"([" 门店",null,"金额 "])", R"(["东","x",1])", R"(["西",null,2,"y"])"},
       2},
      {"an empty header cell never meets a heading that reads like its column letter",
       R"({"a.xlsx": [{"title": "S", "rows": [["A", "B", null], [1, 2, 3]]}],
           "b.xlsx": [{"title": "S", "rows": [["C", "A", "B"], [6, 4, 5]]}]})",
       1,
       false,
       {R"(["A","B",null,"C"])", "[1,2,3]", "[4,5,null,6]"},
       3},
      {"merged upper header cells name every column they cover",
       R"({"a.xlsx": [{"title": "S", "merged": ["A1:B1", "C1:D1"],
                       "rows": [["2023", null, "2024", null], ["Q1", "Q2", "Q1", "Q2"], [1, 2, 3, 4]]}],
           "b.xlsx": [{"title": "S", "merged": ["A1:B1", "C1:D1"],
                       "rows": [["2024", null, "2023", null], ["Q1", "Q2", "Q1", "Q2"], [7, 8, 5, 6]]}]})",
       2,
       false,
       {R"(["2023","2023","2024","2024"])", R"(["Q1","Q2","Q1","Q2"])", "[1,2,3,4]", "[5,6,7,8]"},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(src_);
    fs::create_directories(src_);
    books(c.books);
    form_.header_rows_text = std::to_string(c.header_rows);
    form_.add_file_name_column = c.name_columns;
    form_.add_sheet_name_column = c.name_columns;
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
    Lines expected{"#sheet 数据合并结果"};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(result(), expected);
    EXPECT_EQ(outcome.columns, c.columns);
    // The result text tells the columns; nothing else is shown when every sheet shares a name.
    EXPECT_EQ(window_->status(), result_text(outcome.merged, outcome.seconds) + aligned_columns_text(c.columns));
    EXPECT_TRUE(window_->messages().empty());
  }
}

TEST_F(AlignedMergeTest, SheetSharingNoNameIsMergedAndTold) {
  books(R"({
    "a.xlsx": [{"title": "销售", "rows": [["门店", "销售额"], ["东", 1]]},
               {"title": "员工", "rows": [["姓名", "工号"], ["张三", 7]]}],
    "b.xlsx": [{"title": "Sheet1", "rows": [["销售额", "门店"], [2, "西"]]},
               {"title": "考勤", "rows": [["日期", "姓名"], [{"date": "2024-03-01"}, "李四"]]}]
  })");
  const MergeOutcome outcome = merge();
  ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
  // 考勤 shares 姓名 with 员工, merged before it: only 员工 is told.
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["门店","销售额","姓名","工号","日期"])", R"(["东",1])",
                             R"([null,null,"张三",7])", R"(["西",2])",
                             R"([null,null,"李四",null,{"date":"2024-03-01T00:00:00"}])"}));
  EXPECT_EQ(outcome.unrelated_sheets, (Lines{"a.xlsx 的工作表“员工”"}));
  const std::vector<ShownMessage> boxes = window_->messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, jobs::MessageBox::Info);
  EXPECT_EQ(boxes[0].text, std::string(kUnrelatedSheetsIntro) + "\na.xlsx 的工作表“员工”");
  EXPECT_EQ(window_->status(), result_text(2, outcome.seconds) + aligned_columns_text(5));
}

TEST(AlignedMergeText, LongListsOfUnrelatedSheetsAreCut) {
  std::vector<std::string> sheets;
  for (int k = 1; k <= 25; ++k) sheets.push_back("f" + std::to_string(k) + ".xlsx 的工作表“S”");
  const std::string text = unrelated_sheets_text(sheets);
  EXPECT_NE(text.find("f20.xlsx"), std::string::npos);
  EXPECT_EQ(text.find("f21.xlsx"), std::string::npos);
  EXPECT_NE(text.find("共25个工作表"), std::string::npos);
}

TEST_F(AlignedMergeTest, RangesNamedFromEachRectanglesOwnHeader) {
  // Two tables side by side on each sheet, each with its own header row; b's tables have
  // their columns in another order.
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [["门店", "销售额", null, "门店", "退货"], ["东", 1, null, "东", 9]]}],
    "b.xlsx": [{"title": "S", "rows": [["销售额", "门店", null, "退货", "门店"], [2, "西", null, 8, "西"]]}]
  })");
  form_.cells = CellChoice::Ranges;
  form_.range_text = "A1:B2，D1:E2";
  form_.add_file_name_column = true;
  const MergeOutcome outcome = merge();
  ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["门店","销售额","退货","a.xlsx"])", R"(["东",1,null,"a.xlsx"])",
                             R"(["东",null,9,"a.xlsx"])", R"(["西",2,null,"b.xlsx"])", R"(["西",null,8,"b.xlsx"])"}));
  EXPECT_EQ(outcome.columns, 3u);
  EXPECT_TRUE(window_->messages().empty());
}

// The columns are planned from each sheet's first rows; values beyond the header's columns,
// on either side, or a blank header row above the data, still land where whole sheets say.
TEST_F(AlignedMergeTest, ValuesBeyondTheHeadersColumns) {
  struct Case {
    std::string what;
    std::string books;
    int header_rows;
    Lines rows;
  };
  const std::vector<Case> cases = {
      {"a column without a header to the right",
       R"({"a.xlsx": [{"title": "S", "rows": [["x", "y"], [1, 2, 3]]}],
           "b.xlsx": [{"title": "S", "rows": [["y", "x"], [4, 5]]}]})",
       1,
       {R"(["x","y"])", "[1,2,3]", "[5,4]"}},
      {"a column without a header to the left, in a later workbook",
       R"({"a.xlsx": [{"title": "S", "rows": [["x", "y"], [1, 2]]}],
           "b.xlsx": [{"title": "S", "rows": [[null, "y", "x"], [7, 4, 5]]}]})",
       1,
       {R"(["x","y"])", "[1,2]", "[5,4,7]"}},
      // Header rows empty everywhere at the bottom are not repeated in the result.
      {"a blank second header row",
       R"({"a.xlsx": [{"title": "S", "rows": [["x", "y"], [null, null], [1, 2]]}],
           "b.xlsx": [{"title": "S", "rows": [["y", "x"], [], [4, 5]]}]})",
       2,
       {R"(["x","y"])", "[1,2]", "[5,4]"}},
  };
  testing::write_file(src_ / "0.xlsx", "not a workbook at all");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a.xlsx", "b.xlsx"}) fs::remove(src_ / name);
    books(c.books);
    form_.header_rows_text = std::to_string(c.header_rows);
    answers_ = {true};
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
    Lines expected{"#sheet 数据合并结果"};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(result(), expected);
    // Asked about once, however often the list is read.
    EXPECT_EQ(window_->messages().size(), 1u);
    EXPECT_EQ(outcome.skipped, 1u);
    EXPECT_EQ(outcome.merged, 2u);
  }
}

// The plan reads every workbook first: an unreadable one is asked about once, a range error
// ends the merge before anything is written, and one worker gives the same as many.
TEST_F(AlignedMergeTest, QuestionsAndFailuresOfThePlan) {
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [["x", "y"], [1, 2]]}],
    "c.xlsx": [{"title": "S", "rows": [["y", "z"], [3, 4]]}]
  })");
  testing::write_file(src_ / "b.xlsx", "not a workbook at all");
  for (const unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    EngineSettings settings;
    settings.workers = workers;
    answers_ = {true};
    const MergeOutcome outcome = merge(settings);
    ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
    EXPECT_EQ(outcome.skipped, 1u);
    EXPECT_EQ(outcome.merged, 2u);
    EXPECT_EQ(window_->messages().size(), 1u);
    EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["x","y","z"])", "[1,2]", "[null,3,4]"}));
    // Progress runs over the list twice: planning, then merging.
    const auto progress = window_->progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (std::pair<std::size_t, std::size_t>{0, 6}));
    EXPECT_EQ(progress.back(), (std::pair<std::size_t, std::size_t>{6, 6}));
  }

  answers_ = {false};
  fs::remove(save_ / platform::path_from_utf8("合并结果.xlsx"));
  EXPECT_EQ(merge().status, MergeStatus::Stopped);
  EXPECT_TRUE(save_folder().empty());

  fs::remove(src_ / "b.xlsx");
  form_.cells = CellChoice::Ranges;
  form_.range_text = "A1:B2,$A";
  const MergeOutcome outcome = merge();
  EXPECT_EQ(outcome.status, MergeStatus::RangeError);
  EXPECT_TRUE(save_folder().empty());
}

// A header count beyond every sheet's rows (the spin box goes to 9999, the command line
// further): every row is a header row, and only the rows the sheets have are kept.
TEST_F(AlignedMergeTest, HeaderCountBeyondEverySheet) {
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [["x", "y"], [1, 2]]}],
    "b.xlsx": [{"title": "S", "rows": [["y", "x"], [1, 2]]}]
  })");
  form_.header_rows_text = "100000000";
  const MergeOutcome outcome = merge();
  ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["x","y","y","x"])", "[1,2,1,2]"}));
  EXPECT_EQ(outcome.columns, 4u);
}

// Taken only where it has a meaning: with a header and the stacked layout. Elsewhere a
// ticked (disabled) option changes nothing.
TEST_F(AlignedMergeTest, IgnoredWithoutHeaderOrOutsideTheStackedLayout) {
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [["x", "y"], [1, 2]]}],
    "b.xlsx": [{"title": "S", "rows": [["y", "x"], [3, 4]]}]
  })");
  struct Case {
    std::string what;
    bool header;
    bool side_by_side;
    bool per_sheet;
    Lines rows;
  };
  const std::vector<Case> cases = {
      {"no header", false, false, false, {R"(["x","y"])", "[1,2]", R"(["y","x"])", "[3,4]"}},
      {"transverse", true, true, false, {R"(["x","y",3,4])", "[1,2]"}},
      {"per sheet", true, false, true, {R"(["x","y",1,2])", "[3,4]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form_.has_header = c.header;
    form_.side_by_side = c.side_by_side;
    form_.one_row_per_sheet = c.per_sheet;
    const auto read = read_merge_request(form_);
    ASSERT_TRUE(std::holds_alternative<MergeRequest>(read));
    EXPECT_FALSE(std::get<MergeRequest>(read).align_by_header);
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
    Lines expected{"#sheet 数据合并结果"};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(result(), expected);
    EXPECT_EQ(window_->status(), result_text(2, outcome.seconds));
  }
}

}  // namespace
}  // namespace tabulor::merge
