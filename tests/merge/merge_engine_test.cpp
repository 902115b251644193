#include "merge/merge_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "jobs/job_window.h"
#include "merge/merge_request.h"
#include "merge_folder_fixture.h"
#include "merge_test_support.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWindow;
using testing::ShownMessage;
using Lines = std::vector<std::string>;

constexpr const char* kWorkedExample = R"({
  "a.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [1, 2], [3, 4]]}],
  "b.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [5, 6], [7, 8]]}]
})";

class MergeEngineTest : public MergeFolderTest {};

TEST(MergeText, SecondsRoundedToTwoDecimalsWithAtLeastOne) {
  const std::vector<std::pair<double, std::string>> cases = {
      {2.0, "2.0"}, {0.374, "0.37"}, {12.5, "12.5"}, {0.0, "0.0"},       {0.004, "0.0"}, {0.005001, "0.01"},
      {0.1, "0.1"}, {1.999, "2.0"},  {10.0, "10.0"}, {100.25, "100.25"}, {3.10, "3.1"},  {61.06, "61.06"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(platform::format_seconds(seconds), text) << seconds;
  EXPECT_EQ(result_text(12, 0.374), " 成功合并12个xlsx文件，耗时0.37秒!");
}

TEST_F(MergeEngineTest, WorkedExampleInAllThreeLayouts) {
  books(kWorkedExample);
  struct Case {
    std::string layout;
    Lines rows;
  };
  const std::vector<Case> cases = {
      {"stacked",
       {"#sheet 数据合并结果", R"(["H1","H2","a.xlsx"])", R"([1,2,"a.xlsx"])", R"([3,4,"a.xlsx"])", R"([5,6,"b.xlsx"])",
        R"([7,8,"b.xlsx"])"}},
      {"transverse",
       {"#sheet 数据合并结果", R"(["H1","H2","a.xlsx",5,6,"b.xlsx"])", R"([1,2,"a.xlsx",7,8,"b.xlsx"])",
        R"([3,4,"a.xlsx"])"}},
      {"per-sheet",
       {"#sheet 数据合并结果", R"(["H1","H2","a.xlsx",1,2,"a.xlsx",3,4,"a.xlsx"])", R"([5,6,"b.xlsx",7,8,"b.xlsx"])"}},
  };
  header(1);
  form_.add_file_name_column = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    layout(c.layout);
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
    EXPECT_EQ(result(), c.rows);
    EXPECT_EQ(outcome.merged, 2u);
    EXPECT_TRUE(window().messages().empty());
    // The path of each workbook when its turn comes, then the result text.
    const Lines statuses = window().statuses();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], path_text("a.xlsx"));
    EXPECT_EQ(statuses[1], path_text("b.xlsx"));
    EXPECT_EQ(statuses[2], result_text(2, outcome.seconds));
    EXPECT_EQ(window().status().rfind(" 成功合并2个xlsx文件，耗时", 0), 0u);
    EXPECT_EQ(window().progress(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_TRUE(window().notices().empty());
  }
}

TEST_F(MergeEngineTest, HeaderRowsKeptOnlyFromTheFirstSheetOfTheJob) {
  books(R"({
    "a.xlsx": [{"title": "S1", "rows": [["h", "a1"], ["h", "a1"], ["a1", 1], ["a1", 2]]},
               {"title": "S2", "rows": [["h", "a2"], ["h", "a2"], ["a2", 1]]}],
    "b.xlsx": [{"title": "T1", "rows": [["h", "b1"], ["h", "b1"], ["b1", 1]]},
               {"title": "T2", "rows": [["h", "b2"], ["h", "b2"]]}]
  })");
  header(2);
  form_.add_sheet_name_column = true;
  ASSERT_EQ(merge().status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["h","a1","S1"])", R"(["h","a1","S1"])", R"(["a1",1,"S1"])",
                             R"(["a1",2,"S1"])", R"(["a2",1,"S2"])", R"(["b1",1,"T1"])"}));

  // Counted per rectangle: each rectangle of every later sheet loses its first rows.
  header(1);
  ranges("A1:B3,B1:B2");
  layout("per-sheet");
  ASSERT_EQ(merge().status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["h","a1","S1","h","a1","S1","a1",1,"S1","a1","S1","a1","S1"])",
                             R"(["h","a2","S2","a2",1,"S2","a2","S2"])", R"(["h","b1","T1","b1",1,"T1","b1","T1"])",
                             R"(["h","b2","T2",null,null,"T2","b2","T2"])"}));
}

