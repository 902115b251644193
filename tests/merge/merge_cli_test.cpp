// The headless merge command, run as a separate process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "merge_test_support.h"
#include "platform/paths.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::shell_quote;
using Lines = std::vector<std::string>;

// Runs the built tabulor-merge through a shell and checks its exit code, its two output streams
// and the workbook it saves. SetUp makes one workbook with two sheets and one with a single sheet;
// a test may add more to the source folder, then calls run() and compares result(), the saved
// workbook dumped as lines of text. Both folders are set up afresh for each test, but runs within
// one test share them, so the order of runs matters where a test checks that no result exists.
struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

class MergeCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Skipping in SetUp also keeps the test body from running.
    GTEST_SKIP() << "runs tabulor-merge through a POSIX shell; run-checks runs tabulor-merge.exe under Wine "
                    "and compares its results with the Linux build's";
#endif
    // A folder name outside ASCII, so every run also passes such a path on the command line.
    src_ = tmp_.path() / platform::path_from_utf8("源");
    save_ = tmp_.path() / "save";
    fs::create_directories(src_);
    fs::create_directories(save_);
    // "二" has just one row. With --header 1 that row is all header, so the sheet adds no data
    // rows.
    testing::make_books(src_, R"({
      "a.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [1, 2], [3, 4]]},
                 {"title": "二", "rows": [["a2"]]}],
      "b.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [5, 6], [7, 8]]}]
    })");
  }

  // args is pasted into the shell command as it stands, so callers quote paths and special
  // characters themselves. The two streams go to separate files, which the next run overwrites;
  // their text is already copied into the returned CliRun by then.
  CliRun run(const std::string& args) {
    const fs::path out = tmp_.path() / "stdout";
    const fs::path err = tmp_.path() / "stderr";
    const std::string command = shell_quote(std::string_view(TABULOR_PROGRAM_DIR "/tabulor-merge")) + " " + args +
                                " >" + shell_quote(out) + " 2>" + shell_quote(err) + " </dev/null";
    CliRun r;
    r.code = testing::run_command(command).exit_code;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }
  std::string folders() const { return shell_quote(src_) + " " + shell_quote(save_); }
  // The dump starts with a "#sheet" line naming the sheet, followed by one JSON array for each
  // row.
  Lines result() const { return testing::dump_book(save_ / platform::path_from_utf8("合并结果.xlsx")); }

  testing::TempFolder tmp_;
  fs::path src_;
  fs::path save_;
};

