// The conversion job with the real LibreOffice, and the tabulor-convert command. Every
// output is read back by openpyxl and compared with what xlrd reads from its source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <stop_token>
#include <string_view>
#include <utility>
#include <variant>

#include "convert/conversion_job.h"
#include "convert/conversion_texts.h"
#include "jobs/job_runner.h"
#include "platform/paths.h"
#include "platform/product.h"
#include "support.h"
#include "support/eventually.h"
#include "support/office_processes.h"
#include "support/recording_window.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace tabulor::convert {
namespace {

using namespace std::chrono_literals;

using tabulor::testing::eventually;
using tabulor::testing::libreoffice_profiles_in;
using tabulor::testing::processes_mentioning;
using tabulor::testing::read_file;
using tabulor::testing::RecordingWindow;
using tabulor::testing::result_count;
using tabulor::testing::shell_quote;
using tabulor::testing::Stderr;
using tabulor::testing::TempFolder;
using tabulor::testing::write_file;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

const fs::path kXls = fs::path(TABULOR_SHARED_DIR) / "corpus" / "xls";
const fs::path kXlsx = fs::path(TABULOR_SHARED_DIR) / "corpus" / "xlsx";
const fs::path kCompare = fs::path(TABULOR_SOURCE_DIR) / "tests" / "convert" / "compare_values.py";
const fs::path kConvert = fs::path(TABULOR_PROGRAM_DIR) / "tabulor-convert";

std::string utf8(const fs::path& path) { return platform::path_to_utf8(path); }

// The command and its output, standard error included.
tabulor::testing::CommandResult run_command(const std::string& command) {
  return tabulor::testing::run_command(command, Stderr::Captured);
}

void copy_workbook(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Runs the compare script over source/output pairs; empty when all values agree.
std::string value_differences(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
  std::string command = "/usr/bin/python3 " + shell_quote(kCompare);
  for (const auto& [source, output] : pairs) command += " " + shell_quote(source) + " " + shell_quote(output);
  auto result = run_command(command);
  return result.exit_code == 0 ? std::string() : result.output + " (exit " + std::to_string(result.exit_code) + ")";
}

// The request the window makes of two folders that exist.
ConversionRequest request_for(const fs::path& source, const fs::path& save) {
  auto checked = read_conversion_request(utf8(source), utf8(save));
  if (auto* refusal = std::get_if<jobs::Message>(&checked)) ADD_FAILURE() << "refused: " << refusal->text;
  return std::get<ConversionRequest>(checked);
}

// The installed environment, with LibreOffice's profile folder made under parent.
ConversionEnvironment with_profiles_in(const fs::path& parent) {
  ConversionEnvironment env = ConversionEnvironment::installed();
  env.start_application = [parent] { return office::start_libreoffice({.program_dir = {}, .profile_parent = parent}); };
  return env;
}

// Workbooks that LibreOffice converts without changing a value, of every BIFF version:
// BIFF5 and BIFF8, the 1904 date system, dates and times, rich and CJK text, two sheets
// of which one is hidden, sheet names in a double-byte code page.
const char* const kRobustXls[] = {
    "calamine__date_1904.xls",
    "libxls__biff5-label-records.xls",
    "poi__chinese-provinces.xls",
    "poi__TwoSheetsOneHidden.xls",
    "xlrd__Formate.xls",
    "poi__DBCSSheetName.xls",
    "sheetjs__biff5__rich_text_stress.xls",
};

TEST(ConversionWithLibreOffice, CorpusWorkbooksKeepTheirValuesAndRelativePaths) {
  TempFolder dir;
  const fs::path src = dir / "源", save = dir / "out";
  fs::create_directories(save);
  std::vector<std::pair<fs::path, fs::path>> expected;
  int i = 0;
  for (const char* name : kRobustXls) {
    const fs::path rel = (i++ % 2 == 0) ? fs::path(name) : platform::path_from_utf8("子目录/深") / name;
    copy_workbook(kXls / name, src / rel);
    expected.emplace_back(src / rel, save / platform::path_from_utf8(utf8(rel) + "x"));
  }
  // The ending in capitals: saved under its own name with an X in the same case.
  copy_workbook(kXls / "sheetjs__crlf__CRLFX5_5.XLS", src / "DATA.XLS");
  expected.emplace_back(src / "DATA.XLS", save / "DATA.XLSX");
  const fs::path sub = platform::path_from_utf8("子目录");
  copy_workbook(kXlsx / "calamine__date.xlsx", src / sub / "book.xlsx");
  expected.emplace_back(src / sub / "book.xlsx", save / sub / "book.xlsx");

  // Chinese names must survive a process without a UTF-8 locale.
  setenv("LC_ALL", "C", 1);
  RecordingWindow window;
  run_conversion(window, request_for(src, save));
  unsetenv("LC_ALL");

  EXPECT_TRUE(window.messages().empty());
  EXPECT_EQ(result_count(window.status()), static_cast<int>(expected.size())) << window.status();
  for (const auto& [source, output] : expected) EXPECT_TRUE(fs::exists(output)) << output;
  EXPECT_FALSE(fs::exists(save / "DATA.XLSx"));
  EXPECT_EQ(value_differences(expected), "");
}

// A list long enough for several instances: converted by one instance and by several,
// the results are the same files with the same values, and each instance ends with the
// job.
TEST(ConversionWithLibreOffice, SeveralInstancesGiveTheResultsOfOne) {
  TempFolder dir, profiles;
  const fs::path src = dir / "src";
  std::vector<std::string> names;
  for (int copy = 0; copy < 3; ++copy) {
    for (const char* name : kRobustXls) {
      const fs::path rel = fs::path(copy == 1 ? "子目录" : "") / (std::to_string(copy) + "_" + name);
      copy_workbook(kXls / name, src / rel);
      names.push_back(utf8(rel));
    }
  }
  ASSERT_GE(names.size(), 21u);
  std::map<std::size_t, std::set<std::string>> saved;
  for (const std::size_t instances : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(std::to_string(instances) + " instances");
    const fs::path save = dir / ("out" + std::to_string(instances));
    fs::create_directories(save);
    ConversionEnvironment env = with_profiles_in(profiles.path());
    env.max_applications = instances;
    std::atomic<int> started{0};
    const auto start = env.start_application;
    env.start_application = [&started, start] {
      ++started;
      return start();
    };
    RecordingWindow window;
    run_conversion(window, request_for(src, save), {}, env);
    EXPECT_TRUE(window.messages().empty());
    EXPECT_EQ(result_count(window.status()), static_cast<int>(names.size())) << window.status();
    EXPECT_EQ(started.load(), instances == 1 ? 1 : 3);
    std::vector<std::pair<fs::path, fs::path>> pairs;
    for (const auto& name : names)
      pairs.emplace_back(src / platform::path_from_utf8(name), save / platform::path_from_utf8(name + "x"));
    EXPECT_EQ(value_differences(pairs), "");
    for (const auto& entry : fs::recursive_directory_iterator(save))
      if (entry.is_regular_file()) saved[instances].insert(utf8(entry.path().lexically_relative(save)));
    EXPECT_TRUE(processes_mentioning(utf8(profiles.path())).empty());
    EXPECT_TRUE(libreoffice_profiles_in(profiles.path()).empty());
  }
  // No temporary result or lock file is left beside them.
  EXPECT_EQ(saved[1].size(), names.size());
  EXPECT_EQ(saved[4], saved[1]);
}

// The LibreOffice main processes (soffice.bin) whose command line mentions text.
std::size_t main_processes_mentioning(const std::string& text) {
  std::size_t n = 0;
  for (pid_t pid : processes_mentioning(text)) {
    std::string name;
    try {
      name = read_file(fs::path("/proc") / std::to_string(pid) / "comm");
    } catch (const std::exception&) {
      continue;  // ended meanwhile
    }
    n += name.starts_with("soffice.bin");
  }
  return n;
}

// An instance is started only where the list repays its start (about ten files): a short
// folder is converted by one instance alone, a longer one is shared.
TEST(ConversionWithLibreOffice, InstancesAreStartedAsTheListRepaysThem) {
  struct Case {
    int files;
    int instances;
  };
  for (const Case c : {Case{5, 1}, Case{12, 2}}) {
    SCOPED_TRACE(std::to_string(c.files) + " files");
    TempFolder dir, profiles;
    const fs::path src = dir / "src", save = dir / "save";
    fs::create_directories(save);
    for (int i = 0; i < c.files; ++i)
      copy_workbook(kXls / kRobustXls[static_cast<std::size_t>(i) % std::size(kRobustXls)],
                    src / (std::to_string(i) + ".xls"));
    ConversionEnvironment env = with_profiles_in(profiles.path());
    env.max_applications = 4;
    std::atomic<int> started{0};
    const auto start = env.start_application;
    env.start_application = [&started, start] {
      ++started;
      return start();
    };
    RecordingWindow window;
    // Looked at as each file is settled: how many instances run at once.
    std::size_t most_running = 0;
    window.set_on_call([&](const std::string&) {
      most_running = std::max(most_running, main_processes_mentioning(utf8(profiles.path())));
    });
    run_conversion(window, request_for(src, save), {}, env);
    EXPECT_TRUE(window.messages().empty());
    EXPECT_EQ(result_count(window.status()), c.files) << window.status();
    EXPECT_EQ(started.load(), c.instances);
    EXPECT_GE(most_running, 1u);
    EXPECT_LE(most_running, static_cast<std::size_t>(c.instances));
    EXPECT_TRUE(processes_mentioning(utf8(profiles.path())).empty());
  }
}

// Excel's own formats that are not BIFF: Excel 2003 XML (SpreadsheetML) and the HTML
// tables that web systems export under an .xls name.
const std::string kExcel2003Xml = R"(<?xml version="1.0"?>
<?mso-application progid="Excel.Sheet"?>
<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"
 xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet">
 <Worksheet ss:Name="数据">
  <Table>
   <Row><Cell><Data ss:Type="String">名称</Data></Cell><Cell><Data ss:Type="String">数量</Data></Cell></Row>
   <Row><Cell><Data ss:Type="String">苹果</Data></Cell><Cell><Data ss:Type="Number">3.5</Data></Cell></Row>
  </Table>
 </Worksheet>
</Workbook>
)";
const std::string kHtmlTable = R"(<html xmlns:x="urn:schemas-microsoft-com:office:excel">
<head><meta http-equiv="Content-Type" content="text/html; charset=utf-8"></head>
<body><TABLE border="1">
<tr><td>名称</td><td>数量</td></tr>
<tr><td>苹果</td><td>3.5</td></tr>
</TABLE></body></html>
)";

