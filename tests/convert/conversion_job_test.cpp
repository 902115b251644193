// The conversion job's steps and ways out, with the companion module's real file list and
// real folders, and a scripted spreadsheet application that logs every call. The real
// application (LibreOffice) is exercised in conversion_libreoffice_test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "jobs/jobs.h"
#include "jobs/xls_conversion.h"
#include "support.h"
#include "platform/paths.h"

namespace tabulor::jobs {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tabulor::testing::EventLog;
using tabulor::testing::RecordingWindow;
using tabulor::testing::TempDir;
using tabulor::testing::read_file;
using tabulor::testing::write_file;
namespace fs = std::filesystem;

// Opens fail for file names containing "bad" (and those a test lists), saves for target
// names containing "locked".
// A save writes "from <source>" at the target, so the tests see which source went where.
class ScriptedWorkbook : public office::Workbook {
 public:
  ScriptedWorkbook(EventLog& log, std::string source) : log_(log), source_(std::move(source)) {}
  void save_as_xlsx(const fs::path& path) override {
    log_.push_back("save " + tabulor::platform::path_to_utf8(path));
    if (tabulor::platform::path_to_utf8(path.filename()).find("locked") != std::string::npos) throw office::Error("in use");
    std::ofstream(path) << "from " << source_;
  }
  void close() override { log_.push_back("close " + source_); }

 private:
  EventLog& log_;
  std::string source_;
};

class ScriptedApplication : public office::Application {
 public:
  ScriptedApplication(EventLog& log, bool fail_alerts, std::set<std::string> unopenable)
      : log_(log), fail_alerts_(fail_alerts), unopenable_(std::move(unopenable)) {}
  ~ScriptedApplication() override {
    if (!quit_) log_.push_back("quit");
    log_.push_back("released");
  }
  std::string name() const override { return "Scripted"; }
  void set_visible(bool visible) override { log_.push_back(std::string("Visible=") + (visible ? "1" : "0")); }
  void set_display_alerts(bool alerts) override {
    if (fail_alerts_) throw office::Error("no such property");
    log_.push_back(std::string("DisplayAlerts=") + (alerts ? "1" : "0"));
  }
  std::unique_ptr<office::Workbook> open(const fs::path& path) override {
    log_.push_back("open " + tabulor::platform::path_to_utf8(path));
    const std::string name = tabulor::platform::path_to_utf8(path.filename());
    if (name.find("bad") != std::string::npos || unopenable_.contains(name)) throw office::OpenError("damaged");
    return std::make_unique<ScriptedWorkbook>(log_, tabulor::platform::path_to_utf8(path));
  }
  void quit() override {
    log_.push_back("quit");
    quit_ = true;
  }

 private:
  EventLog& log_;
  bool fail_alerts_;
  std::set<std::string> unopenable_;
  bool quit_ = false;
};

struct Fixture {
  TempDir dir;
  fs::path src = dir.path() / "src";
  fs::path save = dir.path() / "save";
  EventLog log;
  RecordingWindow window{tabulor::platform::path_to_utf8(src), tabulor::platform::path_to_utf8(save)};
  int started = 0;
  bool no_application = false;
  bool fail_alerts = false;
  std::set<std::string> unopenable;  // file names that fail to open, besides those with "bad"

  Fixture() {
    fs::create_directories(src);
    fs::create_directories(save);
    window.events = &log;
  }

  ConversionEnvironment environment() {
    ConversionEnvironment env = ConversionEnvironment::installed();
    env.start_application = [this]() -> std::unique_ptr<office::Application> {
      ++started;
      log.push_back("start");
      if (no_application) return nullptr;
      return std::make_unique<ScriptedApplication>(log, fail_alerts, unopenable);
    };
    env.missing_application_message = [] { return std::string("需要电子表格软件"); };
    return env;
  }