TEST_F(MergeEngineTest, SheetChoiceByNumberAndByNameWithFallbacks) {
  books(R"({
    "five.xlsx": [{"title": "s1", "rows": [["five", 1]]}, {"title": "s2", "rows": [["five", 2]]},
                  {"title": "s3", "rows": [["five", 3]]}, {"title": "Data ", "rows": [["five", 4]]},
                  {"title": "s5", "rows": [["five", 5]]}],
    "two.xlsx": [{"title": "Data", "rows": [["two", 1]]}, {"title": "s2", "rows": [["two", 2]]}],
    "three.xlsx": [{"title": "x", "rows": [["three", 1]]}, {"title": "y", "rows": [["three", 2]]},
                   {"title": "Data ", "rows": [["three", 3]]}]
  })");
  struct Case {
    SheetChoice choice;
    std::string number;
    std::string name;
    Lines rows;
  };
  const std::vector<Case> cases = {
      {SheetChoice::Nth,
       "3",
       "",
       {R"(["five",3])", R"(["three",3])", R"(["two",1])", R"(["two",2])"}},  // two has fewer than 3
      {SheetChoice::Nth,
       "\uff15",
       "",
       {R"(["five",5])", R"(["three",1])", R"(["three",2])", R"(["three",3])", R"(["two",1])", R"(["two",2])"}},
      {SheetChoice::Nth, "0", "", {R"(["five",1])", R"(["three",1])", R"(["two",1])"}},  // 0 means 1
      // Exact name, trailing space included; a workbook without it gives every sheet.
      {SheetChoice::ByName, "1", "Data ", {R"(["five",4])", R"(["three",3])", R"(["two",1])", R"(["two",2])"}},
      {SheetChoice::ByName,
       "1",
       "data ",
       {R"(["five",1])", R"(["five",2])", R"(["five",3])", R"(["five",4])", R"(["five",5])", R"(["three",1])",
        R"(["three",2])", R"(["three",3])", R"(["two",1])", R"(["two",2])"}},
      // The number is not looked at under the all-sheets choice.
      {SheetChoice::All,
       "2",
       "Data",
       {R"(["five",1])", R"(["five",2])", R"(["five",3])", R"(["five",4])", R"(["five",5])", R"(["three",1])",
        R"(["three",2])", R"(["three",3])", R"(["two",1])", R"(["two",2])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.choice)) + " " + c.number + " [" + c.name + "]");
    form_.sheets = c.choice;
    form_.sheet_number_text = c.number;
    form_.sheet_name = c.name;
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, MergeStatus::Done);
    EXPECT_EQ(outcome.merged, 3u);
    Lines expected{"#sheet 数据合并结果"};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(result(), expected);
  }
}

TEST_F(MergeEngineTest, ChartSheetChosenByNameGivesNoRows) {
  books(R"({
    "a.xlsx": [{"title": "data", "rows": [["a", 1], ["a", 2]]}, {"title": "图表", "chart": true}],
    "b.xlsx": [{"title": "data", "rows": [["b", 1]]}]
  })");
  form_.sheets = SheetChoice::ByName;
  form_.sheet_name = "图表";
  form_.add_sheet_name_column = true;
  const MergeOutcome outcome = merge();
  ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
  EXPECT_EQ(outcome.merged, 2u);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["b",1,"data"])"}));
}

TEST_F(MergeEngineTest, RectanglesAreWhatWasTyped) {
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [[1, 2, 3], [4, 5, 6]]}],
    "b.xlsx": [{"title": "S", "rows": [[7, 8, 9]]}]
  })");
  // Rows below the last stored row come out empty; overlapping items select twice; items
  // keep their order, each rectangle whole before the next.
  ranges(" C1:C2 ，A1：B3 ");
  form_.add_file_name_column = true;
  ASSERT_EQ(merge().status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"([3,"a.xlsx"])", R"([6,"a.xlsx"])", R"([1,2,"a.xlsx"])",
                             R"([4,5,"a.xlsx"])", R"([null,null,"a.xlsx"])", R"([9,"b.xlsx"])", R"([null,"b.xlsx"])",
                             R"([7,8,"b.xlsx"])", R"([null,null,"b.xlsx"])", R"([null,null,"b.xlsx"])"}));

  // Column and row spans take the used rows and columns of each sheet.
  form_.add_file_name_column = false;
  ranges("2,B:C");
  ASSERT_EQ(merge().status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", "[4,5,6]", "[2,3]", "[5,6]", "[]", "[8,9]"}));
}

TEST_F(MergeEngineTest, TransverseFirstBlockSetsTheRowCount) {
  books(R"({
    "1.xlsx": [{"title": "S", "rows": [["a1"], ["a2"]]}],
    "2.xlsx": [{"title": "S", "rows": [["b1"]]}],
    "3.xlsx": [{"title": "S", "rows": [["c1"], ["c2"], ["c3"], ["c4"]]}]
  })");
  layout("transverse");
  ASSERT_EQ(merge().status, MergeStatus::Done);
  // b has no second row, so c's second row moves left into its column.
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["a1","b1","c1"])", R"(["a2","c2"])"}));
}

TEST_F(MergeEngineTest, EmptyFolderSavesAnEmptySheet) {
  for (const std::string which : {"stacked", "transverse", "per-sheet"}) {
    SCOPED_TRACE(which);
    layout(which);
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, MergeStatus::Done);
    EXPECT_EQ(outcome.merged, 0u);
    EXPECT_EQ(result(), Lines{"#sheet 数据合并结果"});
    EXPECT_EQ(window().status().rfind(" 成功合并0个xlsx文件，耗时", 0), 0u);
  }
}

