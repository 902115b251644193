// The headless merge command, run as a separate process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "merge_test_support.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/product.h"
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

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

class MergeCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "runs tabulor-merge through a POSIX shell; run-checks runs tabulor-merge.exe under Wine "
                    "and compares its results with the Linux build's";
#endif
    src_ = tmp_.path() / platform::path_from_utf8("源");
    save_ = tmp_.path() / "save";
    fs::create_directories(src_);
    fs::create_directories(save_);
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
  // The line after the result line: where the result was saved.
  std::string saved_line() const {
    return "已保存到 " + platform::path_to_utf8(save_ / platform::path_from_utf8("合并结果.xlsx")) + "\n";
  }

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
    EXPECT_TRUE(r.out.ends_with("秒!\n" + saved_line())) << r.out;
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
  const std::string missing = shell_quote(tmp_.path() / "nowhere");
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
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(save_ / platform::path_from_utf8("合并结果.xlsx")));
  }
}

// A system that will not start another thread: wherever a thread of the merge would be
// started (the interrupt watcher, the result's deflating threads, a reading pool's first
// thread or a later one), the merge goes on with the threads that did start, or on its own
// thread, and gives the same result. The preloaded stand-in fails every thread start from
// the N-th on; with --jobs 2 the program starts the interrupt watcher, then the result's
// deflating threads, then the reading pools.
TEST_F(MergeCliTest, ThreadsThatCannotStartLeaveTheWorkToThoseThatDid) {
#ifndef TABULOR_THREAD_START_FAILURE
  GTEST_SKIP() << "the stand-in for a system out of threads is preloaded on Linux only";
#else
  struct Case {
    std::string options;
    int fail_from;
  };
  const std::vector<Case> cases = {
      {"--jobs 1", 2},  // one thread: nothing is started after the interrupt watcher
      {"--jobs 1", 1},  // no interrupt watcher
      {"--jobs 2", 2},  // no deflating thread: the writer deflates on its own thread
      {"--jobs 2", 3},  // one deflating thread of two
      {"--jobs 2", 4},  // no reading thread: the writer's thread reads
      {"--jobs 2", 5},
      {"--jobs 2 --layout transverse", 4},
      {"--jobs 2 --header 1 --align-by-header", 4},  // the header rows' pool
      {"--jobs 2 --header 1 --align-by-header", 5},
      {"--jobs 2 --header 1 --align-by-header", 6},  // the merge's pool, after the plan
      {"--jobs 2 --header 1 --align-by-header", 8},
  };
  fs::create_directories(save_);
  const CliRun plain = run(folders() + " --jobs 1");
  ASSERT_EQ(plain.code, 0) << plain.err;
  const Lines stacked = result();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + ", thread starts fail from the " + std::to_string(c.fail_from) + "th");
    fs::remove_all(save_);
    fs::create_directories(save_);
    const std::string launcher =
        "timeout 120 env LD_PRELOAD=" + shell_quote(std::string_view(TABULOR_THREAD_START_FAILURE)) +
        " TABULOR_FAIL_THREAD_STARTS_FROM=" + std::to_string(c.fail_from);
    const CliRun r = run(folders() + " " + c.options, launcher);
    EXPECT_EQ(r.code, 0) << r.err;
    if (c.options.find("--header") != std::string::npos) {
      EXPECT_EQ(result().size(), 6u);
    } else if (c.options.find("transverse") != std::string::npos) {
      EXPECT_EQ(result().size(), 4u);
    } else {
      EXPECT_EQ(result(), stacked);
    }
  }
#endif
}

TEST_F(MergeCliTest, AlignedByHeaderNames) {
  testing::make_books(src_, R"({"c.xlsx": [{"title": "S", "rows": [["H2", "H1"], [10, 9]]}]})");
  const CliRun r = run(folders() + " --header 1 --align-by-header --add-file-name");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(" 成功合并3个xlsx文件，耗时", 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with("秒!按表头名称对齐后共3列。\n" + saved_line())) << r.out;
  // a's second sheet holds only the header "a2": its column is made, but a sheet without
  // rows has nothing to line up, so no notice names it.
  EXPECT_EQ(r.err.find("a.xlsx 的工作表“二”"), std::string::npos) << r.err;
  EXPECT_EQ(result(), (Lines{"#sheet 数据合并结果", R"(["H1","H2","a2","a.xlsx"])", R"([1,2,null,"a.xlsx"])",
                             R"([3,4,null,"a.xlsx"])", R"([5,6,null,"b.xlsx"])", R"([7,8,null,"b.xlsx"])",
                             R"([9,10,null,"c.xlsx"])"}));
}

