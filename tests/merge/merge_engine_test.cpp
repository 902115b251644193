#include "merge/merge_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_window.h"
#include "jobs/jobs.h"
#include "merge_test_support.h"
#include "platform/paths.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::Shown;
using Lines = std::vector<std::string>;

constexpr const char* kWorkedExample = R"({
  "a.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [1, 2], [3, 4]]}],
  "b.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [5, 6], [7, 8]]}]
})";

class MergeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = tmp_.path() / "src";
    save_ = tmp_.path() / "save";
    fs::create_directories(src_);
    fs::create_directories(save_);
    window_.vars["sVarLblSrcFolder"] = tabulor::platform::path_to_utf8(src_);
    window_.vars["sVarLblSaveFolder"] = tabulor::platform::path_to_utf8(save_);
    // As the job button leaves it: claimed before the worker starts, released by the job
    // start once the worker has returned.
    jobs::g_working = 1;
  }
  void TearDown() override { jobs::g_working = 0; }

  void books(const std::string& description) { testing::make_books(src_, description); }
  void layout(const std::string& which) {
    window_.vars["bVarRangesCol"] = which == "per-sheet" ? "1" : "0";
    window_.vars["bVarMergeTransverse"] = which == "transverse" ? "1" : "0";
  }
  void header(int rows) {
    window_.vars["bVarSheetHeader"] = "1";
    window_.vars["sVarSheetHeaderNum"] = std::to_string(rows);
  }
  void ranges(const std::string& text) {
    window_.vars["sVarCellSel"] = "单元格区域";
    window_.widgets["entryCellRange"] = text;
  }
  MergeOutcome merge(EngineSettings settings = {}) {
    MergeOptions options;
    const MergeOutcome outcome = run_btnMerge_click(window_, options, settings);
    EXPECT_EQ(jobs::g_working, 1);
    return outcome;
  }
  fs::path result_file() const { return save_ / tabulor::platform::path_from_utf8("合并结果.xlsx"); }
  Lines result() const { return testing::dump_book(result_file()); }
  // Files in the save folder: nothing half-written is left behind.
  std::vector<std::string> save_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(save_)) names.push_back(tabulor::platform::path_to_utf8(entry.path().filename()));
    return names;
  }

  testing::TempFolder tmp_;
  fs::path src_;
  fs::path save_;
  FakeWindow window_;
};

