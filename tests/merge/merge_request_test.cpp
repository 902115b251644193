#include "merge/merge_options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "fake_window.h"
#include "jobs/jobs.h"
#include "platform/paths.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::Shown;

TEST(WholeNumber, DigitsOnlyElseOne) {
  struct Case {
    std::string text;
    int value;
  };
  const std::vector<Case> cases = {
      {"3", 3},       {"0", 1},        {"00", 1},      {"", 1},
      {"   ", 1},     {"-2", 1},       {"+2", 1},      {"2.5", 1},
      {"abc", 1},     {" 4 ", 4},      {"\t4\n", 4},   {"\u30004\u3000", 4},
      {"\uff11\uff12", 12},            {"0012", 12},   {"1 2", 1},
      {"\u0663", 3},  // Arabic-Indic three
      {"\u00b2", 1},  // superscript two: not a decimal digit
      {"2147483647", INT_MAX},         {"99999999999999999999", INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(whole_number(c.text), c.value);
  }
}

class GetPublicVarValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("tabulor-options-" + std::string(info->name()) + "-" +
                                         std::to_string(::getpid()));
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "save");
    window_.vars["sVarLblSrcFolder"] = tabulor::platform::path_to_utf8(root_ / "src");
    window_.vars["sVarLblSaveFolder"] = tabulor::platform::path_to_utf8(root_ / "save");
    // The job button claimed the flag before the worker started; releasing it is the
    // job start's business, so every way out of the option reading leaves it as it is.
    jobs::g_working = 1;
  }
  void TearDown() override {
    fs::remove_all(root_);
    jobs::g_working = 0;
  }

  fs::path root_;
  FakeWindow window_;
  MergeOptions options_;
};

TEST_F(GetPublicVarValueTest, ReadsEveryOptionInOrder) {
  window_.vars["sVarSelSht"] = "指定名称Sheet";
  window_.widgets["sboxShtNum"] = " \uff13 ";
  window_.widgets["entryShtName"] = "Data ";
  window_.vars["sVarCellSel"] = "单元格区域";
  window_.widgets["entryCellRange"] = "\u3000A1\uff1aC3\uff0cE:F ";
  window_.vars["bVarAddFileNameCol"] = "1";
  window_.vars["bVarSheetHeader"] = "1";
  window_.vars["bVarMergeTransverse"] = "1";
  window_.vars["sVarSheetHeaderNum"] = "0";

  ASSERT_EQ(GetPublicVarValue(window_, options_), 1);
  EXPECT_EQ(jobs::g_working, 1);
  EXPECT_TRUE(window_.shown.empty());
  EXPECT_EQ(options_.srcDir, tabulor::platform::path_to_utf8(root_ / "src"));
  EXPECT_EQ(options_.saveDir, tabulor::platform::path_to_utf8(root_ / "save"));
  EXPECT_EQ(options_.selectShtTypeStr, "指定名称Sheet");
  EXPECT_EQ(options_.shtNum, 3);
  EXPECT_EQ(options_.shtName, "Data ");  // not trimmed
  EXPECT_EQ(options_.selectRangeTypeStr, "单元格区域");
  EXPECT_EQ(options_.cellRangeStr, "A1:C3,E:F");
  EXPECT_EQ(options_.cellRangeStrList, (std::vector<std::string>{"A1:C3", "E:F"}));
  EXPECT_TRUE(options_.addFileNameColBool);
  EXPECT_FALSE(options_.addShtNameColBool);
  EXPECT_TRUE(options_.shtHeaderBool);
  EXPECT_FALSE(options_.rangesColMergeBool);
  EXPECT_TRUE(options_.mergeTransverseBool);
  EXPECT_EQ(options_.shtHeaderNum, 1);
  EXPECT_EQ(window_.reads, (std::vector<std::string>{
                               "sVarLblSrcFolder", "sVarLblSaveFolder", "sVarSelSht", "sboxShtNum",
                               "entryShtName", "sVarCellSel", "entryCellRange", "bVarAddFileNameCol",
                               "bVarAddSheetNameCol", "bVarSheetHeader", "bVarRangesCol",
                               "bVarMergeTransverse", "sVarSheetHeaderNum"}));
}

