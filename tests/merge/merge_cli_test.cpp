// The headless merge command, run as a separate process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "merge_test_support.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/eventually.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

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

  // launcher: words put before the program (a time limit, an environment).
  CliRun run(const std::string& args, const std::string& launcher = {}) {
    const fs::path out = tmp_.path() / "stdout";
    const fs::path err = tmp_.path() / "stderr";
    const std::string command = launcher + " " + shell_quote(std::string_view(TABULOR_PROGRAM_DIR "/tabulor-merge")) +
                                " " + args + " >" + shell_quote(out) + " 2>" + shell_quote(err) + " </dev/null";
    CliRun r;
    r.code = testing::run_command(command).exit_code;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }
  std::string folders() const { return shell_quote(src_) + " " + shell_quote(save_); }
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
  const std::vector<Case> cases = {
      {"", {R"(["H1","H2"])", "[1,2]", "[3,4]", R"(["a2"])", R"(["H1","H2"])", "[5,6]", "[7,8]"}},
      {"--header 1 --add-file-name --layout transverse --jobs 1",
       {R"(["H1","H2","a.xlsx",5,6,"b.xlsx"])", R"([1,2,"a.xlsx",7,8,"b.xlsx"])", R"([3,4,"a.xlsx"])"}},
      {"--header=1 --add-file-name --layout=per-sheet --sheet 1",
       {R"(["H1","H2","a.xlsx",1,2,"a.xlsx",3,4,"a.xlsx"])", R"([5,6,"b.xlsx",7,8,"b.xlsx"])"}},
      {"--sheet-name 二 --add-sheet-name",
       {R"(["a2","二"])", R"(["H1","H2","Sheet1"])", "[5,6,\"Sheet1\"]", "[7,8,\"Sheet1\"]"}},
      {"--sheet 2 --ranges 'A1：B2' --jobs 4", {R"(["a2"])", "[]", R"(["H1","H2"])", "[5,6]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun r = run(folders() + " " + c.args);
    EXPECT_EQ(r.code, 0) << r.err;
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

// A system that will not start another thread: wherever the merge's reading threads are
// started (a pool's first thread, or a later one while the first runs), the merge ends with
// its sentence and leaves nothing in the save folder; the interrupt watcher and the result's
// deflating threads are done without. The preloaded stand-in fails every
// thread start from the N-th on; with --jobs 2 the program starts the interrupt watcher,
// then the result's two deflating threads, then the reading pools.
TEST_F(MergeCliTest, ReadingThreadsThatCannotStartEndTheMergeWithItsSentence) {
#ifndef TABULOR_THREAD_START_FAILURE
  GTEST_SKIP() << "the stand-in for a system out of threads is preloaded on Linux only";
#else
  struct Case {
    std::string options;
    int fail_from;
    bool merged;
  };
  const std::vector<Case> cases = {
      {"--jobs 1", 2, true},   // one thread: nothing is started after the interrupt watcher
      {"--jobs 1", 1, true},   // no interrupt watcher: the merge goes on all the same
      {"--jobs 2", 2, false},  // no deflating thread: the writer deflates on its own thread
      {"--jobs 2", 3, false},  // one deflating thread of two
      {"--jobs 2", 4, false},
      {"--jobs 2", 5, false},
      {"--jobs 2 --layout transverse", 5, false},
      {"--jobs 2 --header 1 --align-by-header", 4, false},  // the header rows' pool
      {"--jobs 2 --header 1 --align-by-header", 5, false},
      {"--jobs 2 --header 1 --align-by-header", 6, false},  // the merge's pool, after the plan
      {"--jobs 2 --header 1 --align-by-header", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + ", thread starts fail from the " + std::to_string(c.fail_from) + "th");
    fs::remove_all(save_);
    fs::create_directories(save_);
    const std::string launcher =
        "timeout 120 env LD_PRELOAD=" + shell_quote(std::string_view(TABULOR_THREAD_START_FAILURE)) +
        " TABULOR_FAIL_THREAD_STARTS_FROM=" + std::to_string(c.fail_from);
    const CliRun r = run(folders() + " " + c.options, launcher);
    if (c.merged) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(result().size(), c.options.find("--header") != std::string::npos ? 6u : 8u);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("Err Message: 无法启动读取工作簿的线程(系统资源不足),合并结果未保存。"), std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(fs::is_empty(save_));
    }
  }
#endif
}

TEST_F(MergeCliTest, AlignedByHeaderNames) {
  testing::make_books(src_, R"({"c.xlsx": [{"title": "S", "rows": [["H2", "H1"], [10, 9]]}]})");
  const CliRun r = run(folders() + " --header 1 --align-by-header --add-file-name");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(" 成功合并3个xlsx文件，耗时", 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with("秒!按表头名称对齐后共3列。\n")) << r.out;
  // a's second sheet holds only the header "a2": its column is made, but a sheet without
  // rows has nothing to line up, so no notice names it.
  EXPECT_EQ(r.err.find("a.xlsx 的工作表“二”"), std::string::npos) << r.err;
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
  for (const char* word :
       {"--sheet N", "--sheet-name", "--ranges", "--header", "--add-file-name", "--add-sheet-name", "--layout",
        "--align-by-header", "--jobs", "合并结果.xlsx", "Merges every", "表头", "header"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

TEST_F(MergeCliTest, HelpTellsTheInterruptAndTheConsoleOutput) {
  const CliRun r = run("--help");
  EXPECT_EQ(r.code, 0);
  for (const char* words : {"Ctrl-C", "SIGTERM", "130", "删除临时文件", "Windows 控制台", "UTF-8"})
    EXPECT_NE(r.out.find(words), std::string::npos) << words;
}

#ifndef _WIN32
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(platform::path_to_utf8(entry.path().filename()));
  return names;
}

bool is_temporary_result(const std::string& name) { return name.starts_with("合并结果.xlsx.~tmp"); }

// The id of a process that has ended: a shell that printed its own and exited.
unsigned long ended_process_id() { return std::stoul(testing::run_command("sh -c 'echo $$'").output); }

// A stop signal in the middle of a merge ends it as the window's stop does: the
// temporary result goes, an earlier result stays byte for byte, and the exit status says
// it was interrupted.
TEST_F(MergeCliTest, AStopSignalMidMergeRemovesTheTemporaryFileAndKeepsTheEarlierResult) {
  // An earlier result, and a source folder that takes seconds to merge on one thread:
  // one workbook of 5,000 rows under 600 names (3,000,000 rows, about 3 s here).
  ASSERT_EQ(run(folders()).code, 0);
  const fs::path result_path = save_ / platform::path_from_utf8("合并结果.xlsx");
  const std::string earlier = read_file(result_path);
  const fs::path big = tmp_.path() / "big";
  fs::create_directories(big);
  std::string rows;
  for (int r = 0; r < 5000; ++r)
    rows += std::string(r ? "," : "") + "[" + std::to_string(r) + ", \"文本" + std::to_string(r) + "\", " +
            std::to_string(r * 0.25) + ", 4, 5, 6, 7, 8, 9, 10]";
  testing::make_books(big, R"({"book 0.xlsx": [{"title": "S", "rows": [)" + rows + "]}]}");
  for (int i = 1; i < 600; ++i)
    fs::create_hard_link(big / "book 0.xlsx", big / ("book " + std::to_string(i) + ".xlsx"));

  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const std::string program = TABULOR_PROGRAM_DIR "/tabulor-merge";
    const std::string big_text = platform::path_to_utf8(big), save_text = platform::path_to_utf8(save_);
    std::vector<std::string> words = {program, big_text, save_text, "--jobs", "1"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const fs::path out = tmp_.path() / "stdout", err = tmp_.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    const bool writing = testing::eventually([&] {
      for (const std::string& name : names_in(save_))
        if (is_temporary_result(name)) return true;
      return false;
    });
    if (writing) kill(pid, signal_number);
    int status = 0;
    const bool ended = testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(writing) << "the merge never began writing: " << read_file(err);
    ASSERT_TRUE(ended) << "the merge did not end after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself instead of stopping the job";
    EXPECT_EQ(WEXITSTATUS(status), 130) << read_file(err);
    EXPECT_NE(read_file(err).find("interrupted"), std::string::npos) << read_file(err);
    EXPECT_EQ(read_file(out), "");
    EXPECT_EQ(names_in(save_), std::set<std::string>{"合并结果.xlsx"});
    EXPECT_TRUE(read_file(result_path) == earlier) << "the earlier result changed";
  }
}

// Beside the result, a merge removes the temporary results that killed merges left, and
// nothing else: not that of a merge at work (its process runs, or it holds the file on a
// folder another machine shares), not the user's files of similar names, not a link.
TEST_F(MergeCliTest, LeftoversOfKilledMergesAreRemovedAndNothingElse) {
  const std::string ended = std::to_string(ended_process_id());
  const std::string live = std::to_string(getpid());
  const std::vector<std::string> leftovers = {"合并结果.xlsx.~tmp" + ended + "-81234",
                                              "合并结果.xlsx.~tmp" + ended + "-5"};
  const std::vector<std::string> kept = {
      "合并结果.xlsx.~tmp" + live + "-77",  // a merge at work in a process that runs
      "合并结果.xlsx.~tmp" + ended,         // not a name a merge makes
      "合并结果.xlsx.~tmp",
      "合并结果.xlsx.~tmpnotes-1",
      "合并结果.xlsx.~tmp" + ended + "_1",
      "我的合并结果.xlsx.~tmp" + ended + "-1",  // the temporary file of another target
      "合并结果.xlsx.bak",
  };
  for (const std::string& name : leftovers) testing::write_file(save_ / platform::path_from_utf8(name), "half");
  for (const std::string& name : kept) testing::write_file(save_ / platform::path_from_utf8(name), "mine");
  // Named after an ended process, but held in use: written from another machine.
  const std::string held = "合并结果.xlsx.~tmp" + ended + "-99";
  std::FILE* holding = platform::open_file(save_ / platform::path_from_utf8(held), "wb");
  ASSERT_NE(holding, nullptr);
  ASSERT_TRUE(platform::mark_file_in_use(holding));
  // A folder and a link of a leftover's name.
  const std::string a_folder = "合并结果.xlsx.~tmp" + ended + "-7", link = "合并结果.xlsx.~tmp" + ended + "-8";
  fs::create_directory(save_ / platform::path_from_utf8(a_folder));
  fs::create_symlink(save_ / platform::path_from_utf8("合并结果.xlsx.bak"), save_ / platform::path_from_utf8(link));

  const CliRun r = run(folders());
  std::fclose(holding);
  EXPECT_EQ(r.code, 0) << r.err;
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({"合并结果.xlsx", held, a_folder, link});
  EXPECT_EQ(names_in(save_), expected);
  for (const std::string& name : kept) EXPECT_EQ(read_file(save_ / platform::path_from_utf8(name)), "mine") << name;
  EXPECT_EQ(result().size(), 8u);
}
#endif

}  // namespace
}  // namespace tabulor::merge