// Every workbook merged exits 0; a finished merge that skipped some exits 3 and lists them
// on standard error after the result; one stopped at an unreadable workbook exits 1 with
// nothing saved.
TEST_F(MergeCliTest, TheExitStatusSaysWhetherEveryWorkbookWentIn) {
  struct Case {
    const char* what;
    std::vector<std::string> unreadable;
    std::string options;
    int code;
  };
  const std::vector<Case> cases = {
      {"all readable", {}, "", 0},
      {"one skipped", {"a1.xlsx"}, "", 3},
      {"two skipped", {"a1.xlsx", "c.xlsx"}, "--jobs 1", 3},
      {"two skipped, aligned", {"a1.xlsx", "c.xlsx"}, "--header 1 --align-by-header", 3},
      {"stopped", {"a1.xlsx"}, "--stop-on-unreadable", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(save_);
    fs::create_directories(save_);
    for (const char* name : {"a1.xlsx", "c.xlsx"}) fs::remove(src_ / name);
    for (const std::string& name : c.unreadable) testing::write_file(src_ / name, "owner file or rubbish");
    const CliRun r = run(folders() + " " + c.options);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 1) {
      EXPECT_NE(r.err.find("无法正确打开该文件,是否跳过并继续？\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(save_ / platform::path_from_utf8("合并结果.xlsx")));
      continue;
    }
    EXPECT_EQ(r.out.rfind(" 成功合并2个xlsx文件", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with(saved_line())) << r.out;
    std::string listed;
    if (!c.unreadable.empty()) {
      listed = "跳过了" + std::to_string(c.unreadable.size()) + "个无法打开的文件 / skipped " +
               std::to_string(c.unreadable.size()) + " workbook(s) that could not be opened:\n";
      for (const std::string& name : c.unreadable) listed += "  " + platform::path_to_utf8(src_ / name) + "\n";
    }
    // Each question as it came, and the list after the result.
    EXPECT_TRUE(r.err.ends_with(listed)) << r.err;
    EXPECT_EQ(r.err.empty(), c.unreadable.empty()) << r.err;
  }
}

// Rows beyond one worksheet continue on "数据合并结果2": the line after the result says so
// with the file. Two hard links of a workbook of 600,000 rows.
TEST_F(MergeCliTest, TheSavedLineNamesTheSheetsTheRowsContinuedOn) {
  fs::remove_all(src_);
  fs::create_directories(src_);
  const std::string script = R"(
import sys, zipfile
rows = "".join('<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (i, i, i) for i in range(1, 600001))
parts = {
  "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
  "_rels/.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
  "xl/workbook.xml": '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
  "xl/_rels/workbook.xml.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
  "xl/worksheets/sheet1.xml": '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
    + rows + '</sheetData></worksheet>',
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
  for name, text in parts.items(): z.writestr(name, text)
)";
  const fs::path script_file = tmp_.path() / "big_book.py";
  testing::write_file(script_file, script);
  ASSERT_EQ(testing::run_command("/usr/bin/python3 " + shell_quote(script_file) + " " + shell_quote(src_ / "a.xlsx"))
                .exit_code,
            0);
  fs::create_hard_link(src_ / "a.xlsx", src_ / "b.xlsx");
  const CliRun r = run(folders());
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string saved = saved_line();
  EXPECT_TRUE(r.out.ends_with(saved.substr(0, saved.size() - 1) + "（行数超出一个工作表，其余行在“数据合并结果2”）\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(MergeCliTest, VersionIsTheProgramsVersion) {
  const CliRun r = run("--version");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "tabulor-merge (Tabulor) " + std::string(platform::kProductVersion) + "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(MergeCliTest, HelpInChineseAndEnglish) {
  const CliRun r = run("--help");
  EXPECT_EQ(r.code, 0);
  for (const char* word : {"--sheet N",
                           "--sheet-name",
                           "--ranges",
                           "--header",
                           "--add-file-name",
                           "--add-sheet-name",
                           "--layout",
                           "--align-by-header",
                           "--jobs",
                           "--version",
                           "合并结果.xlsx",
                           "Merges every",
                           "表头",
                           "header",
                           "  3  ",
                           "skipped",
                           "跳过",
                           "standard error",
                           "标准错误",
                           "continued on"}) {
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

// Starts tabulor-merge on one thread from source into save as a child process, its output
// in out and err, with temporary_folder as its TMPDIR when one is given; its pid, or -1.
pid_t start_merge(const fs::path& source, const fs::path& save, const fs::path& out, const fs::path& err,
                  const fs::path& temporary_folder = {}) {
  const std::string program = TABULOR_PROGRAM_DIR "/tabulor-merge";
  std::vector<std::string> words = {program, platform::path_to_utf8(source), platform::path_to_utf8(save), "--jobs",
                                    "1"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** v = environ; *v; ++v)
    if (!std::string_view(*v).starts_with("TMPDIR=")) variables.emplace_back(*v);
  if (!temporary_folder.empty()) variables.push_back("TMPDIR=" + temporary_folder.string());
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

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
    const fs::path out = tmp_.path() / "stdout", err = tmp_.path() / "stderr";
    const pid_t pid = start_merge(big, save_, out, err);
    ASSERT_GT(pid, 0);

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

// The names in folder that begin with prefix, and the largest size among those files.
struct Found {
  std::vector<std::string> names;
  std::uintmax_t largest = 0;
};
Found files_beginning(const fs::path& folder, std::string_view prefix) {
  Found found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = platform::path_to_utf8(entry.path().filename());
    if (!name.starts_with(prefix)) continue;
    found.names.push_back(name);
    std::error_code size_ec;
    const std::uintmax_t size = fs::file_size(entry.path(), size_ec);
    if (!size_ec) found.largest = std::max(found.largest, size);
  }
  return found;
}

// A merge killed outright (kill -9) cannot clean up: it leaves its temporary result in the
// save folder and its spill file in the temporary folder. The next merge removes what
// every killed run left, whatever the moment of the kill; a merge that runs at the same
// time as another keeps its hands off the other's files.
TEST_F(MergeCliTest, WhatKilledMergesLeftIsRemovedByTheNextButNotWhatARunningOneWrites) {
  // 120 workbooks of 20,000 distinct texts: the texts spill, and the merge takes a while.
  const fs::path big = tmp_.path() / "big", spill = tmp_.path() / "spill";
  fs::create_directories(big);
  fs::create_directories(spill);
  std::string rows;
  for (int r = 0; r < 20000; ++r)
    rows += std::string(r ? "," : "") + "[" + std::to_string(r) + ", \"一段不重复的文本 " + std::to_string(r) + "\"]";
  testing::make_books(big, R"({"book 0.xlsx": [{"title": "S", "rows": [)" + rows + "]}]}");
  for (int i = 1; i < 120; ++i)
    fs::create_hard_link(big / "book 0.xlsx", big / ("book " + std::to_string(i) + ".xlsx"));
  const fs::path out = tmp_.path() / "stdout", err = tmp_.path() / "stderr";
  const std::string result_prefix = "合并结果.xlsx.~tmp", spill_prefix = "tabulor-strings-";

  // The moments of the kills, each a state of the files the merge writes.
  struct Moment {
    const char* what;
    std::function<bool()> reached;
  };
  const std::vector<Moment> moments = {
      {"as the temporary result appears", [&] { return !files_beginning(save_, result_prefix).names.empty(); }},
      {"as the texts first spill", [&] { return !files_beginning(spill, spill_prefix).names.empty(); }},
      {"with 2 MB of texts spilled", [&] { return files_beginning(spill, spill_prefix).largest > (2u << 20); }},
      {"with 4 MB of the result written", [&] { return files_beginning(save_, result_prefix).largest > (4u << 20); }},
  };
  std::size_t left_behind = 0;
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.what);
    const pid_t pid = start_merge(big, save_, out, err, spill);
    ASSERT_GT(pid, 0);
    const bool reached = testing::eventually(moment.reached);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(reached) << read_file(err);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the merge ended before the kill";
    left_behind = std::max(left_behind, files_beginning(save_, result_prefix).names.size() +
                                            files_beginning(spill, spill_prefix).names.size());
  }
  EXPECT_GT(left_behind, 0u) << "a killed merge left nothing to clean up: the test proves nothing";

  // A small merge, whose texts never spill, clears both folders all the same.
  const pid_t pid = start_merge(src_, save_, out, err, spill);
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
  EXPECT_EQ(names_in(save_), std::set<std::string>{"合并结果.xlsx"});
  EXPECT_EQ(names_in(spill), std::set<std::string>{});

  // A merge at work while a second one starts, ends and sweeps the same folders.
  const pid_t running = start_merge(big, save_, out, err, spill);
  ASSERT_GT(running, 0);
  const bool spilling = testing::eventually([&] {
    return !files_beginning(save_, result_prefix).names.empty() && !files_beginning(spill, spill_prefix).names.empty();
  });
  const std::vector<std::string> its_result = files_beginning(save_, result_prefix).names;
  const std::vector<std::string> its_spill = files_beginning(spill, spill_prefix).names;
  const pid_t second = start_merge(src_, save_, tmp_.path() / "stdout2", tmp_.path() / "stderr2", spill);
  int second_status = 0;
  if (second > 0) waitpid(second, &second_status, 0);
  const bool still_running = waitpid(running, &status, WNOHANG) == 0;
  const std::vector<std::string> result_after = files_beginning(save_, result_prefix).names;
  const std::vector<std::string> spill_after = files_beginning(spill, spill_prefix).names;
  kill(running, SIGKILL);
  waitpid(running, &status, 0);
  ASSERT_TRUE(spilling) << read_file(err);
  ASSERT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0) << read_file(tmp_.path() / "stderr2");
  ASSERT_TRUE(still_running) << "the first merge ended before the second: the test proves nothing";
  EXPECT_EQ(result_after, its_result);
  EXPECT_EQ(spill_after, its_spill);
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