TEST_F(MergeEngineTest, RangeErrorsEndTheJobOnTheFirstSheetWithNothingSaved) {
  books(kWorkedExample);
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"A1B2:C3", "单元格区域正确写法应如：A1:C3"},
      {"A1:C3,", "单元格区域填写不正确!"},
      {"", "单元格区域填写不正确!"},
      {"A:3", "单元格区域填写不正确!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const std::string which : {"stacked", "transverse", "per-sheet"}) {
      layout(which);
      ranges(c.text);
      EXPECT_EQ(merge().status, MergeStatus::RangeError);
      EXPECT_EQ(window().messages(), (std::vector<ShownMessage>{{jobs::MessageBox::Error, "Err Message:", c.message}}));
      EXPECT_EQ(window().statuses(), Lines{path_text("a.xlsx")});
      EXPECT_TRUE(save_folder().empty());
    }
  }
  // The range text is never looked at when the used cells are chosen.
  form_.cells = CellChoice::UsedRange;
  EXPECT_EQ(merge().status, MergeStatus::Done);
}

TEST_F(MergeEngineTest, UnreadableWorkbookIsSkippedOrEndsTheJob) {
  books(kWorkedExample);
  testing::write_file(src_ / "a2.xlsx", "not a workbook at all");
  fs::copy_file(TABULOR_SHARED_DIR "/corpus/bad/poi__protect.xlsx", src_ / "a3.xlsx");

  answers_ = {true, true};
  MergeOutcome outcome = merge();
  ASSERT_EQ(outcome.status, MergeStatus::Done);
  EXPECT_EQ(outcome.merged, 2u);
  EXPECT_EQ(outcome.skipped, 2u);
  EXPECT_EQ(result(),
            (Lines{"#sheet 数据合并结果", R"(["H1","H2"])", "[1,2]", "[3,4]", R"(["H1","H2"])", "[5,6]", "[7,8]"}));
  const std::vector<ShownMessage> boxes = window().messages();
  ASSERT_EQ(boxes.size(), 2u);
  for (const ShownMessage& box : boxes) {
    EXPECT_EQ(box.kind, jobs::MessageBox::YesNo);
    EXPECT_EQ(box.title, "Err Message:");
    EXPECT_EQ(box.text.rfind("无法正确打开该文件,是否跳过并继续？\n", 0), 0u) << box.text;
    EXPECT_GT(box.text.size(), std::string("无法正确打开该文件,是否跳过并继续？\n").size());
  }
  EXPECT_EQ(window().status(), result_text(2, outcome.seconds));

  // No: the job ends at once, nothing saved, the status keeps the workbook's path.
  fs::remove(result_file());
  answers_ = {false};
  outcome = merge();
  EXPECT_EQ(outcome.status, MergeStatus::Stopped);
  EXPECT_EQ(window().messages().size(), 1u);
  EXPECT_EQ(window().status(), path_text("a2.xlsx"));
  EXPECT_TRUE(save_folder().empty());
}

#ifndef _WIN32
// A folder of the source tree that cannot be listed (here a path beyond the system's
// limit) is asked about as an unreadable workbook is, in Chinese with its path, before
// anything is read: Yes merges the rest, No ends the job with nothing saved.
TEST_F(MergeEngineTest, AFolderThatCannotBeListedIsSkippedOrEndsTheJob) {
  books(kWorkedExample);
  const fs::path chain = testing::make_folder_chain_beyond_path_limit(src_ / "deep");
  struct Remove {
    fs::path chain;
    ~Remove() { testing::remove_chain(chain); }
  } remove{chain};

  answers_ = {true};
  MergeOutcome outcome = merge();
  ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
  EXPECT_EQ(outcome.merged, 2u);
  EXPECT_EQ(result().size(), 7u);
  std::vector<ShownMessage> boxes = window().messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, jobs::MessageBox::YesNo);
  EXPECT_EQ(boxes[0].title, "Err Message:");
  const std::string lead = "无法读取该文件夹,是否跳过并继续？\n“" + path_text("deep/ddd");
  EXPECT_EQ(boxes[0].text.rfind(lead, 0), 0u) << boxes[0].text;
  EXPECT_TRUE(boxes[0].text.ends_with("”的路径过长，系统无法打开。")) << boxes[0].text;

  fs::remove(result_file());
  answers_ = {false};
  outcome = merge();
  EXPECT_EQ(outcome.status, MergeStatus::Stopped);
  boxes = window().messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(window().status().rfind(path_text("deep/ddd"), 0), 0u);
  EXPECT_TRUE(save_folder().empty());
}
#endif