TEST(MergeText, SecondsRoundedToTwoDecimalsWithAtLeastOne) {
  const std::vector<std::pair<double, std::string>> cases = {
      {2.0, "2.0"},    {0.374, "0.37"}, {12.5, "12.5"},   {0.0, "0.0"},   {0.004, "0.0"},
      {0.005001, "0.01"}, {0.1, "0.1"}, {1.999, "2.0"},   {10.0, "10.0"}, {100.25, "100.25"},
      {3.10, "3.1"},   {61.06, "61.06"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_seconds(seconds), text) << seconds;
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
       {"#sheet 数据合并结果", R"(["H1","H2","a.xlsx"])", R"([1,2,"a.xlsx"])", R"([3,4,"a.xlsx"])",
        R"([5,6,"b.xlsx"])", R"([7,8,"b.xlsx"])"}},
      {"transverse",
       {"#sheet 数据合并结果", R"(["H1","H2","a.xlsx",5,6,"b.xlsx"])", R"([1,2,"a.xlsx",7,8,"b.xlsx"])",
        R"([3,4,"a.xlsx"])"}},
      {"per-sheet",
       {"#sheet 数据合并结果", R"(["H1","H2","a.xlsx",1,2,"a.xlsx",3,4,"a.xlsx"])",
        R"([5,6,"b.xlsx",7,8,"b.xlsx"])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    window_ = FakeWindow();
    SetUp();
    header(1);
    window_.vars["bVarAddFileNameCol"] = "1";
    layout(c.layout);
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
    EXPECT_EQ(result(), c.rows);
    EXPECT_EQ(outcome.merged, 2u);
    EXPECT_TRUE(window_.shown.empty());
    // The path of each workbook when its turn comes, then the result text.
    ASSERT_EQ(window_.statuses.size(), 3u);
    EXPECT_EQ(window_.statuses[0], tabulor::platform::path_to_utf8(src_ / "a.xlsx"));
    EXPECT_EQ(window_.statuses[1], tabulor::platform::path_to_utf8(src_ / "b.xlsx"));
    EXPECT_EQ(window_.statuses[2], result_text(2, outcome.seconds));
    EXPECT_EQ(window_.status().rfind(" 成功合并2个xlsx文件，耗时", 0), 0u);
    EXPECT_EQ(window_.progress, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));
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
  window_.vars["bVarAddSheetNameCol"] = "1";
  ASSERT_EQ(merge().status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["h","a1","S1"])", R"(["h","a1","S1"])",
                             R"(["a1",1,"S1"])", R"(["a1",2,"S1"])", R"(["a2",1,"S2"])", R"(["b1",1,"T1"])"}));

  // Counted per rectangle: each rectangle of every later sheet loses its first rows.
  SetUp();
  header(1);
  ranges("A1:B3,B1:B2");
  layout("per-sheet");
  ASSERT_EQ(merge().status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果",
                             R"(["h","a1","S1","h","a1","S1","a1",1,"S1","a1","S1","a1","S1"])",
                             R"(["h","a2","S2","a2",1,"S2","a2","S2"])",
                             R"(["h","b1","T1","b1",1,"T1","b1","T1"])",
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
    std::string mode;
    std::string number;
    std::string name;
    Lines rows;
  };
  const std::vector<Case> cases = {
      {"指定第N个Sheet", "3", "",
       {R"(["five",3])", R"(["three",3])", R"(["two",1])", R"(["two",2])"}},  // two has fewer than 3
      {"指定第N个Sheet", "\uff15", "", {R"(["five",5])", R"(["three",1])", R"(["three",2])", R"(["three",3])",
                                       R"(["two",1])", R"(["two",2])"}},
      {"指定第N个Sheet", "0", "", {R"(["five",1])", R"(["three",1])", R"(["two",1])"}},  // 0 means 1
      // Exact name, trailing space included; a workbook without it gives every sheet.
      {"指定名称Sheet", "1", "Data ", {R"(["five",4])", R"(["three",3])", R"(["two",1])", R"(["two",2])"}},
      {"指定名称Sheet", "1", "data ",
       {R"(["five",1])", R"(["five",2])", R"(["five",3])", R"(["five",4])", R"(["five",5])", R"(["three",1])",
        R"(["three",2])", R"(["three",3])", R"(["two",1])", R"(["two",2])"}},
      // The number is not looked at under the all-sheets choice.
      {"所有Sheet", "2", "Data", {R"(["five",1])", R"(["five",2])", R"(["five",3])", R"(["five",4])",
                                 R"(["five",5])", R"(["three",1])", R"(["three",2])", R"(["three",3])",
                                 R"(["two",1])", R"(["two",2])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.number + " [" + c.name + "]");
    window_.vars["sVarSelSht"] = c.mode;
    window_.widgets["sboxShtNum"] = c.number;
    window_.widgets["entryShtName"] = c.name;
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
  window_.vars["sVarSelSht"] = "指定名称Sheet";
  window_.widgets["entryShtName"] = "图表";
  window_.vars["bVarAddSheetNameCol"] = "1";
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
  window_.vars["bVarAddFileNameCol"] = "1";
  ASSERT_EQ(merge().status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"([3,"a.xlsx"])", R"([6,"a.xlsx"])", R"([1,2,"a.xlsx"])",
                             R"([4,5,"a.xlsx"])", R"([null,null,"a.xlsx"])", R"([9,"b.xlsx"])",
                             R"([null,"b.xlsx"])", R"([7,8,"b.xlsx"])", R"([null,null,"b.xlsx"])",
                             R"([null,null,"b.xlsx"])"}));

  // Column and row spans take the used rows and columns of each sheet.
  SetUp();
  window_.vars["bVarAddFileNameCol"] = "0";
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
    SetUp();
    layout(which);
    const MergeOutcome outcome = merge();
    ASSERT_EQ(outcome.status, MergeStatus::Done);
    EXPECT_EQ(outcome.merged, 0u);
    EXPECT_EQ(result(), Lines{"#sheet 数据合并结果"});
    EXPECT_EQ(window_.status().rfind(" 成功合并0个xlsx文件，耗时", 0), 0u);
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
      window_ = FakeWindow();
      SetUp();
      layout(which);
      ranges(c.text);
      EXPECT_EQ(merge().status, MergeStatus::RangeError);
      // Shown while the job is still busy.
      EXPECT_EQ(window_.shown, (std::vector<Shown>{{jobs::MessageBox::Error, "Err Message:", c.message, 1}}));
      EXPECT_EQ(window_.statuses, Lines{tabulor::platform::path_to_utf8(src_ / "a.xlsx")});
      EXPECT_TRUE(save_folder().empty());
    }
  }
  // The range text is never looked at when the used cells are chosen.
  window_.vars["sVarCellSel"] = "所有已使用单元格";
  EXPECT_EQ(merge().status, MergeStatus::Done);
}

