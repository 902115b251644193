// The conversion job's steps and ways out, with the real file list and real folders, and a
// scripted spreadsheet application that logs every call. The real application
// (LibreOffice) is exercised in conversion_libreoffice_test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <stop_token>
#include <variant>

#include "convert/conversion_job.h"
#include "support.h"
#include "jobs/job_runner.h"
#include "platform/paths.h"
#include "support/eventually.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace tabulor::convert {
namespace {

using namespace std::chrono_literals;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using jobs::MessageBox;
using tabulor::testing::eventually;
using tabulor::testing::EventLog;
using tabulor::testing::read_file;
using tabulor::testing::RecordingWindow;
using tabulor::testing::result_count;
using tabulor::testing::TempFolder;
using tabulor::testing::write_file;
namespace fs = std::filesystem;

std::string utf8(const fs::path& path) { return platform::path_to_utf8(path); }

// What the scripted application does, shared with the test. Opens fail for file names
// containing "bad" (and those listed), saves for target names containing "locked". One
// open or one save can be held until the application is interrupted, as a call that waits
// on a busy spreadsheet application. After an interrupt every call fails with office::Error.
struct Script {
  explicit Script(EventLog& log) : log(log) {}

  EventLog& log;
  bool fail_alerts = false;
  std::set<std::string> unopenable;  // file names that fail to open, besides those with "bad"
  std::string hold_open;             // the file name whose open waits for the interrupt
  std::string hold_save;             // the target name whose save waits for the interrupt
  std::atomic<int> interrupts{0};

  void interrupt() {
    log.add("interrupt");
    ++interrupts;
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  // A held call: returns once interrupted (or after a limit, so a broken job cannot hang
  // the test), failing as the killed application's call would.
  [[noreturn]] void wait_for_interrupt() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return interrupted_; });
    throw office::Error("the application was ended");
  }
  void fail_if_interrupted() {
    std::lock_guard lock(mutex_);
    if (interrupted_) throw office::Error("the application was ended");
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
};

// A save writes "from <source>" at the target, so the tests see which source went where.
class ScriptedWorkbook : public office::Workbook {
 public:
  ScriptedWorkbook(Script& script, std::string source) : script_(script), source_(std::move(source)) {}
  void save_as_xlsx(const fs::path& path) override {
    script_.log.add("save " + utf8(path));
    script_.fail_if_interrupted();
    const std::string name = utf8(path.filename());
    if (!script_.hold_save.empty() && name == script_.hold_save) script_.wait_for_interrupt();
    if (name.find("locked") != std::string::npos) throw office::Error("in use");
    std::ofstream(path) << "from " << source_;
  }
  void close() override {
    script_.log.add("close " + source_);
    script_.fail_if_interrupted();
  }

 private:
  Script& script_;
  std::string source_;
};

class ScriptedApplication : public office::Application {
 public:
  explicit ScriptedApplication(Script& script) : script_(script) {}
  ~ScriptedApplication() override {
    if (!quit_) script_.log.add("quit");
    script_.log.add("released");
  }
  std::string name() const override { return "Scripted"; }
  void set_visible(bool visible) override { script_.log.add(std::string("Visible=") + (visible ? "1" : "0")); }
  void set_display_alerts(bool alerts) override {
    if (script_.fail_alerts) throw office::Error("no such property");
    script_.log.add(std::string("DisplayAlerts=") + (alerts ? "1" : "0"));
  }
  std::unique_ptr<office::Workbook> open(const fs::path& path) override {
    script_.log.add("open " + utf8(path));
    script_.fail_if_interrupted();
    const std::string name = utf8(path.filename());
    if (!script_.hold_open.empty() && name == script_.hold_open) script_.wait_for_interrupt();
    if (name.find("bad") != std::string::npos || script_.unopenable.contains(name)) throw office::OpenError("damaged");
    return std::make_unique<ScriptedWorkbook>(script_, utf8(path));
  }
  void quit() override {
    script_.log.add("quit");
    quit_ = true;
    script_.fail_if_interrupted();
  }
  void interrupt() override { script_.interrupt(); }
  bool interruptible() const override { return true; }