TEST_F(MergeEngineTest, TallResultsContinueInFurtherSheets) {
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [[1], [2], [3], [4], [5]]}],
    "b.xlsx": [{"title": "S", "rows": [[6], [7], [8]]}]
  })");
  EngineSettings settings;
  settings.rows_per_sheet = 3;
  ASSERT_EQ(merge(settings).status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", "[1]", "[2]", "[3]", "#sheet 数据合并结果2", "[4]", "[5]", "[6]",
                             "#sheet 数据合并结果3", "[7]", "[8]"}));
  // One row per sheet in the row-per-sheet layout, side by side in the transverse one.
  layout("per-sheet");
  settings.rows_per_sheet = 1;
  ASSERT_EQ(merge(settings).status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", "[1,2,3,4,5]", "#sheet 数据合并结果2", "[6,7,8]"}));
  layout("transverse");
  settings.rows_per_sheet = 2;
  ASSERT_EQ(merge(settings).status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", "[1,6]", "[2,7]", "#sheet 数据合并结果2", "[3,8]", "[4]",
                             "#sheet 数据合并结果3", "[5]"}));
}

// After the result text the window notes where the result went, and the further sheets
// its rows continued on.
TEST_F(MergeEngineTest, TheNoteNamesTheSavedFileAndTheSheetsTheRowsContinuedOn) {
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [[1], [2], [3]]}],
    "b.xlsx": [{"title": "S", "rows": [[4], [5]]}]
  })");
  const std::string saved = platform::path_to_utf8(result_file());
  struct Case {
    std::uint32_t rows_per_sheet;
    std::size_t sheets;
    std::string note;
  };
  const Case cases[] = {
      {10, 1, "已保存到 " + saved},
      {3, 2, "已保存到 " + saved + "（行数超出一个工作表，其余行在“数据合并结果2”）"},
      {2, 3, "已保存到 " + saved + "（行数超出一个工作表，其余行在“数据合并结果2”…“数据合并结果3”）"},
  };
  // One worker writes the rows itself; more format them on the reading threads.
  for (const unsigned workers : {1u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.rows_per_sheet << " rows a sheet, " << workers << " workers");
      EngineSettings settings;
      settings.rows_per_sheet = c.rows_per_sheet;
      settings.workers = workers;
      const MergeOutcome outcome = merge(settings);
      ASSERT_EQ(outcome.status, MergeStatus::Done);
      EXPECT_EQ(outcome.result_sheets, c.sheets);
      EXPECT_EQ(window().status_notes(), std::vector<std::string>{c.note});
      EXPECT_TRUE(window().status().starts_with(" 成功合并2个xlsx文件")) << window().status();
    }
  }
  // A merge that ends without saving notes nothing.
  testing::write_file(src_ / "b.xlsx", "not a workbook");
  answers_ = {false};
  EXPECT_EQ(merge().status, MergeStatus::Stopped);
  EXPECT_TRUE(window().status_notes().empty());
}

TEST_F(MergeEngineTest, RowsWiderThanTheColumnLimitEndTheJob) {
  // Two cells at the ends of row 1: the used range is A1:XFD1, 16,384 columns.
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [["left"]]}, {"title": "T", "at": "XFD1", "rows": [["right"]]}]
  })");
  {
    // Exactly at the limit is fine.
    form_.sheets = SheetChoice::Nth;
    form_.sheet_number_text = "1";
    ranges("A:XFD");
    ASSERT_EQ(merge().status, MergeStatus::Done);
    form_.sheets = SheetChoice::All;
  }
  struct Case {
    std::string layout;
    std::string range;
    bool file_name;
  };
  const std::vector<Case> cases = {
      {"stacked", "A:XFD", true},      // 16,384 values and the file name
      {"transverse", "A:XFD", false},  // two sheets side by side
      {"per-sheet", "XFC:XFD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    fs::remove(result_file());
    layout(c.layout);
    ranges(c.range);
    form_.add_file_name_column = c.file_name;
    if (c.layout == "per-sheet") {
      // 8,192 rows of two cells joined into one row.
      std::string rows;
      for (int i = 0; i < 8193; ++i) rows += std::string(i ? "," : "") + "[1]";
      fs::remove(src_ / "a.xlsx");
      books(R"({"b.xlsx": [{"title": "S", "at": "XFC1", "rows": [)" + rows + "]}]}");
    }
    EXPECT_EQ(merge().status, MergeStatus::TooWide);
    const std::vector<ShownMessage> boxes = window().messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Err Message:");
    EXPECT_NE(boxes[0].text.find("16384"), std::string::npos) << boxes[0].text;
    EXPECT_TRUE(save_folder().empty());
  }
}

// The result of sparse sheets as the cells it holds: book_tool.py's "cells" listing.
Lines result_cells(const fs::path& book) {
  return testing::lines_of(testing::run_book_tool("cells " + testing::shell_quote(book)));
}