TEST_F(MergeEngineTest, UnreadableWorkbookIsSkippedOrEndsTheJob) {
  books(kWorkedExample);
  std::ofstream(src_ / "a2.xlsx") << "not a workbook at all";
  fs::copy_file(TABULOR_SHARED_DIR "/corpus/bad/poi__protect.xlsx", src_ / "a3.xlsx");

  window_.answers = {true, true};
  MergeOutcome outcome = merge();
  ASSERT_EQ(outcome.status, MergeStatus::Done);
  EXPECT_EQ(outcome.merged, 2u);
  EXPECT_EQ(outcome.skipped, 2u);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["H1","H2"])", "[1,2]", "[3,4]", R"(["H1","H2"])",
                             "[5,6]", "[7,8]"}));
  ASSERT_EQ(window_.shown.size(), 2u);
  for (const Shown& box : window_.shown) {
    EXPECT_EQ(box.kind, jobs::MessageBox::YesNo);
    EXPECT_EQ(box.title, "Err Message:");
    EXPECT_EQ(box.message.rfind("无法正确打开该文件,是否跳过并继续？\n", 0), 0u) << box.message;
    EXPECT_GT(box.message.size(), std::string("无法正确打开该文件,是否跳过并继续？\n").size());
  }
  EXPECT_EQ(window_.status(), result_text(2, outcome.seconds));

  // No: the job ends at once, nothing saved, the status keeps the workbook's path.
  fs::remove(result_file());
  window_ = FakeWindow();
  SetUp();
  window_.answers = {false};
  outcome = merge();
  EXPECT_EQ(outcome.status, MergeStatus::Stopped);
  EXPECT_EQ(window_.shown.size(), 1u);
  EXPECT_EQ(window_.status(), tabulor::platform::path_to_utf8(src_ / "a2.xlsx"));
  EXPECT_TRUE(save_folder().empty());
}

TEST_F(MergeEngineTest, TallResultsContinueInFurtherSheets) {
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [[1], [2], [3], [4], [5]]}],
    "b.xlsx": [{"title": "S", "rows": [[6], [7], [8]]}]
  })");
  EngineSettings settings;
  settings.rows_per_sheet = 3;
  ASSERT_EQ(merge(settings).status, MergeStatus::Done);
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", "[1]", "[2]", "[3]", "#sheet 数据合并结果2", "[4]", "[5]",
                             "[6]", "#sheet 数据合并结果3", "[7]", "[8]"}));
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