TEST_F(GetPublicVarValueTest, ChecksInOrderStopAtTheFirstFailure) {
  struct Case {
    const char* what;
    std::string src;  // "" keeps the good folder
    std::string save;
    std::string sheet_name;
    Shown box;
    std::size_t reads;  // how far it read before stopping
  };
  const std::string missing = tabulor::platform::path_to_utf8(root_ / "nowhere");
  const std::string file = tabulor::platform::path_to_utf8(root_ / "src" / "a.txt");
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  const Shown src_box{jobs::MessageBox::Error, "Err Message:", "源文件夹路径不存在,请选选择文件夹!", 1};
  const Shown save_box{jobs::MessageBox::Error, "Err Message:", "保存文件夹路径不存在,请选选择文件夹!", 1};
  const Shown name_box{jobs::MessageBox::Info, "Err Message:", "指定工作表名称包含非法字符(:\\/?[])", 1};
  const std::vector<Case> cases = {
      {"missing source", missing, "", "", src_box, 1},
      {"source is \".\"", ".", "", "", src_box, 1},
      {"source is a file", file, "", "", src_box, 1},
      {"empty source", " ", "", "", src_box, 1},
      {"both missing: source first", missing, missing, "a:b", src_box, 1},
      {"missing save", "", missing, "", save_box, 2},
      {"save is \".\"", "", ".", "", save_box, 2},
      {"save missing before a bad name", "", missing, "a?b", save_box, 2},
      // The name is checked although "所有Sheet" is chosen and the entry is disabled.
      {"colon in name", "", "", "a:b", name_box, 5},
      {"slash", "", "", "2024/01", name_box, 5},
      {"backslash", "", "", "a\\b", name_box, 5},
      {"question mark", "", "", "why?", name_box, 5},
      {"brackets", "", "", "[x]", name_box, 5},
      {"star", "", "", "a*", name_box, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWindow window;
    window.vars["sVarLblSrcFolder"] = c.src.empty() ? tabulor::platform::path_to_utf8(root_ / "src") : c.src;
    window.vars["sVarLblSaveFolder"] = c.save.empty() ? tabulor::platform::path_to_utf8(root_ / "save") : c.save;
    window.widgets["entryShtName"] = c.sheet_name;
    jobs::g_working = 1;
    MergeOptions options;
    EXPECT_EQ(GetPublicVarValue(window, options), 0);
    EXPECT_EQ(jobs::g_working, 1);
    EXPECT_EQ(window.shown, std::vector<Shown>{c.box});
    EXPECT_EQ(window.reads.size(), c.reads);
  }
}

TEST_F(GetPublicVarValueTest, RangeTextIsNeverCheckedHere) {
  window_.vars["sVarCellSel"] = "单元格区域";
  window_.widgets["entryCellRange"] = "rubbish::,";
  window_.widgets["sboxShtNum"] = "-1";
  window_.vars["sVarSheetHeaderNum"] = "x";
  ASSERT_EQ(GetPublicVarValue(window_, options_), 1);
  EXPECT_EQ(options_.cellRangeStrList, (std::vector<std::string>{"rubbish::", ""}));
  EXPECT_EQ(options_.shtNum, 1);
  EXPECT_EQ(options_.shtHeaderNum, 1);
}

TEST_F(GetPublicVarValueTest, ChineseFolderNames) {
  fs::create_directories(root_ / tabulor::platform::path_from_utf8("源 文件"));
  window_.vars["sVarLblSrcFolder"] = tabulor::platform::path_to_utf8(root_ / tabulor::platform::path_from_utf8("源 文件"));
  EXPECT_EQ(GetPublicVarValue(window_, options_), 1);
  EXPECT_EQ(options_.srcDir, tabulor::platform::path_to_utf8(root_ / tabulor::platform::path_from_utf8("源 文件")));
}

}  // namespace
}  // namespace tabulor::merge