  void run() { run_xls_conversion(window, environment()); }

  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  int count(std::string_view line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
};

const std::regex kResult(R"(成功转换(\d+)个文件，耗时\d+\.\d\d?秒!)");

int result_count(const std::string& status) {
  std::smatch m;
  if (!std::regex_match(status, m, kResult)) return -1;
  return std::stoi(m[1]);
}

TEST(ConversionHelpers, SecondsAreRoundedToTwoDecimalsAndWrittenShortest) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {4.27, "4.27"}, {12.5, "12.5"},   {3.0, "3.0"},     {0.0, "0.0"},      {0.004, "0.0"},
      {0.006, "0.01"}, {2.999, "3.0"},  {59.996, "60.0"}, {10.10, "10.1"},   {123.456, "123.46"},
      {-0.5, "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_seconds(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(conversion_result_text(3, 4.27), "成功转换3个文件，耗时4.27秒!");
}

TEST(ConversionHelpers, OnlyTheLeadingSourceFolderTextIsReplaced) {
  EXPECT_EQ(replace_source_folder("/data/sub/data/x.xls", "/data", "/out"), "/out/sub/data/x.xls");
  EXPECT_EQ(replace_source_folder(R"(D:\in\a\D:\in.xls)", R"(D:\in)", R"(E:\out)"), R"(E:\out\a\D:\in.xls)");
  EXPECT_EQ(replace_source_folder("/data/x.xls", "/data", "/data"), "/data/x.xls");
  EXPECT_EQ(replace_source_folder("/other/x.xls", "/data", "/out"), std::nullopt);
}

TEST(ConversionHelpers, XlsEndingIsFoundIgnoringCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/o/a.xls", "/o/a.xlsx"},   {"/o/DATA.XLS", "/o/DATA.XLSX"}, {"/o/b.Xls", "/o/b.Xlsx"},
      {"/o/c.xlsx", "/o/c.xlsx"},  {"/o/D.XLSX", "/o/D.XLSX"},      {"/o/x.xls.bak", "/o/x.xls.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx_output_path(c.in), c.out);
}

struct FolderCase {
  const char* name;
  bool src_ok;
  bool save_ok;
  bool dot;
  const char* message;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ConversionFolderCheck : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ConversionFolderCheck, RefusedFolderShowsItsMessageAndStartsNothing) {
  const FolderCase& c = GetParam();
  Fixture fx;
  write_file(fx.src / "a.xls", "x");
  if (!c.src_ok) fx.window.vars["sVarLblSrcFolder"] = c.dot ? "." : tabulor::platform::path_to_utf8(fx.dir.path() / "missing");
  if (!c.save_ok) fx.window.vars["sVarLblSaveFolder"] = c.dot ? "." : tabulor::platform::path_to_utf8(fx.dir.path() / "missing");
  fx.run();
  EXPECT_THAT(fx.log, ElementsAre(std::string("box: Err Message: | ") + c.message));
  EXPECT_EQ(fx.started, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionFolderCheck,
    ::testing::Values(FolderCase{"SourceMissing", false, true, false, kSourceFolderMissing},
                      FolderCase{"SourceDot", false, true, true, kSourceFolderMissing},
                      FolderCase{"SaveMissing", true, false, false, kSaveFolderMissing},
                      FolderCase{"SaveDot", true, false, true, kSaveFolderMissing},
                      FolderCase{"BothMissingSourceFirst", false, false, false, kSourceFolderMissing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionJob, NoApplicationShowsTheMissingApplicationMessage) {
  for (bool alerts_fail : {false, true}) {
    Fixture fx;
    fx.no_application = !alerts_fail;
    fx.fail_alerts = alerts_fail;
    write_file(fx.src / "a.xls", "x");
    fx.run();
    EXPECT_THAT(fx.log, Contains("box: Err Message: | 需要电子表格软件"));
    EXPECT_THAT(fx.log, Not(Contains(HasSubstr("open "))));
    EXPECT_TRUE(fx.lines_starting("status: ").empty());
    if (alerts_fail) {
      // The half-started application is not left running.
      EXPECT_EQ(fx.count("quit"), 1);
      EXPECT_EQ(fx.count("released"), 1);
    }
  }
}

TEST(ConversionJob, ConvertsEveryListedFileKeepingItsRelativePath) {
  Fixture fx;
  write_file(fx.src / "a.xls", "a");
  write_file(fx.src / "sub" / "B.XLS", "b");
  write_file(fx.src / "sub" / "deeper" / "c.xlsx", "c");
  write_file(fx.src / "notes.txt", "not listed");
  fx.run();

  const fs::path a = fx.save / "a.xlsx", b = fx.save / "sub" / "B.XLSX", c = fx.save / "sub" / "deeper" / "c.xlsx";
  EXPECT_EQ(read_file(a), "from " + tabulor::platform::path_to_utf8(fx.src / "a.xls"));
  EXPECT_EQ(read_file(b), "from " + tabulor::platform::path_to_utf8(fx.src / "sub" / "B.XLS"));
  EXPECT_EQ(read_file(c), "from " + tabulor::platform::path_to_utf8(fx.src / "sub" / "deeper" / "c.xlsx"));
  EXPECT_FALSE(fs::exists(fx.save / "sub" / "B.XLSx"));

  EXPECT_THAT(fx.lines_starting("status: "),
              ElementsAre("status: " + tabulor::platform::path_to_utf8(fx.src / "a.xls"), "status: " + tabulor::platform::path_to_utf8(fx.src / "sub" / "B.XLS"),
                          "status: " + tabulor::platform::path_to_utf8(fx.src / "sub" / "deeper" / "c.xlsx"),
                          ::testing::StartsWith("status: 成功转换3个文件")));
  EXPECT_EQ(result_count(fx.window.status()), 3) << fx.window.status();
  EXPECT_THAT(fx.lines_starting("progress: "),
              ElementsAre("progress: 0/3", "progress: 1/3", "progress: 2/3", "progress: 3/3", "progress: 0/0"));
  EXPECT_THAT(fx.lines_starting("Visible"), ElementsAre("Visible=0"));
  EXPECT_THAT(fx.lines_starting("DisplayAlerts"), ElementsAre("DisplayAlerts=0"));
  EXPECT_EQ(fx.started, 1);
  EXPECT_EQ(fx.count("quit"), 1);
  EXPECT_TRUE(fx.window.boxes_shown().empty());
}

TEST(ConversionJob, SourceFolderTextRepeatedInsideThePathIsKept) {
  Fixture fx;
  // The whole source-folder text occurs a second time inside the file's path:
  // <src>/sub<src>/x.xls. Only the leading one names the source folder.
  const fs::path inner = tabulor::platform::path_from_utf8("sub" + tabulor::platform::path_to_utf8(fx.src));
  write_file(fx.src / inner / "x.xls", "x");
  fx.run();
  EXPECT_TRUE(fs::exists(fx.save / inner / "x.xlsx")) << (fx.save / inner);
  EXPECT_EQ(result_count(fx.window.status()), 1) << fx.window.status();
}

TEST(ConversionJob, EmptyFolderStillStartsAndQuitsTheApplication) {
  Fixture fx;
  fx.run();
  EXPECT_EQ(fx.started, 1);
  EXPECT_EQ(fx.count("quit"), 1);
  EXPECT_EQ(result_count(fx.window.status()), 0) << fx.window.status();
}

TEST(ConversionJob, FileThatFailsToOpenAnsweredYesIsSkippedAndNotCounted) {
  Fixture fx;
  write_file(fx.src / "1.xls", "1");
  write_file(fx.src / "2 bad.xls", "2");
  write_file(fx.src / "3.xls", "3");
  fx.window.answers = {true};
  fx.run();
  EXPECT_TRUE(fs::exists(fx.save / "1.xlsx"));
  EXPECT_FALSE(fs::exists(fx.save / "2 bad.xlsx"));
  EXPECT_TRUE(fs::exists(fx.save / "3.xlsx"));
  ASSERT_EQ(fx.window.boxes_shown().size(), 1u);
  EXPECT_EQ(fx.window.boxes_shown()[0].kind, MessageBox::YesNo);
  EXPECT_EQ(fx.window.boxes_shown()[0].title, "Err Message:");
  EXPECT_EQ(fx.window.boxes_shown()[0].text, kOpenFailedQuestion);
  EXPECT_EQ(result_count(fx.window.status()), 2);
  EXPECT_THAT(fx.lines_starting("progress: "), Contains("progress: 2/3"));
}

TEST(ConversionJob, FileThatFailsToOpenAnsweredNoEndsTheJob) {
  Fixture fx;
  write_file(fx.src / "1.xls", "1");
  write_file(fx.src / "2 bad.xls", "2");
  write_file(fx.src / "3.xls", "3");
  fx.window.answers = {false};
  fx.run();
  EXPECT_TRUE(fs::exists(fx.save / "1.xlsx"));
  EXPECT_THAT(fx.log, Not(Contains(HasSubstr("3.xls"))));
  EXPECT_EQ(fx.window.status(), tabulor::platform::path_to_utf8(fx.src / "2 bad.xls"));
  // Asked first, then the application quits.
  auto box = std::find(fx.log.begin(), fx.log.end(), std::string("box: Err Message: | ") + kOpenFailedQuestion);
  auto quit = std::find(fx.log.begin(), fx.log.end(), "quit");
  EXPECT_LT(box, quit);
  EXPECT_EQ(fx.count("quit"), 1);
}

TEST(ConversionJob, SaveFailureEndsTheJobWithoutClosingTheWorkbook) {
  Fixture fx;
  write_file(fx.src / "1.xls", "1");
  write_file(fx.src / "2 locked.xls", "2");
  write_file(fx.src / "3.xls", "3");
  fx.run();
  EXPECT_TRUE(fs::exists(fx.save / "1.xlsx"));
  EXPECT_THAT(fx.log, Not(Contains("close " + tabulor::platform::path_to_utf8(fx.src / "2 locked.xls"))));
  EXPECT_THAT(fx.log, Not(Contains(HasSubstr("3.xls"))));
  EXPECT_EQ(fx.window.status(), tabulor::platform::path_to_utf8(fx.src / "2 locked.xls"));
  auto box = std::find(fx.log.begin(), fx.log.end(), std::string("box: Err Message: | ") + kSaveFailed);
  ASSERT_NE(box, fx.log.end());
  EXPECT_LT(box, std::find(fx.log.begin(), fx.log.end(), "quit"));
  EXPECT_EQ(fx.count("quit"), 1);
}

TEST(ConversionJob, XlsAndXlsxOfTheSameNameDoNotOverwriteEachOther) {
  Fixture fx;
  write_file(fx.src / "a.xls", "old");
  write_file(fx.src / "a.xlsx", "new");
  fx.run();
  EXPECT_EQ(read_file(fx.save / "a.xlsx"), "from " + tabulor::platform::path_to_utf8(fx.src / "a.xls"));
  EXPECT_EQ(read_file(fx.save / "a (2).xlsx"), "from " + tabulor::platform::path_to_utf8(fx.src / "a.xlsx"));
  EXPECT_EQ(result_count(fx.window.status()), 2);
}

TEST(ConversionJob, SkippedFileLeavesItsOutputNameFree) {
  Fixture fx;
  write_file(fx.src / "a.xls", "damaged");
  write_file(fx.src / "a.xlsx", "fine");
  fx.unopenable = {"a.xls"};
  fx.window.answers = {true};
  fx.run();
  EXPECT_EQ(read_file(fx.save / "a.xlsx"), "from " + tabulor::platform::path_to_utf8(fx.src / "a.xlsx"));
  EXPECT_FALSE(fs::exists(fx.save / "a (2).xlsx"));
}

TEST(ConversionJob, SameSourceAndSaveFolderNeverOverwritesAnotherSource) {
  Fixture fx;
  write_file(fx.src / "a.xls", "old");
  write_file(fx.src / "a.xlsx", "new");
  write_file(fx.src / "b.xls", "b");
  write_file(fx.src / "sub" / "c.xlsx", "c");
  fx.window.vars["sVarLblSaveFolder"] = tabulor::platform::path_to_utf8(fx.src);
  fx.run();
  // a.xlsx is a source still to be converted: the output of a.xls goes beside it.
  EXPECT_EQ(read_file(fx.src / "a (2).xlsx"), "from " + tabulor::platform::path_to_utf8(fx.src / "a.xls"));
  EXPECT_EQ(read_file(fx.src / "a.xlsx"), "from " + tabulor::platform::path_to_utf8(fx.src / "a.xlsx"));
  EXPECT_EQ(read_file(fx.src / "b.xlsx"), "from " + tabulor::platform::path_to_utf8(fx.src / "b.xls"));
  EXPECT_EQ(read_file(fx.src / "sub" / "c.xlsx"), "from " + tabulor::platform::path_to_utf8(fx.src / "sub" / "c.xlsx"));
  EXPECT_EQ(result_count(fx.window.status()), 4);
}

// Through start_job, as the conversion button runs it: the flag is 1 while a box is on
// screen and 0 once the job has ended, whatever the way out.
void run_through_start_job(Fixture& fx) {
  ConversionEnvironment env = fx.environment();
  ASSERT_EQ(g_working.load(), 0);
  ASSERT_TRUE(start_job(fx.window, [&fx, env] { run_xls_conversion(fx.window, env); }));
  ASSERT_TRUE(tabulor::testing::eventually([] { return g_working.load() == 0; }));
}

TEST(ConversionJob, BusyFlagIsResetAfterEveryWayOut) {
  {
    Fixture fx;  // declined to skip a damaged file
    write_file(fx.src / "bad.xls", "x");
    fx.window.answers = {false};
    run_through_start_job(fx);
    ASSERT_EQ(fx.window.boxes_shown().size(), 1u);
    EXPECT_EQ(fx.window.boxes_shown()[0].flag_while_shown, 1);
  }
  {
    Fixture fx;  // missing source folder
    fx.window.vars["sVarLblSrcFolder"] = ".";
    run_through_start_job(fx);
    ASSERT_EQ(fx.window.boxes_shown().size(), 1u);
    EXPECT_EQ(fx.window.boxes_shown()[0].text, kSourceFolderMissing);
  }
  {
    Fixture fx;  // normal end
    write_file(fx.src / "a.xls", "x");
    run_through_start_job(fx);
    EXPECT_EQ(result_count(fx.window.status()), 1);
  }
}

TEST(ConversionJob, UnhandledFailureQuitsTheApplicationReportsAndResetsTheFlag) {
  Fixture fx;
  write_file(fx.src / "sub" / "deeper" / "a.xls", "x");
  // A file where a parent of the output folder must go: the folder cannot be created.
  write_file(fx.save / "sub", "in the way");
  run_through_start_job(fx);
  const auto boxes = fx.window.boxes_shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Err Message:");
  EXPECT_THAT(boxes[0].text, HasSubstr(tabulor::platform::path_to_utf8(fx.save / "sub")));
  EXPECT_EQ(boxes[0].flag_while_shown, 1);
  // The application was quit and released before the report.
  auto quit = std::find(fx.log.begin(), fx.log.end(), "quit");
  auto box = std::find_if(fx.log.begin(), fx.log.end(), [](const std::string& l) { return l.starts_with("box: "); });
  EXPECT_LT(quit, box);
  EXPECT_EQ(fx.count("released"), 1);
  EXPECT_EQ(fx.lines_starting("progress: ").back(), "progress: 0/0");
}

TEST(ConversionJob, ClosedWindowEndsTheJobAndReleasesTheApplication) {
  class GoneWindow : public RecordingWindow {
   public:
    using RecordingWindow::RecordingWindow;
    void set_var(std::string_view, std::string_view) override { throw WindowGone(); }
  };
  Fixture fx;
  write_file(fx.src / "a.xls", "x");
  GoneWindow window(tabulor::platform::path_to_utf8(fx.src), tabulor::platform::path_to_utf8(fx.save));
  window.events = &fx.log;
  ASSERT_TRUE(start_job(window, [&window, env = fx.environment()] { run_xls_conversion(window, env); }));
  ASSERT_TRUE(tabulor::testing::eventually([] { return g_working.load() == 0; }));
  EXPECT_EQ(fx.count("quit"), 1);
  EXPECT_EQ(fx.count("released"), 1);
  EXPECT_TRUE(window.boxes_shown().empty());
}

}  // namespace
}  // namespace tabulor::jobs