TEST_F(MergeEngineTest, SparseSheetsGiveTheirEmptyRowsAndColumnsInEveryLayout) {
  // Used range B2:E5 with two cells: rows 3 and 4 are empty, as are most columns.
  books(R"({
    "s.xlsx": [{"title": "S", "cells": {"B2": "x", "E5": 7}}],
    "t.xlsx": [{"title": "T", "cells": {"B2": "y", "E5": 8}}]
  })");
  struct Case {
    std::string layout;
    bool file_name;
    Lines cells;
  };
  const std::vector<Case> cases = {
      // The empty rows still take their places: t's rows start at row 5.
      {"stacked", false, {"#sheet 数据合并结果 A1:D8", R"(A1 "x")", "D4 7", R"(A5 "y")", "D8 8"}},
      {"stacked",
       true,
       {"#sheet 数据合并结果 A1:E8", R"(A1 "x")", R"(E1 "s.xlsx")", R"(E2 "s.xlsx")", R"(E3 "s.xlsx")", "D4 7",
        R"(E4 "s.xlsx")", R"(A5 "y")", R"(E5 "t.xlsx")", R"(E6 "t.xlsx")", R"(E7 "t.xlsx")", "D8 8", R"(E8 "t.xlsx")"}},
      {"transverse", false, {"#sheet 数据合并结果 A1:H4", R"(A1 "x")", R"(E1 "y")", "D4 7", "H4 8"}},
      {"transverse",
       true,
       {"#sheet 数据合并结果 A1:J4", R"(A1 "x")", R"(E1 "s.xlsx")", R"(F1 "y")", R"(J1 "t.xlsx")", R"(E2 "s.xlsx")",
        R"(J2 "t.xlsx")", R"(E3 "s.xlsx")", R"(J3 "t.xlsx")", "D4 7", R"(E4 "s.xlsx")", "I4 8", R"(J4 "t.xlsx")"}},
      // Four rows of four positions joined: E5 lands at the 16th.
      {"per-sheet", false, {"#sheet 数据合并结果 A1:P2", R"(A1 "x")", "P1 7", R"(A2 "y")", "P2 8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout + (c.file_name ? " with the file name" : ""));
    layout(c.layout);
    form_.add_file_name_column = c.file_name;
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
    EXPECT_EQ(result_cells(result_file()), c.cells);
  }
}

TEST_F(MergeEngineTest, ASheetWithCellsOnlyAtItsFarCornersIsMergedByItsCells) {
  // A1 and XFD1048576: 17 billion positions, two cells. Where the result can hold the used
  // range it is the same two cells; where the result would be too wide the job ends so.
  books(R"({"bomb.xlsx": [{"title": "S", "cells": {"A1": "first", "XFD1048576": "last"}}]})");
  struct Case {
    std::string layout;
    bool file_name;
    MergeStatus status;
  };
  const std::vector<Case> cases = {
      {"stacked", false, MergeStatus::Done},      {"transverse", false, MergeStatus::Done},
      {"stacked", true, MergeStatus::TooWide},    {"transverse", true, MergeStatus::TooWide},
      {"per-sheet", false, MergeStatus::TooWide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout + (c.file_name ? " with the file name" : ""));
    fs::remove(result_file());
    layout(c.layout);
    form_.add_file_name_column = c.file_name;
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, c.status) << outcome.message;
    if (c.status == MergeStatus::Done) {
      EXPECT_EQ(result_cells(result_file()),
                (Lines{"#sheet 数据合并结果 A1:XFD1048576", R"(A1 "first")", R"(XFD1048576 "last")"}));
    } else {
      ASSERT_EQ(window().messages().size(), 1u);
      EXPECT_NE(window().messages()[0].text.find("16384"), std::string::npos) << window().messages()[0].text;
      EXPECT_TRUE(save_folder().empty());
    }
  }
}

TEST_F(MergeEngineTest, SaveFailureIsReported) {
  books(kWorkedExample);
  fs::create_directories(result_file() / "in-the-way");  // a folder where the result should go
  const MergeOutcome outcome = merge();
  EXPECT_EQ(outcome.status, MergeStatus::SaveFailed);
  EXPECT_EQ(window().messages(),
            (std::vector<ShownMessage>{
                {jobs::MessageBox::Error, "Err Message:", "保存失败,请检查文件是否被占用,或该xlsx文件是临时文件!"}}));
  EXPECT_EQ(window().status(), path_text("b.xlsx"));
  EXPECT_EQ(save_folder(), Lines{"合并结果.xlsx"});  // only the folder that was there
}