 private:
  Script& script_;
  bool quit_ = false;
};

struct Fixture {
  TempFolder dir;
  fs::path src = dir.path() / "src";
  fs::path save = dir.path() / "save";
  EventLog log;
  Script script{log};
  RecordingWindow window;
  ConversionRequest request{utf8(src), utf8(save)};
  std::atomic<int> started{0};
  bool no_application = false;

  Fixture() {
    fs::create_directories(src);
    fs::create_directories(save);
    log.follow(window);
  }

  ConversionEnvironment environment() {
    ConversionEnvironment env = ConversionEnvironment::installed();
    env.start_application = [this]() -> std::unique_ptr<office::Application> {
      ++started;
      log.add("start");
      if (no_application) return nullptr;
      return std::make_unique<ScriptedApplication>(script);
    };
    env.missing_application_message = [] { return std::string("需要电子表格软件"); };
    return env;
  }

  void run(std::stop_token stop = {}) { run_conversion(window, request, std::move(stop), environment()); }

  // The application's calls: the log without the window's.
  std::vector<std::string> application_calls() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (!line.starts_with("status: ") && !line.starts_with("progress: ") && !line.starts_with("box: "))
        out.push_back(line);
    }
    return out;
  }
};

// Runs the job as the conversion button does, through the job runner, and waits until the
// runner is idle again; every box remembers whether the runner was busy while it was up.
void run_through_runner(Fixture& fx) {
  jobs::JobRunner runner(fx.window);
  fx.window.set_busy_probe([&runner] { return runner.busy(); });
  auto claim = runner.claim();
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(runner.start(std::move(*claim), [&fx, env = fx.environment()](std::stop_token stop) {
    run_conversion(fx.window, fx.request, std::move(stop), env);
  }));
  EXPECT_TRUE(eventually([&] { return !runner.busy(); }));
  runner.stop_and_join();
  fx.window.set_busy_probe(nullptr);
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

enum class Folder { Exists, Missing, Dot, IsAFile };

struct FolderCase {
  const char* name;
  Folder source;
  Folder save;
  const char* message;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ConversionFolderCheck : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ConversionFolderCheck, RefusedFolderGivesItsInfoBox) {
  const FolderCase& c = GetParam();
  TempFolder dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "save");
  write_file(dir / "src" / "a.xls", "x");
  write_file(dir / "a file", "x");
  auto text = [&](Folder f, const char* existing) {
    switch (f) {
      case Folder::Exists: return utf8(dir / existing);
      case Folder::Missing: return utf8(dir / "missing");
      case Folder::Dot: return std::string(".");
      case Folder::IsAFile: return utf8(dir / "a file");
    }
    return std::string();
  };
  const auto checked = read_conversion_request(text(c.source, "src"), text(c.save, "save"));
  ASSERT_TRUE(std::holds_alternative<jobs::Message>(checked));
  EXPECT_EQ(std::get<jobs::Message>(checked), (jobs::Message{MessageBox::Info, "Err Message:", c.message}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionFolderCheck,
    ::testing::Values(FolderCase{"SourceMissing", Folder::Missing, Folder::Exists, kSourceFolderMissing},
                      FolderCase{"SourceDot", Folder::Dot, Folder::Exists, kSourceFolderMissing},
                      FolderCase{"SourceIsAFile", Folder::IsAFile, Folder::Exists, kSourceFolderMissing},
                      FolderCase{"SaveMissing", Folder::Exists, Folder::Missing, kSaveFolderMissing},
                      FolderCase{"SaveDot", Folder::Exists, Folder::Dot, kSaveFolderMissing},
                      FolderCase{"SaveIsAFile", Folder::Exists, Folder::IsAFile, kSaveFolderMissing},
                      FolderCase{"BothMissingSourceFirst", Folder::Missing, Folder::Missing, kSourceFolderMissing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionFolderCheck, TwoFoldersThatExistMakeTheRequestAsTyped) {
  TempFolder dir;
  fs::create_directories(dir / "源");
  fs::create_directories(dir / "out put");
  const auto checked = read_conversion_request(utf8(dir / "源"), utf8(dir / "out put"));
  ASSERT_TRUE(std::holds_alternative<ConversionRequest>(checked));
  EXPECT_EQ(std::get<ConversionRequest>(checked).source_folder, utf8(dir / "源"));
  EXPECT_EQ(std::get<ConversionRequest>(checked).save_folder, utf8(dir / "out put"));
  // The same folder for both is a valid request.
  const auto same = read_conversion_request(dir.str(), dir.str());
  EXPECT_TRUE(std::holds_alternative<ConversionRequest>(same));
}

TEST(ConversionJob, NoApplicationShowsTheMissingApplicationMessage) {
  for (bool alerts_fail : {false, true}) {
    SCOPED_TRACE(alerts_fail ? "DisplayAlerts fails" : "no application");
    Fixture fx;
    fx.no_application = !alerts_fail;
    fx.script.fail_alerts = alerts_fail;
    write_file(fx.src / "a.xls", "x");
    fx.run();
    EXPECT_THAT(fx.log.lines(), Contains("box: Err Message: | 需要电子表格软件"));
    ASSERT_EQ(fx.window.messages().size(), 1u);
    EXPECT_EQ(fx.window.messages()[0].kind, MessageBox::Info);
    EXPECT_THAT(fx.log.lines(), Not(Contains(HasSubstr("open "))));
    EXPECT_TRUE(fx.window.statuses().empty());
    EXPECT_EQ(fx.log.lines().back(), "progress: 0/0");
    if (alerts_fail) {
      // The half-started application is not left running.
      EXPECT_EQ(fx.log.count("quit"), 1);
      EXPECT_EQ(fx.log.count("released"), 1);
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
  EXPECT_EQ(read_file(a), "from " + utf8(fx.src / "a.xls"));
  EXPECT_EQ(read_file(b), "from " + utf8(fx.src / "sub" / "B.XLS"));
  EXPECT_EQ(read_file(c), "from " + utf8(fx.src / "sub" / "deeper" / "c.xlsx"));
  EXPECT_FALSE(fs::exists(fx.save / "sub" / "B.XLSx"));

  EXPECT_THAT(fx.window.statuses(),
              ElementsAre(utf8(fx.src / "a.xls"), utf8(fx.src / "sub" / "B.XLS"),
                          utf8(fx.src / "sub" / "deeper" / "c.xlsx"), ::testing::StartsWith("成功转换3个文件")));
  EXPECT_EQ(result_count(fx.window.status()), 3) << fx.window.status();
  EXPECT_THAT(fx.log.lines_starting("progress: "),
              ElementsAre("progress: 0/3", "progress: 1/3", "progress: 2/3", "progress: 3/3", "progress: 0/0"));
  EXPECT_THAT(fx.log.lines_starting("Visible"), ElementsAre("Visible=0"));
  EXPECT_THAT(fx.log.lines_starting("DisplayAlerts"), ElementsAre("DisplayAlerts=0"));
  EXPECT_EQ(fx.started.load(), 1);
  EXPECT_EQ(fx.log.count("quit"), 1);
  EXPECT_EQ(fx.log.count("interrupt"), 0);
  EXPECT_TRUE(fx.window.messages().empty());
}

TEST(ConversionJob, SourceFolderTextRepeatedInsideThePathIsKept) {
  Fixture fx;
  // The whole source-folder text occurs a second time inside the file's path:
  // <src>/sub<src>/x.xls. Only the leading one names the source folder.
  const fs::path inner = platform::path_from_utf8("sub" + utf8(fx.src));
  write_file(fx.src / inner / "x.xls", "x");
  fx.run();
  EXPECT_TRUE(fs::exists(fx.save / inner / "x.xlsx")) << (fx.save / inner);
  EXPECT_EQ(result_count(fx.window.status()), 1) << fx.window.status();
}

TEST(ConversionJob, EmptyFolderStillStartsAndQuitsTheApplication) {
  Fixture fx;
  fx.run();
  EXPECT_EQ(fx.started.load(), 1);
  EXPECT_EQ(fx.log.count("quit"), 1);
  EXPECT_EQ(result_count(fx.window.status()), 0) << fx.window.status();
}

TEST(ConversionJob, FileThatFailsToOpenAnsweredYesIsSkippedAndNotCounted) {
  Fixture fx;
  write_file(fx.src / "1.xls", "1");
  write_file(fx.src / "2 bad.xls", "2");
  write_file(fx.src / "3.xls", "3");
  fx.window.answer({true});
  fx.run();
  EXPECT_TRUE(fs::exists(fx.save / "1.xlsx"));
  EXPECT_FALSE(fs::exists(fx.save / "2 bad.xlsx"));
  EXPECT_TRUE(fs::exists(fx.save / "3.xlsx"));
  const auto boxes = fx.window.messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, MessageBox::YesNo);
  EXPECT_EQ(boxes[0].title, "Err Message:");
  EXPECT_EQ(boxes[0].text, kOpenFailedQuestion);
  EXPECT_EQ(result_count(fx.window.status()), 2);
  EXPECT_THAT(fx.log.lines_starting("progress: "), Contains("progress: 2/3"));
}

TEST(ConversionJob, FileThatFailsToOpenAnsweredNoEndsTheJob) {
  Fixture fx;
  write_file(fx.src / "1.xls", "1");
  write_file(fx.src / "2 bad.xls", "2");
  write_file(fx.src / "3.xls", "3");
  fx.window.answer({false});
  fx.run();
  EXPECT_TRUE(fs::exists(fx.save / "1.xlsx"));
  EXPECT_THAT(fx.log.lines(), Not(Contains(HasSubstr("3.xls"))));
  EXPECT_EQ(fx.window.status(), utf8(fx.src / "2 bad.xls"));
  // Asked first, then the application quits.
  const std::size_t box = fx.log.position(std::string("box: Err Message: | ") + kOpenFailedQuestion);
  ASSERT_LT(box, fx.log.lines().size());
  EXPECT_LT(box, fx.log.position("quit"));
  EXPECT_EQ(fx.log.count("quit"), 1);
}

TEST(ConversionJob, SaveFailureEndsTheJobWithoutClosingTheWorkbook) {
  Fixture fx;
  write_file(fx.src / "1.xls", "1");
  write_file(fx.src / "2 locked.xls", "2");
  write_file(fx.src / "3.xls", "3");
  fx.run();
  EXPECT_TRUE(fs::exists(fx.save / "1.xlsx"));
  EXPECT_THAT(fx.log.lines(), Not(Contains("close " + utf8(fx.src / "2 locked.xls"))));
  EXPECT_THAT(fx.log.lines(), Not(Contains(HasSubstr("3.xls"))));
  EXPECT_EQ(fx.window.status(), utf8(fx.src / "2 locked.xls"));
  const std::size_t box = fx.log.position(std::string("box: Err Message: | ") + kSaveFailed);
  ASSERT_LT(box, fx.log.lines().size());
  EXPECT_EQ(fx.window.messages().at(0).kind, MessageBox::Info);
  EXPECT_LT(box, fx.log.position("quit"));
  EXPECT_EQ(fx.log.count("quit"), 1);
}

TEST(ConversionJob, XlsAndXlsxOfTheSameNameDoNotOverwriteEachOther) {
  Fixture fx;
  write_file(fx.src / "a.xls", "old");
  write_file(fx.src / "a.xlsx", "new");
  fx.run();
  EXPECT_EQ(read_file(fx.save / "a.xlsx"), "from " + utf8(fx.src / "a.xls"));
  EXPECT_EQ(read_file(fx.save / "a (2).xlsx"), "from " + utf8(fx.src / "a.xlsx"));
  EXPECT_EQ(result_count(fx.window.status()), 2);
}

TEST(ConversionJob, SkippedFileLeavesItsOutputNameFree) {
  Fixture fx;
  write_file(fx.src / "a.xls", "damaged");
  write_file(fx.src / "a.xlsx", "fine");
  fx.script.unopenable = {"a.xls"};
  fx.window.answer({true});
  fx.run();
  EXPECT_EQ(read_file(fx.save / "a.xlsx"), "from " + utf8(fx.src / "a.xlsx"));
  EXPECT_FALSE(fs::exists(fx.save / "a (2).xlsx"));
}

TEST(ConversionJob, SameSourceAndSaveFolderNeverOverwritesAnotherSource) {
  Fixture fx;
  write_file(fx.src / "a.xls", "old");
  write_file(fx.src / "a.xlsx", "new");
  write_file(fx.src / "b.xls", "b");
  write_file(fx.src / "sub" / "c.xlsx", "c");
  fx.request.save_folder = utf8(fx.src);
  fx.run();
  // a.xlsx is a source still to be converted: the output of a.xls goes beside it.
  EXPECT_EQ(read_file(fx.src / "a (2).xlsx"), "from " + utf8(fx.src / "a.xls"));
  EXPECT_EQ(read_file(fx.src / "a.xlsx"), "from " + utf8(fx.src / "a.xlsx"));
  EXPECT_EQ(read_file(fx.src / "b.xlsx"), "from " + utf8(fx.src / "b.xls"));
  EXPECT_EQ(read_file(fx.src / "sub" / "c.xlsx"), "from " + utf8(fx.src / "sub" / "c.xlsx"));
  EXPECT_EQ(result_count(fx.window.status()), 4);
}

TEST(ConversionJob, BusyFlagIsHeldWhileItsBoxesAreUpAndReleasedAfterEveryWayOut) {
  {
    SCOPED_TRACE("declined to skip a damaged file");
    Fixture fx;
    write_file(fx.src / "bad.xls", "x");
    fx.window.answer({false});
    run_through_runner(fx);
    ASSERT_EQ(fx.window.messages().size(), 1u);
    EXPECT_TRUE(fx.window.messages()[0].busy);
  }
  {
    SCOPED_TRACE("save failure");
    Fixture fx;
    write_file(fx.src / "locked.xls", "x");
    run_through_runner(fx);
    ASSERT_EQ(fx.window.messages().size(), 1u);
    EXPECT_EQ(fx.window.messages()[0].text, kSaveFailed);
    EXPECT_TRUE(fx.window.messages()[0].busy);
  }
  {
    SCOPED_TRACE("normal end");
    Fixture fx;
    write_file(fx.src / "a.xls", "x");
    run_through_runner(fx);
    EXPECT_EQ(result_count(fx.window.status()), 1);
    EXPECT_TRUE(fx.window.messages().empty());
  }
}

TEST(ConversionJob, UnhandledFailureQuitsTheApplicationReportsAndResetsTheFlag) {
  Fixture fx;
  write_file(fx.src / "sub" / "deeper" / "a.xls", "x");
  // A file where a parent of the output folder must go: the folder cannot be created.
  write_file(fx.save / "sub", "in the way");
  run_through_runner(fx);
  const auto boxes = fx.window.messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, MessageBox::Error);
  EXPECT_EQ(boxes[0].title, "Err Message:");
  EXPECT_THAT(boxes[0].text, HasSubstr(utf8(fx.save / "sub")));
  EXPECT_TRUE(boxes[0].busy);
  // The application was quit and released before the report.
  const auto lines = fx.log.lines();
  const auto box = static_cast<std::size_t>(
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("box: "); }) -
      lines.begin());
  EXPECT_LT(fx.log.position("quit"), box);
  EXPECT_LT(fx.log.position("released"), box);
  EXPECT_EQ(fx.log.count("released"), 1);
  EXPECT_EQ(fx.log.lines_starting("progress: ").back(), "progress: 0/0");
}

TEST(ConversionJob, ClosedWindowEndsTheJobAndReleasesTheApplication) {
  Fixture fx;
  write_file(fx.src / "a.xls", "x");
  write_file(fx.src / "b.xls", "x");
  // The window closes as the first file is shown: every later call finds it gone.
  fx.window.set_on_call([&](const std::string& line) {
    fx.log.add(line);
    if (line.starts_with("status: ")) fx.window.set_gone();
  });
  run_through_runner(fx);
  EXPECT_EQ(fx.log.count("quit"), 1);
  EXPECT_EQ(fx.log.count("released"), 1);
  EXPECT_THAT(fx.log.lines(), Not(Contains("open " + utf8(fx.src / "b.xls"))));
  EXPECT_TRUE(fx.window.messages().empty());
}

// Where the job's stop is asked for, on a job of three files.
enum class StopPoint { BeforeTheFirstFile, AfterTheFirstFile };

TEST(ConversionJobStop, AStopBeforeAFileEndsTheJobQuietly) {
  for (StopPoint point : {StopPoint::BeforeTheFirstFile, StopPoint::AfterTheFirstFile}) {
    SCOPED_TRACE(point == StopPoint::BeforeTheFirstFile ? "before the first file" : "after the first file");
    Fixture fx;
    for (const char* name : {"1.xls", "2.xls", "3.xls"}) write_file(fx.src / name, name);
    std::stop_source stop;
    if (point == StopPoint::BeforeTheFirstFile) {
      stop.request_stop();
    } else {
      // Asked for on the job's thread once the first file is done.
      fx.window.set_on_call([&](const std::string& line) {
        fx.log.add(line);
        if (line == "progress: 1/3") stop.request_stop();
      });
    }
    EXPECT_NO_THROW(fx.run(stop.get_token()));

    std::vector<std::string> expected = {"start", "Visible=0", "DisplayAlerts=0"};
    if (point == StopPoint::AfterTheFirstFile) {
      expected.push_back("open " + utf8(fx.src / "1.xls"));
      expected.push_back("save " + utf8(fx.save / "1.xlsx"));
      expected.push_back("close " + utf8(fx.src / "1.xls"));
    }
    // Between files nothing is waiting on the application: it is quit, not ended.
    expected.push_back("quit");
    expected.push_back("released");
    EXPECT_EQ(fx.application_calls(), expected);
    EXPECT_TRUE(fx.window.messages().empty());
    EXPECT_EQ(result_count(fx.window.status()), -1) << fx.window.status();
    EXPECT_FALSE(fs::exists(fx.save / "2.xlsx"));
    EXPECT_EQ(fx.log.lines().back(), "progress: 0/0");
  }
}

TEST(ConversionJobStop, AStopWhileAFileIsInHandEndsTheApplicationOnceAndTheJobQuietly) {
  struct Case {
    const char* name;
    bool hold_open;  // else the save is held
  };
  for (const Case c : {Case{"open in hand", true}, Case{"save in hand", false}}) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    for (const char* name : {"1.xls", "2.xls", "3.xls"}) write_file(fx.src / name, name);
    std::string held_call;
    if (c.hold_open) {
      fx.script.hold_open = "2.xls";
      held_call = "open " + utf8(fx.src / "2.xls");
    } else {
      fx.script.hold_save = "2.xlsx";
      held_call = "save " + utf8(fx.save / "2.xlsx");
    }
    jobs::JobRunner runner(fx.window);
    auto claim = runner.claim();
    ASSERT_TRUE(claim.has_value());
    ASSERT_TRUE(runner.start(std::move(*claim), [&fx, env = fx.environment()](std::stop_token stop) {
      run_conversion(fx.window, fx.request, std::move(stop), env);
    }));
    // The job waits inside the held call.
    ASSERT_TRUE(eventually([&] { return fx.log.count(held_call) == 1; }));
    EXPECT_EQ(fx.script.interrupts.load(), 0);
    const auto asked = std::chrono::steady_clock::now();
    runner.stop_and_join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);

    EXPECT_EQ(fx.script.interrupts.load(), 1);
    EXPECT_TRUE(fx.window.messages().empty()) << fx.window.messages().front().text;
    EXPECT_THAT(fx.log.lines(), Not(Contains(HasSubstr("3.xls"))));
    EXPECT_EQ(fx.window.status(), utf8(fx.src / "2.xls"));
    EXPECT_TRUE(fs::exists(fx.save / "1.xlsx"));
    EXPECT_FALSE(fs::exists(fx.save / "2.xlsx"));
    EXPECT_EQ(fx.log.count("released"), 1);
    EXPECT_EQ(fx.log.lines().back(), "progress: 0/0");
    EXPECT_FALSE(runner.busy());
  }
}

}  // namespace
}  // namespace tabulor::convert