TEST_F(MergeEngineTest, RowsWiderThanTheColumnLimitEndTheJob) {
  // Two cells at the ends of row 1: the used range is A1:XFD1, 16,384 columns.
  books(R"({
    "a.xlsx": [{"title": "S", "rows": [["left"]]}, {"title": "T", "at": "XFD1", "rows": [["right"]]}]
  })");
  {
    // Exactly at the limit is fine.
    window_.vars["sVarSelSht"] = "指定第N个Sheet";
    window_.widgets["sboxShtNum"] = "1";
    ranges("A:XFD");
    ASSERT_EQ(merge().status, MergeStatus::Done);
  }
  struct Case {
    std::string layout;
    std::string range;
    bool file_name;
  };
  const std::vector<Case> cases = {
      {"stacked", "A:XFD", true},   // 16,384 values and the file name
      {"transverse", "A:XFD", false},  // two sheets side by side
      {"per-sheet", "XFC:XFD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    window_ = FakeWindow();
    SetUp();
    fs::remove(result_file());
    layout(c.layout);
    ranges(c.range);
    window_.vars["bVarAddFileNameCol"] = c.file_name ? "1" : "0";
    if (c.layout == "per-sheet") {
      // 8,192 rows of two cells joined into one row.
      std::string rows;
      for (int i = 0; i < 8193; ++i) rows += std::string(i ? "," : "") + "[1]";
      fs::remove(src_ / "a.xlsx");
      books(R"({"b.xlsx": [{"title": "S", "at": "XFC1", "rows": [)" + rows + "]}]}");
    }
    EXPECT_EQ(merge().status, MergeStatus::TooWide);
    ASSERT_EQ(window_.shown.size(), 1u);
    EXPECT_EQ(window_.shown[0].title, "Err Message:");
    EXPECT_NE(window_.shown[0].message.find("16384"), std::string::npos) << window_.shown[0].message;
    EXPECT_TRUE(save_folder().empty());
  }
}

TEST_F(MergeEngineTest, SaveFailureIsReported) {
  books(kWorkedExample);
  fs::create_directories(result_file() / "in-the-way");  // a folder where the result should go
  const MergeOutcome outcome = merge();
  EXPECT_EQ(outcome.status, MergeStatus::SaveFailed);
  EXPECT_EQ(window_.shown, (std::vector<Shown>{{jobs::MessageBox::Error, "Err Message:",
                                                "保存失败,请检查文件是否被占用,或该xlsx文件是临时文件!", 1}}));
  EXPECT_EQ(window_.status(), tabulor::platform::path_to_utf8(src_ / "b.xlsx"));
  EXPECT_EQ(save_folder(), Lines{"合并结果.xlsx"});  // only the folder that was there
}

TEST_F(MergeEngineTest, ParallelReadingKeepsListOrder) {
  // Workbooks of very different sizes, so that a later one is ready before an earlier one.
  std::string description = "{";
  for (int f = 0; f < 12; ++f) {
    const int rows = f % 3 == 0 ? 2000 : 3;
    description += std::string(f ? "," : "") + "\"wb" + std::to_string(f) + ".xlsx\": [{\"title\": \"S\", \"rows\": [";
    for (int r = 0; r < rows; ++r) description += std::string(r ? "," : "") + "[" + std::to_string(f) + "," + std::to_string(r) + "]";
    description += "]}]";
  }
  books(description + "}");
  header(1);
  window_.vars["bVarAddFileNameCol"] = "1";
  Lines reference;
  for (const unsigned workers : {1u, 2u, 8u}) {
    for (const std::string which : {"stacked", "transverse"}) {
      SCOPED_TRACE(std::to_string(workers) + " " + which);
      layout(which);
      window_.statuses.clear();
      EngineSettings settings;
      settings.workers = workers;
      settings.read_ahead = workers == 8 ? 1 : 0;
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
      ASSERT_EQ(window_.statuses.size(), 13u);
      EXPECT_EQ(window_.statuses[10], tabulor::platform::path_to_utf8(src_ / "wb10.xlsx"));  // natural order
    }
  }
}

}  // namespace
}  // namespace tabulor::merge