// The shared strings of a large result go to a spill file in the temporary folder while
// the merge runs; it is gone whatever the outcome: saved, failed to save, stopped.
TEST_F(MergeEngineTest, SpilledSharedStringsAreRemovedInEveryOutcome) {
  testing::TempFolder temp;
  // The system's temporary folder is this one for the test, and what it was after.
  const testing::TemporaryFolderOverride temporary_folder(temp.path());

  // More than a chunk of distinct texts, so that they reach the disk before the end.
  std::string rows;
  for (int r = 0; r < 40000; ++r)
    rows += std::string(r ? "," : "") + "[\"distinct text number " + std::to_string(r) + "\"]";
  books(R"({"a.xlsx": [{"title": "S", "rows": [)" + rows + R"(]}], "b.xlsx": [{"title": "S", "rows": [["x"]]}]})");

  const auto temp_files = [&] {
    Lines names;
    for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename().string());
    return names;
  };
  struct Case {
    const char* what;
    bool stop;           // a stop is requested once the first workbook is merged
    bool folder_in_way;  // a folder where the result should go
    MergeStatus status;
  };
  const std::vector<Case> cases = {
      {"saved", false, false, MergeStatus::Done},
      {"stopped", true, false, MergeStatus::Cancelled},
      {"save failed", false, true, MergeStatus::SaveFailed},
  };
  for (const Case& c : cases) {
    for (const unsigned workers : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(workers) + " workers");
      fs::remove_all(result_file());
      if (c.folder_in_way) fs::create_directories(result_file() / "in-the-way");
      std::stop_source stop;
      Lines spilled_while_running;
      RecordingWindow window;
      window.set_on_call([&](const std::string& line) {
        if (line != "progress: 1/2") return;
        spilled_while_running = temp_files();
        if (c.stop) stop.request_stop();
      });
      EngineSettings settings;
      settings.workers = workers;
      const MergeOutcome outcome = run_merge(window, request(), stop.get_token(), settings);
      EXPECT_EQ(outcome.status, c.status) << outcome.message;
      ASSERT_EQ(spilled_while_running.size(), 1u) << "the texts were on disk while the merge ran";
      EXPECT_TRUE(spilled_while_running[0].starts_with("tabulor-strings-")) << spilled_while_running[0];
      EXPECT_EQ(temp_files(), Lines{});
    }
  }
  fs::remove_all(result_file());
}

TEST_F(MergeEngineTest, ParallelReadingKeepsListOrder) {
  // Workbooks of very different sizes, so that a later one is ready before an earlier one.
  std::string description = "{";
  for (int f = 0; f < 12; ++f) {
    const int rows = f % 3 == 0 ? 2000 : 3;
    description += std::string(f ? "," : "") + "\"wb" + std::to_string(f) + ".xlsx\": [{\"title\": \"S\", \"rows\": [";
    for (int r = 0; r < rows; ++r)
      description += std::string(r ? "," : "") + "[" + std::to_string(f) + "," + std::to_string(r) + "]";
    description += "]}]";
  }
  books(description + "}");
  header(1);
  form_.add_file_name_column = true;
  Lines reference;
  for (const unsigned workers : {1u, 2u, 8u}) {
    for (const std::string which : {"stacked", "transverse"}) {
      SCOPED_TRACE(std::to_string(workers) + " " + which);
      layout(which);
      EngineSettings settings;
      settings.workers = workers;
      settings.read_ahead_bytes = workers == 8 ? 1 : 0;
      ASSERT_EQ(merge(settings).status, MergeStatus::Done);
      Lines got = result();
      if (which == "stacked") {
        if (reference.empty()) reference = got;
        EXPECT_EQ(got, reference);
        EXPECT_EQ(got.size(), 1u + 4u * 2000u - 3u + 8u * 3u - 8u);
      } else {
        EXPECT_EQ(got.size(), 1u + 2000u);
        EXPECT_EQ(got[2], R"([0,1,"wb0.xlsx",1,2,"wb1.xlsx",2,2,"wb2.xlsx",3,2,"wb3.xlsx",4,2,"wb4.xlsx",)"
                          R"(5,2,"wb5.xlsx",6,2,"wb6.xlsx",7,2,"wb7.xlsx",8,2,"wb8.xlsx",9,2,"wb9.xlsx",)"
                          R"(10,2,"wb10.xlsx",11,2,"wb11.xlsx"])");
      }
      const Lines statuses = window().statuses();
      ASSERT_EQ(statuses.size(), 13u);
      EXPECT_EQ(statuses[10], path_text("wb10.xlsx"));  // natural order
    }
  }
}