TEST_F(MergeCliTest, OptionsReachTheEngine) {
  struct Case {
    std::string args;
    Lines rows;
  };
  // b.xlsx has neither a second sheet nor one named "二", yet its only sheet is expected in the
  // result of both --sheet 2 and --sheet-name 二. The transverse case puts b's data rows beside
  // a's, so [3,4] stands above nothing from "二", whose single row is header. The last case uses a
  // full-width colon in the range and expects the empty second row of A1:B2 to be kept as [].
  const std::vector<Case> cases = {
      {"", {R"(["H1","H2"])", "[1,2]", "[3,4]", R"(["a2"])", R"(["H1","H2"])", "[5,6]", "[7,8]"}},
      {"--header 1 --add-file-name --layout transverse --jobs 1",
       {R"(["H1","H2","a.xlsx",5,6,"b.xlsx"])", R"([1,2,"a.xlsx",7,8,"b.xlsx"])", R"([3,4,"a.xlsx"])"}},
      {"--header=1 --add-file-name --layout=per-sheet --sheet 1",
       {R"(["H1","H2","a.xlsx",1,2,"a.xlsx",3,4,"a.xlsx"])", R"([5,6,"b.xlsx",7,8,"b.xlsx"])"}},
      {"--sheet-name 二 --add-sheet-name", {R"(["a2","二"])", R"(["H1","H2","Sheet1"])", "[5,6,\"Sheet1\"]",
                                            "[7,8,\"Sheet1\"]"}},
      {"--sheet 2 --ranges 'A1：B2' --jobs 4", {R"(["a2"])", "[]", R"(["H1","H2"])", "[5,6]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun r = run(folders() + " " + c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    // rfind with position 0 tests for a prefix. The time taken differs from run to run, so only
    // the text before and after it is compared.
    EXPECT_EQ(r.out.rfind(" 成功合并2个xlsx文件，耗时", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with("秒!\n")) << r.out;
    EXPECT_EQ(r.err, "");  // no progress bar when standard error is not a terminal
    Lines expected{"#sheet 数据合并结果"};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(result(), expected);
  }
}

TEST_F(MergeCliTest, FailuresExitNonZeroWithTheMessage) {
  struct Case {
    std::string args;
    int code;
    std::string message;
  };
  // This folder is never created, so it serves as a missing source and as a missing target.
  const std::string missing = shell_quote(tmp_.path() / "nowhere");
  // Code 1 goes with folders, ranges and sheet names that the merge rejects, code 2 with a command
  // line that is wrong in itself: an unknown option, a bad or absent value, or options that
  // exclude each other.
  const std::vector<Case> cases = {
      {missing + " " + shell_quote(save_), 1, "Err Message: 源文件夹路径不存在,请选选择文件夹!"},
      {shell_quote(src_) + " " + missing, 1, "Err Message: 保存文件夹路径不存在,请选选择文件夹!"},
      {folders() + " --ranges A1B2:C3", 1, "Err Message: 单元格区域正确写法应如：A1:C3"},
      {folders() + " --ranges ''", 1, "Err Message: 单元格区域填写不正确!"},
      {folders() + " --sheet-name 'a?'", 1, "Err Message: 指定工作表名称包含非法字符(:\\/?[])"},
      {folders() + " --layout sideways", 2, "--layout"},
      {folders() + " --sheet 1 --sheet-name x", 2, "--sheet"},
      {folders() + " --jobs many", 2, "--jobs"},
      {folders() + " --bogus", 2, "--bogus"},
      {shell_quote(src_), 2, "SAVE"},
      {folders() + " --header", 2, "--header"},
      {folders() + " --align-by-header", 2, "--align-by-header 只能与 --header N 和 stacked 布局一起使用"},
      {folders() + " --header 1 --align-by-header --layout transverse", 2, "needs --header N and the stacked layout"},
      {folders() + " --header 1 --align-by-header --layout per-sheet", 2, "--align-by-header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    // Only a part of the message is looked for, so text around it may change freely.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The cases share one save folder, so a file left by one of them would fail all those after it
    // too.
    EXPECT_FALSE(fs::exists(save_ / platform::path_from_utf8("合并结果.xlsx")));
  }
}

TEST_F(MergeCliTest, AlignedByHeaderNames) {
  // Adds a third book whose columns are in reverse order: its row [10, 9] must come out as [9, 10]
  // under H1 and H2.
  testing::make_books(src_, R"({"c.xlsx": [{"title": "S", "rows": [["H2", "H1"], [10, 9]]}]})");
  const CliRun r = run(folders() + " --header 1 --align-by-header --add-file-name");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(" 成功合并3个xlsx文件，耗时", 0), 0u) << r.out;
  // The 3 columns are H1, H2 and a2; the added file name column is not counted, though each row
  // has four cells.
  EXPECT_TRUE(r.out.ends_with("秒!按表头名称对齐后共3列。\n")) << r.out;
  // a's second sheet holds only the header "a2": merged, and told on standard error.
  EXPECT_NE(r.err.find("a.xlsx 的工作表“二”"), std::string::npos) << r.err;
  // The column a2 comes from a sheet without data rows, so it is null in every row below the
  // header.
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["H1","H2","a2","a.xlsx"])", R"([1,2,null,"a.xlsx"])",
                             R"([3,4,null,"a.xlsx"])", R"([5,6,null,"b.xlsx"])", R"([7,8,null,"b.xlsx"])",
                             R"([9,10,null,"c.xlsx"])"}));
}

TEST_F(MergeCliTest, UnreadableWorkbookIsSkippedWithAWarningUnlessAskedToStop) {
  // Plain text under an .xlsx name, which cannot be opened as a workbook.
  testing::write_file(src_ / "a1.xlsx", "owner file or rubbish");
  // The stopping run comes first, because the check that no result exists would fail after the
  // successful run below.
  CliRun r = run(folders() + " --stop-on-unreadable");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("无法正确打开该文件,是否跳过并继续？\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(save_ / platform::path_from_utf8("合并结果.xlsx")));

  r = run(folders());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(" 成功合并2个xlsx文件", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("a1.xlsx"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("skipped 1"), std::string::npos) << r.err;
  // One "#sheet" line, 3 + 1 rows from the two sheets of a.xlsx and 3 from b.xlsx make 8, so the
  // unreadable book added nothing.
  EXPECT_EQ(result().size(), 8u);
}

TEST_F(MergeCliTest, HelpInChineseAndEnglish) {
  const CliRun r = run("--help");
  EXPECT_EQ(r.code, 0);
  // The words come from both languages, so a single --help must print the Chinese and the English
  // text together.
  for (const char* word : {"--sheet N", "--sheet-name", "--ranges", "--header", "--add-file-name",
                           "--add-sheet-name", "--layout", "--align-by-header", "--jobs", "合并结果.xlsx", "Merges every",
                           "表头", "header"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace tabulor::merge