// The cells of every sheet of an output workbook, as openpyxl reads them: "title: [[...]]".
std::string cells_of(const fs::path& workbook) {
  auto r = run_command(
      "/usr/bin/python3 -c " +
      shell_quote(std::string_view(
          "import sys, openpyxl\n"
          "wb = openpyxl.load_workbook(sys.argv[1])\n"
          "for ws in wb: print(ws.title + ': ' + repr([[c.value for c in row] for row in ws.iter_rows()]))")) +
      " " + shell_quote(workbook));
  return r.output;
}

// Real folders as users have them, each converted by the real LibreOffice.
// The request's folder texts for dir's "src" and its "save", made when missing.
std::pair<std::string, std::string> source_and_save(const fs::path& dir) {
  fs::create_directories(dir / "save");
  return {utf8(dir / "src"), utf8(dir / "save")};
}

struct FolderCase {
  const char* name;
  // Fills the folder; returns the request's two folder texts.
  std::function<std::pair<std::string, std::string>(const fs::path& dir)> make;
  int runs;  // the same request made this many times, one after the other
  std::function<void(const fs::path& dir, const RecordingWindow& window)> check;  // after each run
  // Before each run: what the window does meanwhile, and the job's environment.
  std::function<void(const fs::path& dir, RecordingWindow& window, ConversionEnvironment& env)> arrange = nullptr;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ConversionOfRealFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ConversionOfRealFolders, ResultsLandWhereTheyBelong) {
  const FolderCase& c = GetParam();
  TempFolder dir;
  const auto [source, save] = c.make(dir.path());
  for (int run = 1; run <= c.runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    RecordingWindow window;
    window.set_default_answer(true);
    ConversionEnvironment env = ConversionEnvironment::installed();
    if (c.arrange) c.arrange(dir.path(), window, env);
    run_conversion(window, ConversionRequest{source, save}, {}, env);
    c.check(dir.path(), window);
  }
  // Nothing of LibreOffice's is left in the save folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = utf8(entry.path().filename());
    EXPECT_FALSE(name.starts_with(".~") || name.starts_with("lu") || name.ends_with("#")) << entry.path();
  }
}