// The result is the same bytes whatever the number of threads and however tight the
// read-ahead: every layout and option on a folder of varied workbooks (texts repeated and
// unique, numbers with their formats, dates, booleans, empty cells, several sheets, a
// chart sheet, an unreadable file skipped), a workbook large enough to come in several
// pieces, and results continued in further sheets, at a workbook's edge and inside one.
TEST_F(MergeEngineTest, ResultIsTheSameBytesWhateverTheThreads) {
  const auto rows_of = [](int from, int count, int width) {
    std::string rows;
    for (int r = from; r < from + count; ++r) {
      rows += std::string(r > from ? "," : "") + "[" + std::to_string(r) + ",\"城市" + std::to_string(r % 7) +
              "\",\"u" + std::to_string(r) + "\"";
      if (width > 3)
        rows += "," + std::to_string(r) + ".25," + (r % 3 ? "true" : "null") + ",{\"date\": \"2024-0" +
                std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10) + "\"}";
      rows += "]";
    }
    return rows;
  };
  const std::string header = R"(["id","城市","code","amount","flag","day"],)";
  books(R"({"a.xlsx": [{"title": "First", "formats": [null, null, null, "#,##0.00", null, "yyyy/m/d"], "rows": [)" +
        header + rows_of(0, 1500, 6) + R"(]}, {"title": "Second", "rows": [["x", 1], ["y", 2]]}],
            "b.xlsx": [{"title": "Data", "formats": ["0.0%", null, null, "\"¥\"#,##0.00"], "rows": [)" +
        header + rows_of(1500, 1200, 6) + R"(]}, {"title": "Chart", "chart": true}],
            "d.xlsx": [{"title": "Tall", "rows": [)" +
        rows_of(100000, 24000, 3) + R"(]}],
            "e.xlsx": [{"title": "Small", "at": "C3", "rows": [["h", "i"], [1.5, "x"], [null, "y"]]}],
            "f.xlsx": [{"title": "Wider", "rows": [["id", "note"], [7, "n", "beyond the header"]]}]})");
  testing::write_file(src_ / "c.xlsx", "not a workbook at all");

  struct Options {
    const char* what;
    int header_rows;  // 0: no header
    bool names;       // file and sheet name columns
    const char* ranges;
    bool aligned = false;  // columns lined up by header names (stacked only)
  };
  // Aligned over whole sheets, the first rows of "Wider" do not reach its last column: the
  // plan from first rows is dropped and the merge starts again from whole sheets.
  const std::vector<Options> options = {
      {"plain", 0, false, nullptr},
      {"header rows and name columns", 1, true, nullptr},
      {"ranges", 2, true, "A1:C40,B5:F300"},
      {"aligned by header names", 1, true, nullptr, true},
      {"aligned ranges, two header rows", 2, true, "A1:C40,B5:F300", true},
  };
  struct Threads {
    unsigned workers;
    std::uint64_t read_ahead_bytes;
  };
  const std::vector<Threads> threads = {{1, 0}, {2, 0}, {8, 0}, {8, 1}};
  for (const std::string which : {"stacked", "transverse", "per-sheet"}) {
    for (const Options& o : options) {
      // A row per sheet of 24,000 rows would pass the column limit: that layout merges ranges.
      if (which == "per-sheet" && !o.ranges) continue;
      if (o.aligned && which != "stacked") continue;
      layout(which);
      form_.align_by_header = o.aligned;
      form_.has_header = o.header_rows > 0;
      form_.header_rows_text = std::to_string(std::max(o.header_rows, 1));
      form_.add_file_name_column = form_.add_sheet_name_column = o.names;
      form_.cells = o.ranges ? CellChoice::Ranges : CellChoice::UsedRange;
      form_.range_text = o.ranges ? o.ranges : "";
      Lines reference;
      for (const Threads& t : threads) {
        SCOPED_TRACE(which + ", " + o.what + ", " + std::to_string(t.workers) + " workers, read-ahead " +
                     std::to_string(t.read_ahead_bytes));
        fs::remove(result_file());
        answers_ = {true};
        EngineSettings settings;
        settings.workers = t.workers;
        settings.read_ahead_bytes = t.read_ahead_bytes;
        settings.rows_per_sheet = 10000;
        const MergeOutcome outcome = merge(settings);
        ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
        EXPECT_EQ(outcome.skipped, 1u);
        const Lines members =
            testing::lines_of(testing::run_book_tool("members " + testing::shell_quote(result_file())));
        if (reference.empty()) {
          reference = members;
          // The stacked merge of whole sheets runs past one result sheet.
          if (which == "stacked" && !o.ranges) {
            EXPECT_NE(std::find_if(members.begin(), members.end(),
                                   [](const std::string& m) { return m.starts_with("xl/worksheets/sheet3.xml"); }),
                      members.end());
          }
        } else {
          EXPECT_EQ(members, reference);
        }
      }
    }
  }
}

// Small workbooks are read a run at a time by each thread: the same bytes as one thread
// gives, with an unreadable workbook and a workbook of two sheets inside the runs, in
// every layout, and with a read-ahead too tight for a second run.
TEST_F(MergeEngineTest, SmallWorkbooksReadInRunsGiveTheSameBytes) {
  books(R"({"m1.xlsx": [{"title": "A", "rows": [["id", "城市"], [1, "北京"], [2, "上海"]]}],
            "m2.xlsx": [{"title": "B", "formats": ["0.00"], "rows": [["id", "城市"], [3.5, "广州"]]},
                        {"title": "C", "rows": [["id", "城市"], [{"date": "2024-03-05"}, true]]}],
            "m3.xlsx": [{"title": "D", "rows": [["id", "城市"], [4, "u4"], [5, "北京"], [null, "x"]]}]})");
  // 150 workbooks, copies of the three in turn, one of them not a workbook.
  const fs::path kinds[] = {src_ / "m1.xlsx", src_ / "m2.xlsx", src_ / "m3.xlsx"};
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "b%03d.xlsx", i);
    if (i == 77) {
      testing::write_file(src_ / name, "not a workbook");
    } else {
      fs::copy_file(kinds[i % 3], src_ / name);
    }
  }
  for (const fs::path& kind : kinds) fs::remove(kind);
  header(1);
  form_.add_file_name_column = form_.add_sheet_name_column = true;
  for (const std::string which : {"stacked", "transverse", "per-sheet"}) {
    layout(which);
    Lines reference;
    for (const auto& [workers, read_ahead_bytes] :
         std::vector<std::pair<unsigned, std::uint64_t>>{{1, 0}, {2, 0}, {3, 0}, {8, 0}, {4, 1}}) {
      SCOPED_TRACE(which + ", " + std::to_string(workers) + " workers, read-ahead " + std::to_string(read_ahead_bytes));
      fs::remove(result_file());
      answers_ = {true};
      EngineSettings settings;
      settings.workers = workers;
      settings.read_ahead_bytes = read_ahead_bytes;
      const MergeOutcome outcome = merge(settings);
      ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
      EXPECT_EQ(outcome.skipped, 1u);
      EXPECT_EQ(outcome.merged, 149u);
      const Lines members = testing::lines_of(testing::run_book_tool("members " + testing::shell_quote(result_file())));
      if (reference.empty()) {
        reference = members;
      } else {
        EXPECT_EQ(members, reference);
      }
    }
  }
}

// ---- Stopping ------------------------------------------------------------------------

// A stop ends the merge quietly: status Cancelled, no box, no result and no temporary
// file in the save folder. The stop is requested from the window's record at one point of
// the job, on the job's own thread, so where it lands is the same on every run.
TEST_F(MergeEngineTest, StopEndsTheMergeWithNothingSavedAndNothingShown) {
  // b.xlsx has more rows than the engine copies between two looks at the stop token.
  std::string tall;
  // One column, so that the row-per-sheet layout stays within the column limit.
  for (int r = 0; r < 10000; ++r) tall += std::string(r ? "," : "") + "[" + std::to_string(r) + "]";
  books(R"({"a.xlsx": [{"title": "S", "rows": [[1], [2]]}],
            "b.xlsx": [{"title": "S", "rows": [)" +
        tall + R"(]}],
            "c.xlsx": [{"title": "S", "rows": [[3]]}]})");

  struct Point {
    std::string stop_at;  // the recorded call after which the stop is requested; "" before the merge
    Lines not_reached;    // calls the merge never makes after the stop
  };
  struct Case {
    const char* what;
    std::optional<Point> plain;    // the three layouts
    std::optional<Point> aligned;  // stacked by header names: the list is planned (progress 1..3/6), then merged
  };
  const std::vector<Case> cases = {
      {"before the merge starts", Point{"", {"status: " + path_text("a.xlsx")}},
       Point{"", {"status: " + path_text("a.xlsx")}}},
      {"between two workbooks", Point{"progress: 1/3", {"status: " + path_text("b.xlsx")}},
       Point{"progress: 1/6", {"status: " + path_text("b.xlsx")}}},
      {"between the plan and the merge", std::nullopt, Point{"progress: 3/6", {"progress: 4/6"}}},
      // Rows of b are being copied when the stop comes: b is never counted as done.
      {"while rows are copied",
       Point{"status: " + path_text("b.xlsx"), {"progress: 2/3", "status: " + path_text("c.xlsx")}},
       Point{"progress: 4/6", {"progress: 5/6"}}},
      {"after the last rows, before saving", Point{"progress: 3/3", {}}, Point{"progress: 6/6", {}}},
  };
  for (const Case& case_ : cases) {
    for (const std::string which : {"stacked", "transverse", "per-sheet", "aligned"}) {
      const std::optional<Point>& point = which == "aligned" ? case_.aligned : case_.plain;
      if (!point) continue;
      const Point& c = *point;
      for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(std::string(case_.what) + ", " + which + ", " + std::to_string(workers) + " workers");
        layout(which == "aligned" ? "stacked" : which);
        form_.has_header = form_.align_by_header = which == "aligned";
        std::stop_source stop;
        Lines in_save_folder_at_stop;
        RecordingWindow window;
        if (c.stop_at.empty()) {
          stop.request_stop();
        } else {
          window.set_on_call([&](const std::string& line) {
            if (line != c.stop_at) return;
            in_save_folder_at_stop = save_folder();
            stop.request_stop();
          });
        }
        EngineSettings settings;
        settings.workers = workers;
        const MergeOutcome outcome = run_merge(window, request(), stop.get_token(), settings);

        EXPECT_EQ(outcome.status, MergeStatus::Cancelled) << outcome.message;
        EXPECT_TRUE(window.messages().empty());
        EXPECT_TRUE(save_folder().empty()) << "neither the result nor its temporary file is left";
        if (!c.stop_at.empty()) {
          // The result was being written in the save folder when the stop came.
          ASSERT_EQ(in_save_folder_at_stop.size(), 1u) << "the stop point was reached";
          EXPECT_TRUE(in_save_folder_at_stop[0].starts_with("合并结果.xlsx.~tmp")) << in_save_folder_at_stop[0];
        }
        const Lines calls = window.calls();
        for (const std::string& line : c.not_reached) {
          EXPECT_EQ(std::count(calls.begin(), calls.end(), line), 0) << "made after the stop: " << line;
        }
        for (const std::string& status : window.statuses()) {
          EXPECT_EQ(status.find("成功合并"), std::string::npos) << "no result text: " << status;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tabulor::merge