const fs::path kGood = kXls / "poi__chinese-provinces.xls";
const fs::path kOther = kXls / "xlrd__Formate.xls";

// The id of a process that has ended: a shell that printed its own and exited.
std::string ended_process_id() {
  std::string pid = run_command("sh -c 'echo $$'").output;
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
  return pid;
}

// The results of files, their values compared with their sources: name -> result name.
std::string differences_under(const fs::path& src, const fs::path& save, const std::vector<std::string>& names) {
  std::vector<std::pair<fs::path, fs::path>> pairs;
  for (const auto& name : names) pairs.emplace_back(src / name, save / (name + "x"));
  return value_differences(pairs);
}

// The names "00.xls" ... of a folder of count robust workbooks.
std::vector<std::string> numbered_workbooks(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back((i < 10 ? "0" : "") + std::to_string(i) + ".xls");
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionOfRealFolders,
    ::testing::Values(
        FolderCase{"SourceFolderTextEndsInASeparator",
                   [](const fs::path& dir) {
                     copy_workbook(kGood, dir / "src" / "a.xls");
                     copy_workbook(kOther, dir / "src" / "sub" / "b.xls");
                     fs::create_directories(dir / "save");
                     return std::pair{utf8(dir / "src") + "/", utf8(dir / "save")};
                   },
                   1,
                   [](const fs::path& dir, const RecordingWindow& window) {
                     EXPECT_TRUE(window.messages().empty());
                     EXPECT_EQ(result_count(window.status()), 2) << window.status();
                     EXPECT_EQ(value_differences({{dir / "src" / "a.xls", dir / "save" / "a.xlsx"},
                                                  {dir / "src" / "sub" / "b.xls", dir / "save" / "sub" / "b.xlsx"}}),
                               "");
                     EXPECT_FALSE(fs::exists(dir / "savea.xlsx"));
                     EXPECT_FALSE(fs::exists(dir / "savesub"));
                   }},
        FolderCase{"SaveFolderInsideTheSourceFolder",
                   [](const fs::path& dir) {
                     copy_workbook(kGood, dir / "src" / "a.xls");
                     copy_workbook(kOther, dir / "src" / "sub" / "b.xls");
                     fs::create_directories(dir / "src" / "out");
                     return std::pair{utf8(dir / "src"), utf8(dir / "src" / "out")};
                   },
                   3,
                   [](const fs::path& dir, const RecordingWindow& window) {
                     EXPECT_TRUE(window.messages().empty());
                     EXPECT_EQ(result_count(window.status()), 2) << window.status();
                     EXPECT_EQ(
                         value_differences({{dir / "src" / "a.xls", dir / "src" / "out" / "a.xlsx"},
                                            {dir / "src" / "sub" / "b.xls", dir / "src" / "out" / "sub" / "b.xlsx"}}),
                         "");
                     EXPECT_FALSE(fs::exists(dir / "src" / "out" / "out"));
                   }},
        // Each .xls gets its .xlsx beside it, and a later run converts it there again:
        // the .xlsx of an .xls is its result, not one more source.
        FolderCase{"SaveFolderIsTheSourceFolder",
                   [](const fs::path& dir) {
                     copy_workbook(kGood, dir / "both" / "a.xls");
                     copy_workbook(kXlsx / "calamine__date.xlsx", dir / "both" / "c.xlsx");
                     copy_workbook(kXlsx / "calamine__date.xlsx", dir / "original.xlsx");
                     copy_workbook(kOther, dir / "both" / "sub" / "f.xls");
                     return std::pair{utf8(dir / "both"), utf8(dir / "both")};
                   },
                   3,
                   [](const fs::path& dir, const RecordingWindow& window) {
                     EXPECT_TRUE(window.messages().empty());
                     EXPECT_EQ(result_count(window.status()), 3) << window.status();
                     EXPECT_EQ(value_differences({{dir / "both" / "a.xls", dir / "both" / "a.xlsx"},
                                                  {dir / "original.xlsx", dir / "both" / "c.xlsx"},
                                                  {dir / "both" / "sub" / "f.xls", dir / "both" / "sub" / "f.xlsx"}}),
                               "");
                     int files = 0;
                     for (const auto& entry : fs::recursive_directory_iterator(dir / "both"))
                       files += entry.is_regular_file();
                     EXPECT_EQ(files, 5);
                   }},
        FolderCase{"NameThatIsNotUtf8",
                   [](const fs::path& dir) {
                     copy_workbook(kGood, dir / "src" / "a.xls");
                     copy_workbook(kOther, dir / "src" / "b\xb1\xed.xls");  // GBK bytes
                     copy_workbook(kOther, dir / "src" / "c.xls");
                     return source_and_save(dir);
                   },
                   1,
                   [](const fs::path& dir, const RecordingWindow& window) {
                     ASSERT_EQ(window.messages().size(), 1u);
                     EXPECT_EQ(window.messages()[0].text,
                               skip_question(utf8(dir / "src" / "b\xb1\xed.xls"), kReasonBadName));
                     EXPECT_EQ(result_count(window.status()), 2) << window.status();
                     EXPECT_TRUE(fs::exists(dir / "save" / "c.xlsx"));
                   }},
        FolderCase{"WhatExcelOpensIsConvertedAndTextIsNot",
                   [](const fs::path& dir) {
                     write_file(dir / "src" / "2003.xls", kExcel2003Xml);
                     write_file(dir / "src" / "web.xls", kHtmlTable);
                     write_file(dir / "src" / "page.xls", "<html><body><p>没有表格</p></body></html>");
                     write_file(dir / "src" / "tabs.xls", "名称\t数量\n苹果\t3.5\n");
                     return source_and_save(dir);
                   },
                   1,
                   [](const fs::path& dir, const RecordingWindow& window) {
                     ASSERT_EQ(window.messages().size(), 2u);
                     EXPECT_EQ(window.messages()[0].text, skip_question(utf8(dir / "src" / "page.xls"), kReasonOpen));
                     EXPECT_EQ(window.messages()[1].text, skip_question(utf8(dir / "src" / "tabs.xls"), kReasonOpen));
                     EXPECT_EQ(result_count(window.status()), 2) << window.status();
                     EXPECT_EQ(cells_of(dir / "save" / "2003.xlsx"), "数据: [['名称', '数量'], ['苹果', 3.5]]\n");
                     EXPECT_EQ(cells_of(dir / "save" / "web.xlsx"), "Sheet1: [['名称', '数量'], ['苹果', 3.5]]\n");
                     EXPECT_FALSE(fs::exists(dir / "save" / "page.xlsx"));
                     EXPECT_FALSE(fs::exists(dir / "save" / "tabs.xlsx"));
                   }},
        // Long enough to be shared among instances: the same question and results as one
        // instance gives, and no temporary result left beside them.
        FolderCase{"ALongListIsSharedAmongInstances",
                   [](const fs::path& dir) {
                     const auto names = numbered_workbooks(25);
                     for (std::size_t i = 0; i < names.size(); ++i)
                       copy_workbook(kXls / kRobustXls[i % std::size(kRobustXls)], dir / "src" / names[i]);
                     write_file(dir / "src" / "12 text.xls", "name,value\nx,1\n");
                     return source_and_save(dir);
                   },
                   1,
                   [](const fs::path& dir, const RecordingWindow& window) {
                     ASSERT_EQ(window.messages().size(), 1u);
                     EXPECT_EQ(window.messages()[0].text,
                               skip_question(utf8(dir / "src" / "12 text.xls"), kReasonOpen));
                     EXPECT_EQ(result_count(window.status()), 25) << window.status();
                     EXPECT_EQ(differences_under(dir / "src", dir / "save", numbered_workbooks(25)), "");
                     EXPECT_FALSE(fs::exists(dir / "save" / "12 text.xlsx"));
                   },
                   [](const fs::path&, RecordingWindow&, ConversionEnvironment& env) { env.max_applications = 4; }},
        // A LibreOffice that stops answering on a file (stopped, as by a frozen machine):
        // ended at the time limit, the file asked about, the rest converted by a fresh one.
        FolderCase{"AFileThatTakesTooLongIsAskedAbout",
                   [](const fs::path& dir) {
                     copy_workbook(kGood, dir / "src" / "1.xls");
                     copy_workbook(kOther, dir / "src" / "2.xls");
                     copy_workbook(kGood, dir / "src" / "3.xls");
                     return source_and_save(dir);
                   },
                   1,
                   [](const fs::path& dir, const RecordingWindow& window) {
                     ASSERT_EQ(window.messages().size(), 1u);
                     EXPECT_EQ(window.messages()[0].text,
                               skip_question(utf8(dir / "src" / "2.xls"), timed_out_reason(3s)));
                     EXPECT_EQ(result_count(window.status()), 2) << window.status();
                     EXPECT_EQ(value_differences({{dir / "src" / "1.xls", dir / "save" / "1.xlsx"},
                                                  {dir / "src" / "3.xls", dir / "save" / "3.xlsx"}}),
                               "");
                     EXPECT_FALSE(fs::exists(dir / "save" / "2.xlsx"));
                     EXPECT_TRUE(processes_mentioning(utf8(dir / "profiles")).empty());
                   },
                   [](const fs::path& dir, RecordingWindow& window, ConversionEnvironment& env) {
                     fs::create_directories(dir / "profiles");
                     env = with_profiles_in(dir / "profiles");
                     env.file_time_limit = 3s;
                     window.set_on_call([dir](const std::string& line) {
                       if (line != "status: " + utf8(dir / "src" / "2.xls")) return;
                       for (pid_t pid : processes_mentioning(utf8(dir / "profiles"))) kill(pid, SIGSTOP);
                     });
                   }},
        // What a killed run left in the save folder and its subfolders (a half-written
        // temporary result and LibreOffice's lock file of it) goes with the next run.
        FolderCase{"LeftoversOfAKilledRunAreRemoved",
                   [](const fs::path& dir) {
                     copy_workbook(kGood, dir / "src" / "a.xls");
                     copy_workbook(kOther, dir / "src" / "sub" / "b.xls");
                     const std::string store = ".~tabulor-" + ended_process_id() + "_77.xlsx";
                     for (const fs::path& folder : {dir / "save", dir / "save" / "sub"}) {
                       write_file(folder / store, "half");
                       write_file(folder / (".~lock." + store + "#"), "lock");
                     }
                     return source_and_save(dir);
                   },
                   1,
                   [](const fs::path& dir, const RecordingWindow& window) {
                     EXPECT_TRUE(window.messages().empty());
                     EXPECT_EQ(result_count(window.status()), 2) << window.status();
                     EXPECT_EQ(value_differences({{dir / "src" / "a.xls", dir / "save" / "a.xlsx"},
                                                  {dir / "src" / "sub" / "b.xls", dir / "save" / "sub" / "b.xlsx"}}),
                               "");
                   }},
        // A file deleted after the folder was listed: asked about by name, with the reason.
        FolderCase{"AFileThatVanishesIsAskedAboutByName",
                   [](const fs::path& dir) {
                     copy_workbook(kGood, dir / "src" / "a.xls");
                     copy_workbook(kOther, dir / "src" / "b.xls");
                     copy_workbook(kOther, dir / "src" / "c.xls");
                     return source_and_save(dir);
                   },
                   1,
                   [](const fs::path& dir, const RecordingWindow& window) {
                     ASSERT_EQ(window.messages().size(), 1u);
                     EXPECT_EQ(window.messages()[0].text, skip_question(utf8(dir / "src" / "b.xls"), kReasonVanished));
                     EXPECT_EQ(result_count(window.status()), 2) << window.status();
                     EXPECT_TRUE(fs::exists(dir / "save" / "c.xlsx"));
                     EXPECT_FALSE(fs::exists(dir / "save" / "b.xlsx"));
                   },
                   [](const fs::path& dir, RecordingWindow& window, ConversionEnvironment&) {
                     window.set_on_call([dir](const std::string& line) {
                       if (line == "status: " + utf8(dir / "src" / "b.xls")) fs::remove(dir / "src" / "b.xls");
                     });
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder with good workbooks around damaged ones.
struct DamagedFolder {
  TempFolder dir;
  fs::path src = dir.path() / "src";
  fs::path save = dir.path() / "save";
  DamagedFolder() {
    fs::create_directories(save);
    copy_workbook(kXls / "poi__chinese-provinces.xls", src / "1 good.xls");
    write_file(src / "2 damaged.xls", read_file(kXls / "libxls__types.xls").substr(0, 3000));
    write_file(src / "3 text.xls", "name,value\nx,1\n");
    write_file(src / "4 empty.xlsx", "");
    copy_workbook(kXls / "xlrd__Formate.xls", src / "5 good.xls");
  }
};

TEST(ConversionWithLibreOffice, DamagedFilesAnsweredYesAreSkipped) {
  DamagedFolder f;
  RecordingWindow window;
  window.answer({true, true, true});
  run_conversion(window, request_for(f.src, f.save));
  ASSERT_EQ(window.messages().size(), 3u);
  const char* damaged[] = {"2 damaged.xls", "3 text.xls", "4 empty.xlsx"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(window.messages()[i].kind, jobs::MessageBox::YesNo);
    // Each question names its file and why it was not converted.
    EXPECT_EQ(window.messages()[i].text, skip_question(utf8(f.src / damaged[i]), kReasonOpen));
  }
  EXPECT_EQ(result_count(window.status()), 2) << window.status();
  EXPECT_EQ(value_differences(
                {{f.src / "1 good.xls", f.save / "1 good.xlsx"}, {f.src / "5 good.xls", f.save / "5 good.xlsx"}}),
            "");
  EXPECT_FALSE(fs::exists(f.save / "2 damaged.xlsx"));
  EXPECT_FALSE(fs::exists(f.save / "4 empty.xlsx"));
}

TEST(ConversionWithLibreOffice, DamagedFileAnsweredNoEndsTheJobAndFreesTheFlag) {
  DamagedFolder f;
  TempFolder profiles;
  RecordingWindow window;
  window.answer({false});
  jobs::JobRunner runner(window);
  window.set_busy_probe([&runner] { return runner.busy(); });
  auto claim = runner.claim();
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(runner.start(std::move(*claim),
                           [&window, request = request_for(f.src, f.save), env = with_profiles_in(profiles.path())](
                               std::stop_token stop) { run_conversion(window, request, std::move(stop), env); }));
  ASSERT_TRUE(eventually([&] { return !runner.busy(); }));
  runner.stop_and_join();
  window.set_busy_probe(nullptr);
  ASSERT_EQ(window.messages().size(), 1u);
  EXPECT_EQ(window.messages()[0].text, skip_question(utf8(f.src / "2 damaged.xls"), kReasonOpen));
  EXPECT_TRUE(window.messages()[0].busy);
  EXPECT_EQ(window.status(), utf8(f.src / "2 damaged.xls"));
  EXPECT_TRUE(fs::exists(f.save / "1 good.xlsx"));
  EXPECT_FALSE(fs::exists(f.save / "5 good.xlsx"));
  EXPECT_TRUE(libreoffice_profiles_in(profiles.path()).empty());
}

TEST(ConversionWithLibreOffice, EmptyFolderStartsAndQuitsTheApplication) {
  TempFolder dir;
  fs::create_directories(dir.path() / "src");
  int started = 0, quit = 0;
  // The installed application, watched.
  class Watched : public office::Application {
   public:
    Watched(std::unique_ptr<office::Application> app, int& quit) : app_(std::move(app)), quit_(quit) {}
    std::string name() const override { return app_->name(); }
    void set_visible(bool v) override { app_->set_visible(v); }
    void set_display_alerts(bool v) override { app_->set_display_alerts(v); }
    std::unique_ptr<office::Workbook> open(const fs::path& p) override { return app_->open(p); }
    void quit() override {
      app_->quit();
      ++quit_;
    }
    void interrupt() override { app_->interrupt(); }

   private:
    std::unique_ptr<office::Application> app_;
    int& quit_;
  };
  ConversionEnvironment env = ConversionEnvironment::installed();
  env.start_application = [&]() -> std::unique_ptr<office::Application> {
    auto app = office::start_libreoffice({.program_dir = {}, .profile_parent = dir.path()});
    if (!app) return nullptr;
    ++started;
    return std::make_unique<Watched>(std::move(app), quit);
  };
  RecordingWindow window;
  run_conversion(window, request_for(dir.path() / "src", dir.path()), {}, env);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(result_count(window.status()), 0) << window.status();
  EXPECT_TRUE(libreoffice_profiles_in(dir.path()).empty());
}

// The window closed during a conversion: the job's stop token is set while LibreOffice
// works on a file. The job ends within moments, says nothing, and leaves no LibreOffice
// process and no profile folder behind.
TEST(ConversionWithLibreOffice, AStopWhileConvertingEndsTheJobAtOnceAndLeavesNoInstance) {
  TempFolder dir, profiles;
  const fs::path src = dir.path() / "src", save = dir.path() / "save";
  fs::create_directories(save);
  // Large workbooks, so that the stop comes while one is being opened or saved.
  constexpr int kFiles = 6;
  for (int i = 1; i <= kFiles; ++i)
    copy_workbook(kXls / "poi__57231_MixedGasReport.xls", src / ("book " + std::to_string(i) + ".xls"));

  RecordingWindow window;
  jobs::JobRunner runner(window);
  auto claim = runner.claim();
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(runner.start(std::move(*claim),
                           [&window, request = request_for(src, save), env = with_profiles_in(profiles.path())](
                               std::stop_token stop) { run_conversion(window, request, std::move(stop), env); }));
  // The second file is in hand: the first one has been converted by a running instance.
  const std::string second = utf8(src / "book 2.xls");
  ASSERT_TRUE(eventually([&] { return window.status() == second; }, 120s)) << window.status();
  ASSERT_EQ(libreoffice_profiles_in(profiles.path()).size(), 1u);
  const auto asked = std::chrono::steady_clock::now();
  runner.stop_and_join();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, 5s) << std::chrono::duration<double>(took).count() << " s";

  EXPECT_TRUE(window.messages().empty()) << window.messages().front().text;
  EXPECT_EQ(result_count(window.status()), -1) << window.status();
  EXPECT_TRUE(fs::exists(save / "book 1.xlsx"));
  EXPECT_FALSE(fs::exists(save / ("book " + std::to_string(kFiles) + ".xlsx")));
  EXPECT_TRUE(processes_mentioning(utf8(profiles.path())).empty());
  EXPECT_TRUE(libreoffice_profiles_in(profiles.path()).empty());
  EXPECT_FALSE(runner.busy());
  // Nothing of the ended save is left: no temporary workbook, lock or "lu*.tmp" file in
  // the save folder, no socket of the instance's pipe.
  for (const auto& entry : fs::directory_iterator(save)) {
    const std::string name = utf8(entry.path().filename());
    EXPECT_TRUE(name.starts_with("book ") && name.ends_with(".xlsx")) << name;
  }
  const std::string pipes = "OSL_PIPE_" + std::to_string(getuid()) + "_tabulor_" + std::to_string(getpid()) + "_";
  for (const auto& entry : fs::directory_iterator("/tmp"))
    EXPECT_FALSE(utf8(entry.path().filename()).starts_with(pipes));
}

// A LibreOffice that hangs (stopped, as by a debugger or a frozen machine) while a file is
// in hand: at the time limit it is ended, the file is asked about, and a fresh instance
// converts the rest.
TEST(ConversionWithLibreOffice, AHungInstanceIsEndedAtTheTimeLimitAndTheJobGoesOn) {
  TempFolder dir, profiles;
  const fs::path src = dir.path() / "src", save = dir.path() / "save";
  fs::create_directories(save);
  copy_workbook(kGood, src / "1.xls");
  copy_workbook(kOther, src / "2.xls");
  copy_workbook(kGood, src / "3.xls");
  RecordingWindow window;
  window.set_default_answer(true);
  std::vector<pid_t> stopped;
  window.set_on_call([&](const std::string& line) {
    if (line == "status: " + utf8(src / "2.xls")) {
      stopped = processes_mentioning(utf8(profiles.path()));
      for (pid_t pid : stopped) kill(pid, SIGSTOP);
    }
  });
  ConversionEnvironment env = with_profiles_in(profiles.path());
  env.file_time_limit = 3s;
  const auto started = std::chrono::steady_clock::now();
  run_conversion(window, request_for(src, save), {}, env);
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(stopped.empty());
  ASSERT_EQ(window.messages().size(), 1u);
  EXPECT_EQ(window.messages()[0].text, skip_question(utf8(src / "2.xls"), timed_out_reason(3s)));
  EXPECT_EQ(result_count(window.status()), 2) << window.status();
  EXPECT_EQ(value_differences({{src / "1.xls", save / "1.xlsx"}, {src / "3.xls", save / "3.xlsx"}}), "");
  EXPECT_FALSE(fs::exists(save / "2.xlsx"));
  EXPECT_LT(took, 60s);
  // The hung instance and its fresh successor are both gone, with their profiles.
  EXPECT_TRUE(processes_mentioning(utf8(profiles.path())).empty());
  EXPECT_TRUE(libreoffice_profiles_in(profiles.path()).empty());
  for (const auto& entry : fs::directory_iterator(save))
    EXPECT_TRUE(entry.path().extension() == ".xlsx" && !utf8(entry.path().filename()).starts_with(".~"))
        << entry.path();
}

TEST(ConvertCommand, PrintsEachFileAndTheResult) {
  TempFolder dir;
  copy_workbook(kXls / "poi__chinese-provinces.xls", dir.path() / "src" / "a.xls");
  copy_workbook(kXls / "xlrd__Formate.xls", dir.path() / "src" / "s" / "b.xls");
  fs::create_directories(dir.path() / "out");
  auto r = run_command(shell_quote(kConvert) + " " + shell_quote(dir.path() / "src") + " " +
                       shell_quote(dir.path() / "out"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr(utf8(dir.path() / "src" / "a.xls") + "\n"));
  EXPECT_THAT(r.output, HasSubstr(utf8(dir.path() / "src" / "s" / "b.xls") + "\n"));
  EXPECT_THAT(r.output, ::testing::ContainsRegex("成功转换2个文件，耗时[0-9.]+秒!"));
  EXPECT_EQ(value_differences({{dir.path() / "src" / "s" / "b.xls", dir.path() / "out" / "s" / "b.xlsx"}}), "");
}

// A job that finished but skipped files exits 3, and lists them after the result line.
TEST(ConvertCommand, ReportsAndSkipsFilesThatDoNotOpenAndExitsThree) {
  DamagedFolder f;
  auto r = run_command(shell_quote(kConvert) + " " + shell_quote(f.src) + " " + shell_quote(f.save));
  EXPECT_EQ(r.exit_code, 3) << r.output;
  EXPECT_THAT(r.output, HasSubstr(utf8(f.src / "2 damaged.xls")));
  EXPECT_THAT(r.output, HasSubstr(kOpenFailedQuestion));
  const std::size_t result = r.output.find("成功转换2个文件");
  ASSERT_NE(result, std::string::npos) << r.output;
  EXPECT_EQ(r.output.substr(r.output.find('\n', result) + 1),
            "跳过了3个无法转换的文件 / skipped 3 file(s) that could not be converted:\n  " +
                utf8(f.src / "2 damaged.xls") + "\n  " + utf8(f.src / "3 text.xls") + "\n  " +
                utf8(f.src / "4 empty.xlsx") + "\n");
  EXPECT_TRUE(fs::exists(f.save / "5 good.xlsx"));
}

// Ctrl-C (SIGINT) in the middle of a job of several LibreOffice instances stops it as the
// window's stop does: the program exits with 130, its instances and their profiles go,
// and nothing half-made is left in the save folder (no temporary result, lock file or
// "lu*.tmp"); what was finished before is whole.
TEST(ConvertCommand, CtrlCStopsTheJobAndLeavesNothingHalfMade) {
  TempFolder dir;
  const fs::path src = dir.path() / "src", save = dir.path() / "save", temp = dir.path() / "temp";
  fs::create_directories(save);
  fs::create_directories(temp);
  for (int i = 1; i <= 60; ++i) copy_workbook(kGood, src / ("book " + std::to_string(i) + ".xls"));
  std::vector<std::string> words = {kConvert.string(), src.string(), save.string()};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"TMPDIR=" + temp.string()};
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("TMPDIR=")) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const fs::path log = dir.path() / "log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t program = 0;
  ASSERT_EQ(posix_spawn(&program, kConvert.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The instances are at work once the first result is in place.
  const bool working = eventually(
      [&] {
        for (const auto& entry : fs::directory_iterator(save))
          if (entry.path().extension() == ".xlsx" && !utf8(entry.path().filename()).starts_with(".~")) return true;
        return false;
      },
      120s);
  if (working) kill(program, SIGINT);
  int status = 0;
  const bool ended = eventually([&] { return waitpid(program, &status, WNOHANG) == program; }, 60s);
  if (!ended) {
    kill(program, SIGKILL);
    waitpid(program, &status, 0);
  }
  ASSERT_TRUE(working) << read_file(log);
  ASSERT_TRUE(ended) << "the program did not end after Ctrl-C";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself instead of stopping the job";
  EXPECT_EQ(WEXITSTATUS(status), 130) << read_file(log);
  EXPECT_TRUE(eventually([&] { return processes_mentioning(utf8(temp)).empty(); }, 5s));
  EXPECT_TRUE(libreoffice_profiles_in(temp).empty());
  std::vector<std::pair<fs::path, fs::path>> converted;
  for (const auto& entry : fs::directory_iterator(save)) {
    const std::string name = utf8(entry.path().filename());
    EXPECT_TRUE(name.starts_with("book ") && name.ends_with(".xlsx")) << "left in the save folder: " << name;
    converted.emplace_back(src / (name.substr(0, name.size() - 1)), entry.path());
  }
  EXPECT_LT(converted.size(), 60u) << "the job ran to its end: the stop came too late to be seen";
  EXPECT_EQ(value_differences(converted), "");
}

// The program killed in the middle of a hundred-file job (SIGKILL: nothing of it runs any
// more): every one of its LibreOffice processes goes within five seconds, and the next
// conversion removes what it left.
TEST(ConvertCommand, AKilledProgramLeavesNoLibreOfficeRunningAndTheNextRunClearsItsRemains) {
  TempFolder dir;
  const fs::path src = dir.path() / "src", save = dir.path() / "save", temp = dir.path() / "temp";
  fs::create_directories(save);
  fs::create_directories(temp);
  for (int i = 1; i <= 100; ++i) copy_workbook(kGood, src / ("book " + std::to_string(i) + ".xls"));
  const std::string env = "TMPDIR=" + shell_quote(temp) + " ";
  auto started = run_command(env + shell_quote(kConvert) + " " + shell_quote(src) + " " + shell_quote(save) + " > " +
                             shell_quote(dir.path() / "log") + " 2>&1 & echo $!");
  const pid_t program = std::stoi(started.output);
  ASSERT_TRUE(eventually([&] { return fs::exists(save / "book 2.xlsx"); }, 120s));
  ASSERT_FALSE(processes_mentioning(utf8(temp)).empty());
  kill(program, SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return processes_mentioning(utf8(temp)).empty(); }, 5s))
      << processes_mentioning(utf8(temp)).size() << " processes left";
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
  waitpid(program, nullptr, WNOHANG);  // not ours to reap: the shell's; harmless either way

  // The profiles of its instances (a hundred files share up to four) are still there; the
  // next conversion removes them and the sockets of their pipes.
  ASSERT_GE(libreoffice_profiles_in(temp).size(), 1u);
  ASSERT_LE(libreoffice_profiles_in(temp).size(), 4u);
  const std::string pipe_prefix = "OSL_PIPE_" + std::to_string(getuid()) + "_tabulor_" + std::to_string(program) + "_";
  const auto pipes_of_killed = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/tmp")) n += utf8(e.path().filename()).starts_with(pipe_prefix);
    return n;
  };
  // A store it was making is left as a killed store leaves it; one of a program still
  // running (this test) is not touched.
  const std::string killed_store = ".~tabulor-" + std::to_string(program) + "_123.xlsx";
  const std::string live_store = ".~tabulor-" + std::to_string(getpid()) + "_456.xlsx";
  for (const std::string& name : {killed_store, ".~lock." + killed_store + "#", live_store})
    write_file(save / name, "half");
  auto again = run_command(env + shell_quote(kConvert) + " " + shell_quote(src) + " " + shell_quote(save));
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_TRUE(libreoffice_profiles_in(temp).empty());
  EXPECT_EQ(pipes_of_killed(), 0);
  EXPECT_FALSE(fs::exists(save / killed_store));
  EXPECT_FALSE(fs::exists(save / (".~lock." + killed_store + "#")));
  EXPECT_TRUE(fs::exists(save / live_store));
  // Nothing else of the killed run is left in the save folder: no store of its own, no
  // lock file, no empty "lu*.tmp" of LibreOffice's.
  for (const auto& entry : fs::directory_iterator(save)) {
    const std::string name = utf8(entry.path().filename());
    EXPECT_TRUE((name.starts_with("book ") && name.ends_with(".xlsx")) || name == live_store)
        << "left in the save folder: " << name;
  }
}

TEST(ConvertCommand, WrongUsageMissingFoldersAndTheVersion) {
  auto usage = run_command(shell_quote(kConvert) + " only-one");
  EXPECT_EQ(usage.exit_code, 2) << usage.output;
  auto version = run_command(shell_quote(kConvert) + " --version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, "tabulor-convert (Tabulor) " + std::string(platform::kProductVersion) + "\n");
  auto help = run_command(shell_quote(kConvert) + " --help");
  EXPECT_EQ(help.exit_code, 0);
  for (const char* words : {"--version", "  3  ", "skipped", "跳过", "standard error", "130"})
    EXPECT_THAT(help.output, HasSubstr(words));
  TempFolder dir;
  auto missing =
      run_command(shell_quote(kConvert) + " " + shell_quote(dir.path() / "nope") + " " + shell_quote(dir.path()));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.output, HasSubstr(kSourceFolderMissing));
}

// Root writes into read-only folders, so the case runs the command as the unprivileged
// user "nobody" when the tests run as root.
TEST(ConvertCommand, UnwritableOutputFolderFailsWithTheSaveMessage) {
  TempFolder dir;
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  copy_workbook(kXls / "poi__chinese-provinces.xls", dir.path() / "src" / "a.xls");
  fs::permissions(dir.path() / "src", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  std::string prefix;
  if (geteuid() == 0) {
    if (run_command("command -v setpriv").exit_code != 0) GTEST_SKIP() << "setpriv is needed to drop root";
    // nobody needs a home of its own for LibreOffice's lock and cache files.
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    run_command("chown nobody " + shell_quote(home));
    prefix = "env HOME=" + shell_quote(home) + " TMPDIR=" + shell_quote(home) +
             " setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    if (run_command(prefix + "test -x " + shell_quote(kConvert)).exit_code != 0)
      GTEST_SKIP() << "the build folder is not reachable for the user nobody";
  }
  auto r = run_command(prefix + shell_quote(kConvert) + " " + shell_quote(dir.path() / "src") + " " + shell_quote(out));
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr(kSaveFailed));
  EXPECT_FALSE(fs::exists(out / "a.xlsx"));
  EXPECT_THAT(r.output, ::testing::Not(HasSubstr("成功转换")));
}

}  // namespace
}  // namespace tabulor::convert
