// The conversion job's steps and ways out, with the real file list and real folders, and a
// scripted spreadsheet application that logs every call. The real application
// (LibreOffice) is exercised in conversion_libreoffice_test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <stop_token>
#include <variant>

#include "convert/conversion_job.h"
#include "convert/conversion_texts.h"
#include "convert/output_paths.h"
#include "jobs/job_runner.h"
#include "jobs/wait_point.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support.h"
#include "support/eventually.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace tabulor::convert {
namespace {

using namespace std::chrono_literals;

using jobs::MessageBox;
using tabulor::testing::EventLog;
using tabulor::testing::eventually;
using tabulor::testing::read_file;
using tabulor::testing::RecordingWindow;
using tabulor::testing::result_count;
using tabulor::testing::TempFolder;
using tabulor::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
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
  std::string crash_open;            // the file name whose open fails as a dying application's
  std::string crash_close;           // the file name whose close fails as a dying application's
  std::string crash_save;            // the target name whose save ends the application
  std::string full_disk_save;        // the target name whose save finds the disk full
  std::string delete_on_open;        // the file name that is deleted while it loads
  std::string gone_before_open;      // the file name that is deleted after it was listed
  std::atomic<int> interrupts{0};

  void interrupt() {
    log.add("interrupt");
    ++interrupts;
    jobs::WaitPoint::Lock lock = wait_.lock();
    interrupted_ = true;
    wait_.wake_all();
  }
  // A held call: returns once interrupted (or after a limit, so a broken job cannot hang
  // the test), failing as the killed application's call would.
  [[noreturn]] void wait_for_interrupt() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    wait_.wait_for(lock, 60s, [&] { return interrupted_; });
    throw office::Error("the application was ended");
  }
  // A fresh application has not been interrupted.
  void restart() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    interrupted_ = false;
  }
  void fail_if_interrupted() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    if (interrupted_) throw office::Error("the application was ended");
  }

 private:
  jobs::WaitPoint wait_;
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
    if (name == script_.crash_save) throw office::ApplicationEnded("bridge disposed");
    if (name == script_.full_disk_save) throw office::Error("no space left");
    // A file deleted while it loads cannot be read to its end.
    if (!fs::exists(platform::path_from_utf8(source_))) throw office::Error("source gone");
    std::ofstream(path) << "from " << source_;
  }
  void close() override {
    script_.log.add("close " + source_);
    script_.fail_if_interrupted();
    if (utf8(platform::path_from_utf8(source_).filename()) == script_.crash_close)
      throw office::Error("bridge disposed");
  }

 private:
  Script& script_;
  std::string source_;
};

// The job may start several of these one after another; they share one Script, so the held names,
// the interrupt count and the log run on across them.
class ScriptedApplication : public office::Application {
 public:
  explicit ScriptedApplication(Script& script) : script_(script) {}
  // quit() writes its own log line, so an application that is dropped without it still gets
  // exactly one "quit" here, followed by "released". The tests count these lines to see how many
  // applications were ended.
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
  // The order matters: the call is logged, an ended application fails, then comes a hold, then the
  // failures by name. office::OpenError stands for a file that cannot be opened, office::Error for
  // an application that has failed; the job answers them differently, as the starts column of the
  // fault cases shows.
  std::unique_ptr<office::Workbook> open(const fs::path& path) override {
    script_.log.add("open " + utf8(path));
    script_.fail_if_interrupted();
    const std::string name = utf8(path.filename());
    if (!script_.hold_open.empty() && name == script_.hold_open) script_.wait_for_interrupt();
    // An empty setting matches nothing, as a listed file has a name. The file is gone when
    // OpenError arrives, which is what separates this case from a damaged file, whose error has
    // the same type.
    if (name == script_.gone_before_open) {
      fs::remove(path);
      throw office::OpenError("no such file");
    }
    if (name.find("bad") != std::string::npos || script_.unopenable.contains(name)) throw office::OpenError("damaged");
    if (name == script_.crash_open) throw office::Error("bridge disposed");
    // The open still succeeds; the failure comes later, when save_as_xlsx() finds its source gone.
    if (name == script_.delete_on_open) fs::remove(path);
    return std::make_unique<ScriptedWorkbook>(script_, utf8(path));
  }
  void quit() override {
    script_.log.add("quit");
    // Set before the check that may throw, so a quit that fails is not logged a second time by the
    // destructor.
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
  ConversionRequest request{src, save};
  std::atomic<int> started{0};
  bool no_application = false;
  std::optional<std::uintmax_t> free_space;  // what the volume of the save folder has free; unknown when empty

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
      script.restart();
      return std::make_unique<ScriptedApplication>(script);
    };
    env.missing_application_message = [] { return std::string("需要电子表格软件"); };
    env.free_space = [this](const fs::path&) { return free_space; };
    return env;
  }

  ConversionOutcome run(std::stop_token stop = {}) {
    return run_conversion(window, request, std::move(stop), environment());
  }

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
  // The probe refers to the local runner, so it is taken away again at the end, before the runner
  // is destroyed; the window lives on in the fixture.
  fx.window.set_busy_probe([&runner] { return runner.busy(); });
  auto claim = runner.claim();
  ASSERT_TRUE(claim.has_value());
  // environment() is evaluated here, on the test's thread, and its result is kept in the job;
  // window and request are used by reference, which holds because the runner is joined below.
  ASSERT_TRUE(runner.start(std::move(*claim), [&fx, env = fx.environment()](std::stop_token stop) {
    run_conversion(fx.window, fx.request, std::move(stop), env);
  }));
  // EXPECT and not ASSERT: after a timeout the function has to go on to stop and join the job and
  // clear the probe.
  EXPECT_TRUE(eventually([&] { return !runner.busy(); }));
  runner.stop_and_join();
  fx.window.set_busy_probe(nullptr);
}

TEST(ConversionHelpers, TheResultLineCountsTheFilesAndTheSeconds) {
  EXPECT_EQ(conversion_result_text(3, 4.27), "成功转换3个文件，耗时4.27秒!");
  EXPECT_EQ(conversion_result_text(0, 3.0), "成功转换0个文件，耗时3.0秒!");
}

TEST(ConversionHelpers, TheSavePathIsTheSaveFolderJoinedWithThePathInsideTheSourceFolder) {
  struct Case {
    const char* file;
    const char* source;
    const char* save;
    std::optional<const char*> out;
  };
  // A vector and not an array, since the Windows branch replaces the whole table. The folders are
  // compared by path component, not as text: /database does not lie in /data, though its name
  // starts with it. /data/../x.xls is resolved first and then lies outside; the source folder
  // itself has no name inside it and gives nothing.
  std::vector<Case> cases = {
      {"/data/a.xls", "/data", "/out", "/out/a.xls"},
      // A separator at the end of either folder is a separator, not part of a name.
      {"/data/a.xls", "/data/", "/out", "/out/a.xls"},
      {"/data/sub/b.xls", "/data/", "/out/", "/out/sub/b.xls"},
      {"/data/a.xls", "/data", "/out/", "/out/a.xls"},
      {"/a.xls", "/", "/home/me/out", "/home/me/out/a.xls"},
      {"/data/a.xls", "/data", "/", "/a.xls"},
      // The source folder's text repeated inside the path is a name like any other.
      {"/data/sub/data/x.xls", "/data", "/out", "/out/sub/data/x.xls"},
      {"/data/x.xls", "/data", "/data", "/data/x.xls"},
      {"/data//sub/./x.xls", "/data", "/out", "/out/sub/x.xls"},
      // Nothing can land outside the save folder.
      {"/other/x.xls", "/data", "/out", std::nullopt},
      {"/database/x.xls", "/data", "/out", std::nullopt},
      {"/data/../x.xls", "/data", "/out", std::nullopt},
      {"/data", "/data", "/out", std::nullopt},
      {"x.xls", "/data", "/out", std::nullopt},
  };
  if constexpr (platform::kNativePathStyle == platform::PathStyle::Windows) {
    cases = {
        // A drive root always ends in a separator.
        {R"(E:\data.xls)", R"(E:\)", R"(C:\Users\me\out)", R"(C:\Users\me\out\data.xls)"},
        {R"(E:\sub\b.xls)", R"(E:\)", R"(C:\Users\me\out)", R"(C:\Users\me\out\sub\b.xls)"},
        {R"(E:\data.xls)", R"(E:\)", R"(F:\)", R"(F:\data.xls)"},
        {R"(D:\in\sub\x.xls)", R"(D:\in\)", R"(E:\out\)", R"(E:\out\sub\x.xls)"},
        {R"(D:\x.xls)", R"(E:\)", R"(C:\out)", std::nullopt},
        {R"(\\server\share\x.xls)", R"(\\server\share\)", R"(C:\out)", R"(C:\out\x.xls)"},
    };
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " from " + c.source + " to " + c.save);
    const auto out = save_path_of(platform::path_from_utf8(c.file), platform::path_from_utf8(c.source),
                                  platform::path_from_utf8(c.save));
    if (!c.out) {
      EXPECT_EQ(out, std::nullopt);
    } else {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(utf8(*out), *c.out);
    }
  }
}

TEST(ConversionHelpers, TheTimeLimitSettingIsWholeSecondsElseTheDefault) {
  using std::chrono::milliseconds;
  struct Case {
    const char* value;
    milliseconds limit;
  } cases[] = {
      {"300", 300s},
      {" 45 ", 45s},
      {"1", 1s},
      {"86400", 86400s},
      {"", kDefaultFileTimeLimit},
      {"0", kDefaultFileTimeLimit},
      {"-5", kDefaultFileTimeLimit},
      {"2.5", kDefaultFileTimeLimit},
      {"60s", kDefaultFileTimeLimit},
      {"abc", kDefaultFileTimeLimit},
      {"86401", kDefaultFileTimeLimit},
      {"99999999999999999999", kDefaultFileTimeLimit},
  };
  for (const auto& c : cases) EXPECT_EQ(file_time_limit_from_setting(c.value), c.limit) << '"' << c.value << '"';
  EXPECT_EQ(kDefaultFileTimeLimit, 120s);
  EXPECT_EQ(timed_out_reason(120s), "电子表格软件处理该文件超过120.0秒，已被停止");
}

TEST(ConversionHelpers, XlsEndingIsFoundIgnoringCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/o/a.xls", "/o/a.xlsx"},  {"/o/DATA.XLS", "/o/DATA.XLSX"}, {"/o/b.Xls", "/o/b.Xlsx"},
      {"/o/c.xlsx", "/o/c.xlsx"}, {"/o/D.XLSX", "/o/D.XLSX"},      {"/o/x.xls.bak", "/o/x.xls.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx_output_path(c.in), c.out);
}

// Dot is ".", which names a folder that exists, the working directory, and is refused all the same
// with the message for a missing one.
enum class Folder { Exists, Missing, Dot, IsAFile };

struct FolderCase {
  const char* name;
  Folder source;
  Folder save;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace;
// without it a failing case is printed as raw bytes.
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
  // std::get on the next line throws when the variant holds the other type, so this check has to
  // stop the test first.
  ASSERT_TRUE(std::holds_alternative<jobs::Message>(checked));
  EXPECT_EQ(std::get<jobs::Message>(checked), (jobs::Message{MessageBox::Info, "Err Message:", c.message}));
}

// The last lambda turns name into the test's name, so names must be unique and made of letters,
// digits and underscores. With both folders missing the source is named, which fixes the order of
// the two checks.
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
  EXPECT_EQ(platform::path_to_utf8(std::get<ConversionRequest>(checked).source_folder), utf8(dir / "源"));
  EXPECT_EQ(platform::path_to_utf8(std::get<ConversionRequest>(checked).save_folder), utf8(dir / "out put"));
  // The same folder for both is a valid request.
  const auto same = read_conversion_request(dir.str(), dir.str());
  EXPECT_TRUE(std::holds_alternative<ConversionRequest>(same));
}

TEST(ConversionJob, NoApplicationShowsTheMissingApplicationMessage) {
  // Two ways to the same message: start_application returns null, or it returns an application
  // whose DisplayAlerts setting throws. In the second case an application is running and has to be
  // quit and released.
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

// The application takes a second or two to start: the status line says so meanwhile, and
// is emptied again when it does not start.
TEST(ConversionJob, TheStatusLineSaysTheApplicationIsStartingWhileItStarts) {
  for (const bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "starts" : "does not start");
    Fixture fx;
    fx.no_application = !starts;
    write_file(fx.src / "a.xls", "a");
    ConversionEnvironment env = fx.environment();
    env.starting_message = installed_starting_message;
    run_conversion(fx.window, fx.request, {}, env);
    const std::string starting = "status: " + installed_starting_message();
    EXPECT_TRUE(installed_starting_message().starts_with("正在启动")) << installed_starting_message();
    ASSERT_LT(fx.log.position(starting), fx.log.lines().size());
    EXPECT_LT(fx.log.position(starting), fx.log.position("start")) << "shown before the application is started";
    if (starts) {
      EXPECT_THAT(fx.window.statuses(), ElementsAre(installed_starting_message(), utf8(fx.src / "a.xls"),
                                                    ::testing::StartsWith("成功转换1个文件")));
    } else {
      EXPECT_THAT(fx.window.statuses(), ElementsAre(installed_starting_message(), ""));
      // "status: " is the line of an empty status text, so the status line is cleared before the
      // box goes up, not after it is answered.
      EXPECT_LT(fx.log.position("status: "), fx.log.position("box: Err Message: | 需要电子表格软件"));
    }
  }
}

// Whether the file system of folder tells names apart that differ only in case: a file is
// made there and looked up under its other-case name (Windows' file systems and Wine's view
// of Linux's take both for one file).
bool names_differing_in_case_are_different_files(const fs::path& folder) {
  const fs::path probe = folder / "Case-Probe";
  write_file(probe, "probe");
  std::error_code ec;
  const bool found = fs::exists(folder / "cASE-pROBE", ec);
  fs::remove(probe, ec);
  return !found;
}

// The exact names of a folder's entries, as the file system keeps them.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(utf8(entry.path().filename()));
  return names;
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
  // The result's extension is written in the case of the source's, whichever file system
  // this is: on one that ignores case "B.XLSx" would name the result too, so the name kept
  // in the folder is what is compared.
  EXPECT_EQ(names_in(fx.save / "sub"), (std::set<std::string>{"B.XLSX", "deeper"}));
  if (names_differing_in_case_are_different_files(fx.save)) {
    EXPECT_FALSE(fs::exists(fx.save / "sub" / "B.XLSx"));
  } else {
    EXPECT_TRUE(fs::equivalent(fx.save / "sub" / "B.XLSx", b));
  }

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

// For a source folder /t/src the file is /t/src/sub/t/src/x.xls and must land in sub/t/src inside
// the save folder. Removing the folder's text wherever it occurs would leave sub/x.xls.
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

TEST(ConversionJob, FolderTextsEndingInASeparatorKeepEveryResultInsideTheSaveFolder) {
  Fixture fx;
  write_file(fx.src / "a.xls", "a");
  write_file(fx.src / "sub" / "b.xls", "b");
  const std::string separator = utf8(fs::path("/").make_preferred());
  fx.request.source_folder = platform::path_from_utf8(utf8(fx.src) + separator);
  fx.run();
  EXPECT_EQ(read_file(fx.save / "a.xlsx"), "from " + utf8(fx.src) + separator + "a.xls");
  EXPECT_TRUE(fs::exists(fx.save / "sub" / "b.xlsx"));
  EXPECT_FALSE(fs::exists(fx.dir.path() / "savea.xlsx"));
  EXPECT_FALSE(fs::exists(fx.dir.path() / "savesub"));
  EXPECT_EQ(result_count(fx.window.status()), 2) << fx.window.status();
}

TEST(ConversionJob, ASourceFolderThatCannotBeListedIsSaidInChineseAndStartsNothing) {
  Fixture fx;
  ConversionEnvironment env = fx.environment();
  env.list_files = [](const fs::path& folder, const std::vector<std::string>&,
                      const std::vector<fs::path>&) -> std::vector<fs::path> {
    throw fs::filesystem_error("cannot list folder", folder, std::make_error_code(std::errc::permission_denied));
  };
  run_conversion(fx.window, fx.request, {}, env);
  ASSERT_EQ(fx.window.messages().size(), 1u);
  EXPECT_EQ(fx.window.messages()[0].kind, MessageBox::Info);
  EXPECT_EQ(fx.window.messages()[0].text, kSourceFolderUnreadable);
  EXPECT_EQ(fx.started.load(), 0);
}

// What killed conversions left where this one saves goes first: the temporary results
// and stores named after a process that no longer runs, LibreOffice's lock files of them,
// probes of a folder, and the empty "lu*.tmp" files LibreOffice made with a killed store.
// Files of a process that runs, the user's files of similar names, and an empty
// "lu*.tmp" of another time or of a folder without a killed store stay.
TEST(ConversionJob, LeftoversOfKilledRunsGoFromTheFoldersItSavesInto) {
  Fixture fx;
  write_file(fx.src / "a.xls", "a");
  write_file(fx.src / "sub" / "b.xls", "b");
  const std::string ended = "2000000000";  // no process has such an id
  const std::string live = std::to_string(platform::current_process_id());
  const std::vector<std::string> leftovers = {
      ".~tabulor-" + ended + "_77-0.xlsx",       // the job's temporary result
      ".~tabulor-" + ended + "_123456789.xlsx",  // the application's temporary store
      ".~lock..~tabulor-" + ended + "_123456789.xlsx#",
      ".~tabulor-" + ended + "_probe-42",
  };
  const std::vector<std::string> kept_everywhere = {
      ".~tabulor-" + live + "_1-0.xlsx",  // a conversion at work in a process that runs
      ".~tabulor-notes.xlsx",
      ".~tabulor-" + ended + ".xlsx",
      ".~lock.a.xlsx#",
      "lu77.tmp",
      "lu-x.tmp",
      "report.xlsx"};
  for (const fs::path& folder : {fx.save, fx.save / "sub"}) {
    for (const std::string& name : kept_everywhere) write_file(folder / name, name == "lu-x.tmp" ? "" : "mine");
  }
  for (const std::string& name : leftovers) write_file(fx.save / "sub" / name, "half");
  // Empty temporary files of LibreOffice's: one made with the killed store, one an hour
  // before it, and one in a folder without a killed store.
  write_file(fx.save / "sub" / "lu1a2b3c.tmp", "");
  write_file(fx.save / "sub" / "lu9z9z.tmp", "");
  fs::last_write_time(fx.save / "sub" / "lu9z9z.tmp", fs::last_write_time(fx.save / "sub" / "lu9z9z.tmp") - 1h);
  write_file(fx.save / "lu4d5e.tmp", "");
  fx.run();

  EXPECT_EQ(result_count(fx.window.status()), 2) << fx.window.status();
  std::set<std::string> expected(kept_everywhere.begin(), kept_everywhere.end());
  expected.insert({"a.xlsx", "sub", "lu4d5e.tmp"});
  EXPECT_EQ(names_in(fx.save), expected);
  expected = std::set<std::string>(kept_everywhere.begin(), kept_everywhere.end());
  expected.insert({"b.xlsx", "lu9z9z.tmp"});
  EXPECT_EQ(names_in(fx.save / "sub"), expected);
  EXPECT_EQ(read_file(fx.save / "sub" / ("lu77.tmp")), "mine");
}

TEST(ConversionJob, EmptyFolderStillStartsAndQuitsTheApplication) {
  Fixture fx;
  fx.run();
  EXPECT_EQ(fx.started.load(), 1);
  EXPECT_EQ(fx.log.count("quit"), 1);
  // An empty list is a normal end with a result of 0; a job that is stopped leaves no result text,
  // which result_count() gives as -1.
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
  EXPECT_EQ(boxes[0].text, skip_question(utf8(fx.src / "2 bad.xls"), kReasonOpen));
  // 1.xls and 3.xls; the skipped file stays in the progress total of 3 but not in the result.
  EXPECT_EQ(result_count(fx.window.status()), 2);
  EXPECT_THAT(fx.log.lines_starting("progress: "), Contains("progress: 2/3"));
}

// How the job ended, for the command line's exit status: finished with every file converted
// or skipped, or ended early.
TEST(ConversionJob, TheOutcomeSaysWhetherTheJobFinishedAndHowManyItSkipped) {
  struct Case {
    const char* what;
    bool bad_file;
    bool skip_answer;
    bool no_application;
    bool finished;
    std::size_t converted;
    std::size_t skipped;
  };
  const Case cases[] = {
      {"all converted", false, true, false, true, 3, 0},
      {"one skipped", true, true, false, true, 2, 1},
      {"ended at a No", true, false, false, false, 1, 0},
      {"no application", false, true, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    fx.no_application = c.no_application;
    write_file(fx.src / "1.xls", "1");
    write_file(fx.src / (c.bad_file ? "2 bad.xls" : "2.xls"), "2");
    write_file(fx.src / "3.xls", "3");
    fx.window.answer({c.skip_answer});
    const ConversionOutcome outcome = fx.run();
    EXPECT_EQ(outcome.finished, c.finished);
    EXPECT_EQ(outcome.listed, 3u);
    EXPECT_EQ(outcome.converted, c.converted);
    EXPECT_EQ(outcome.skipped(), c.skipped);
  }
}

// Excel opens and saves no path longer than 218 characters, whatever Windows allows: a file
// whose own path or whose result's path is longer is asked about with that reason and
// never handed to the application, and nothing is made for it; a path exactly at the
// limit converts.
TEST(ConversionJob, AFileWhosePathIsLongerThanTheApplicationTakesIsAskedAboutAndNeverHandedToIt) {
  Fixture fx;
  write_file(fx.src / "a.xls", "a");    // its result save/a.xlsx is exactly at the limit
  write_file(fx.src / "ab.xls", "ab");  // its result one character beyond
  const fs::path own_folder = platform::path_from_utf8("深");
  write_file(fx.src / own_folder / "c.xls", "c");  // beyond it, in a folder of its own
  const std::size_t limit = platform::full_path(fx.save / "a.xlsx").u16string().size();
  ConversionEnvironment env = fx.environment();
  env.max_path_length = limit;
  fx.window.answer({true, true});
  run_conversion(fx.window, fx.request, {}, env);

  EXPECT_EQ(read_file(fx.save / "a.xlsx"), "from " + utf8(fx.src / "a.xls"));
  EXPECT_FALSE(fs::exists(fx.save / "ab.xlsx"));
  EXPECT_FALSE(fs::exists(fx.save / own_folder)) << "a folder was made for a file that is not converted";
  const auto boxes = fx.window.messages();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, skip_question(utf8(fx.src / "ab.xls"), path_too_long_reason(limit)));
  EXPECT_EQ(boxes[1].text, skip_question(utf8(fx.src / own_folder / "c.xls"), path_too_long_reason(limit)));
  EXPECT_THAT(path_too_long_reason(218), HasSubstr("218个字符"));
  EXPECT_THAT(fx.application_calls(), Not(Contains(HasSubstr("ab.xls"))));
  EXPECT_THAT(fx.application_calls(), Not(Contains(HasSubstr("c.xls"))));
  EXPECT_EQ(result_count(fx.window.status()), 1);
  EXPECT_EQ(fx.log.count("quit"), 1);
}

TEST(ConversionJob, FileThatFailsToOpenAnsweredNoEndsTheJob) {
  Fixture fx;
  write_file(fx.src / "1.xls", "1");
  write_file(fx.src / "2 bad.xls", "2");
  write_file(fx.src / "3.xls", "3");
  fx.window.answer({false});
  fx.run();
  EXPECT_TRUE(fs::exists(fx.save / "1.xlsx"));
  // Looked for in the whole log, status, open and save lines alike: the job went no further than
  // the refused file, whose name the status still shows.
  EXPECT_THAT(fx.log.lines(), Not(Contains(HasSubstr("3.xls"))));
  EXPECT_EQ(fx.window.status(), utf8(fx.src / "2 bad.xls"));
  // Asked first, then the application quits.
  const std::size_t box =
      fx.log.position("box: Err Message: | " + skip_question(utf8(fx.src / "2 bad.xls"), kReasonOpen));
  ASSERT_LT(box, fx.log.lines().size());
  EXPECT_LT(box, fx.log.position("quit"));
  EXPECT_EQ(fx.log.count("quit"), 1);
}

TEST(ConversionJob, SaveOverAResultFileInUseEndsTheJobWithoutClosingTheWorkbook) {
  Fixture fx;
  write_file(fx.src / "1.xls", "1");
  write_file(fx.src / "2 locked.xls", "2");
  write_file(fx.src / "3.xls", "3");
  // The target exists before the run. The script refuses saves to names with "locked", so this
  // file plays one held open elsewhere, and an Info box, not a question, ends the job.
  write_file(fx.save / "2 locked.xlsx", "held open by someone");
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
  // a.xls comes first in the list and takes a.xlsx. The result of a.xlsx would have the same name,
  // so " (2)" is put before its ending.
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

// The files under folder with what each holds, for comparing two runs.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) out[utf8(entry.path().lexically_relative(folder))] = read_file(entry.path());
  return out;
}

TEST(ConversionJob, ResultsOfTheJobAreNeverItsSourcesAgain) {
  struct Case {
    const char* name;
    const char* save;                          // relative to the source folder
    std::map<std::string, std::string> after;  // files under the source folder after every run
  };
  const Case cases[] = {
      {"save folder inside the source folder",
       "out",
       {{"a.xls", "a"},
        {"sub/b.xlsx", "b"},
        {"out/a.xlsx", "from <src>/a.xls"},
        {"out/sub/b.xlsx", "from <src>/sub/b.xlsx"}}},
      {"save folder deeper inside",
       "sub/out",
       {{"a.xls", "a"},
        {"sub/b.xlsx", "b"},
        {"sub/out/a.xlsx", "from <src>/a.xls"},
        {"sub/out/sub/b.xlsx", "from <src>/sub/b.xlsx"}}},
      // An .xlsx at the place of a listed .xls is that file's earlier result.
      {"save folder the source folder",
       "",
       {{"a.xls", "a"}, {"a.xlsx", "from <src>/a.xls"}, {"sub/b.xlsx", "from <src>/sub/b.xlsx"}}},
  };
  // Separators as this system writes them, in names and in the "from <src>/..." texts.
  const auto native = [](std::string text) { return utf8(platform::path_from_utf8(text).make_preferred()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> expected;
    for (const auto& [name, text] : c.after) expected[native(name)] = native(text);
    std::map<std::string, std::string> left = {{native("a.xls"), "a"}, {native("sub/b.xlsx"), "b"}};
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      // Every run starts from what the runs before it left.
      Fixture fx;
      for (const auto& [name, text] : left) write_file(fx.src / platform::path_from_utf8(name), text);
      fs::create_directories(fx.src / c.save);
      fx.request.save_folder = fx.src / c.save;
      fx.run();
      EXPECT_EQ(result_count(fx.window.status()), 2) << fx.window.status();
      EXPECT_TRUE(fx.window.messages().empty());
      left = folder_contents(fx.src);
      std::map<std::string, std::string> found;
      const std::string prefix = "from " + utf8(fx.src);
      for (const auto& [name, text] : left)
        found[name] = text.starts_with(prefix) ? "from <src>" + text.substr(prefix.size()) : text;
      EXPECT_EQ(found, expected);
    }
  }
}

// The window records whether the runner was busy when a box went up, and run_through_runner()
// itself checks that busy ends; a way out that did not release the runner would fail there. The
// three blocks are a refusal, a failure and a normal end.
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
    write_file(fx.save / "locked.xlsx", "in use");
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

// One file that cannot be converted for a reason of its own, between two that can.
enum class Fault {
  Vanishes,
  GoneBeforeItOpens,
  ApplicationFailsOnOpen,
  ApplicationFailsOnClose,
  FolderInTheWay,
  NameNotUtf8,
  ApplicationEndsOnSave,
  DiskFullOnSave,
};

struct FaultCase {
  const char* name;
  Fault fault;
  const char* reason;  // nullptr: no question, the file is converted
  int starts;          // applications started in all
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ConversionJobFileFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ConversionJobFileFault, OnlyThatFileIsAskedAboutAndTheJobGoesOn) {
  const FaultCase& c = GetParam();
  for (bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipped" : "not skipped");
    Fixture fx;
    std::string name = "2.xls";
    if (c.fault == Fault::NameNotUtf8) {
      if constexpr (platform::kNativePathStyle == platform::PathStyle::Windows) GTEST_SKIP() << "names are Unicode";
      name = "2\xff\xfe.xls";
    }
    const fs::path middle =
        (c.fault == Fault::FolderInTheWay ? fx.src / "sub" : fx.src) / platform::path_from_utf8(name);
    write_file(fx.src / "1.xls", "1");
    write_file(middle, "2");
    write_file(fx.src / "z" / "3.xls", "3");
    switch (c.fault) {
      case Fault::Vanishes: fx.script.delete_on_open = name; break;
      case Fault::GoneBeforeItOpens: fx.script.gone_before_open = name; break;
      case Fault::ApplicationFailsOnOpen: fx.script.crash_open = name; break;
      case Fault::ApplicationFailsOnClose: fx.script.crash_close = name; break;
      case Fault::FolderInTheWay: write_file(fx.save / "sub", "a file where the folder must go"); break;
      case Fault::NameNotUtf8: break;
      case Fault::ApplicationEndsOnSave: fx.script.crash_save = "2.xlsx"; break;
      case Fault::DiskFullOnSave:
        fx.script.full_disk_save = "2.xlsx";
        fx.free_space = 4096;
        break;
    }
    fx.window.answer({skip});
    run_through_runner(fx);

    EXPECT_TRUE(fs::exists(fx.save / "1.xlsx"));
    const auto boxes = fx.window.messages();
    if (c.reason == nullptr) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(result_count(fx.window.status()), 3) << fx.window.status();
      EXPECT_TRUE(fs::exists(fx.save / "z" / "3.xlsx"));
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].kind, MessageBox::YesNo);
      EXPECT_EQ(boxes[0].title, kConversionErrorTitle);
      EXPECT_EQ(boxes[0].text, skip_question(utf8(middle), c.reason));
      EXPECT_TRUE(boxes[0].busy);
      EXPECT_EQ(fs::exists(fx.save / "z" / "3.xlsx"), skip);
      if (skip) {
        EXPECT_EQ(result_count(fx.window.status()), 2) << fx.window.status();
        EXPECT_THAT(fx.log.lines_starting("progress: "), Contains("progress: 2/3"));
      } else {
        EXPECT_EQ(fx.window.status(), utf8(middle));
      }
    }
    // Nothing half-written is left for the file in question.
    if (c.reason != nullptr) {
      for (const auto& entry : fs::recursive_directory_iterator(fx.save))
        EXPECT_FALSE(entry.path().filename().string().starts_with("2")) << entry.path();
    }
    if (skip || c.reason == nullptr) {
      EXPECT_EQ(fx.started.load(), c.starts);
    }
    // Every application started was ended and released, the last one quit.
    EXPECT_EQ(fx.log.count("released"), fx.started.load());
    EXPECT_EQ(fx.log.lines_starting("progress: ").back(), "progress: 0/0");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionJobFileFault,
    ::testing::Values(FaultCase{"Vanishes", Fault::Vanishes, kReasonVanished, 2},
                      FaultCase{"GoneBeforeItOpens", Fault::GoneBeforeItOpens, kReasonVanished, 1},
                      FaultCase{"ApplicationFailsOnOpen", Fault::ApplicationFailsOnOpen, kReasonApplication, 2},
                      FaultCase{"ApplicationFailsOnClose", Fault::ApplicationFailsOnClose, nullptr, 2},
                      FaultCase{"FolderInTheWay", Fault::FolderInTheWay, kReasonFolder, 1},
                      FaultCase{"NameNotUtf8", Fault::NameNotUtf8, kReasonBadName, 1},
                      FaultCase{"ApplicationEndsOnSave", Fault::ApplicationEndsOnSave, kReasonSaveApplicationEnded, 2},
                      FaultCase{"DiskFullOnSave", Fault::DiskFullOnSave, kReasonDiskFull, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionJob, ClosedWindowEndsTheJobAndReleasesTheApplication) {
  Fixture fx;
  write_file(fx.src / "a.xls", "x");
  write_file(fx.src / "b.xls", "x");
  // The window closes as the first file is shown: every later call finds it gone.
  fx.window.set_on_call([&](const std::string& line) {
    fx.log.add(line);
    // Set from within the job's own call, so the window vanishes at a fixed point: the next call
    // the job makes already finds it gone.
    if (line.starts_with("status: ")) fx.window.set_gone();
  });
  run_through_runner(fx);
  EXPECT_EQ(fx.log.count("quit"), 1);
  EXPECT_EQ(fx.log.count("released"), 1);
  EXPECT_THAT(fx.log.lines(), Not(Contains("open " + utf8(fx.src / "b.xls"))));
  EXPECT_TRUE(fx.window.messages().empty());
}

TEST(ConversionJob, AFileThatTakesTooLongIsAskedAboutAndTheJobGoesOnWithAFreshApplication) {
  for (bool hold_open : {true, false}) {
    SCOPED_TRACE(hold_open ? "open takes too long" : "save takes too long");
    Fixture fx;
    for (const char* name : {"1.xls", "2.xls", "3.xls"}) write_file(fx.src / name, name);
    if (hold_open) {
      fx.script.hold_open = "2.xls";
    } else {
      fx.script.hold_save = "2.xlsx";
    }
    fx.window.answer({true});
    ConversionEnvironment env = fx.environment();
    // A held call would wait for up to 60 seconds; at 300 ms the limit ends it by an interrupt,
    // which must come from another thread, since the job runs on this one and is blocked.
    env.file_time_limit = 300ms;
    run_conversion(fx.window, fx.request, {}, env);

    const auto boxes = fx.window.messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBox::YesNo);
    EXPECT_EQ(boxes[0].text, skip_question(utf8(fx.src / "2.xls"), timed_out_reason(300ms)));
    // Ended at the limit, before the question, not by the question's answer.
    EXPECT_LT(fx.log.position("interrupt"), fx.log.position("box: Err Message: | " + boxes[0].text));
    // One application for 1.xls and the held 2.xls, a second for 3.xls; both must be released, the
    // interrupted one too.
    EXPECT_EQ(fx.started.load(), 2);
    EXPECT_EQ(read_file(fx.save / "3.xlsx"), "from " + utf8(fx.src / "3.xls"));
    EXPECT_FALSE(fs::exists(fx.save / "2.xlsx"));
    EXPECT_EQ(result_count(fx.window.status()), 2) << fx.window.status();
    EXPECT_EQ(fx.log.count("released"), 2);
  }
}

// Where the job's stop is asked for, on a job of three files.
enum class StopPoint { BeforeTheFirstFile, AfterTheFirstFile };

TEST(ConversionJobStop, AStopBeforeAFileEndsTheJobQuietly) {
  for (StopPoint point : {StopPoint::BeforeTheFirstFile, StopPoint::AfterTheFirstFile}) {
    SCOPED_TRACE(point == StopPoint::BeforeTheFirstFile ? "before the first file" : "after the first file");
    Fixture fx;
    for (const char* name : {"1.xls", "2.xls", "3.xls"}) write_file(fx.src / name, name);
    std::stop_source stop;
    // Asked for before the job begins, yet the application is still started and set up, as the
    // expected calls below show; the stop takes effect before the first file is opened.
    if (point == StopPoint::BeforeTheFirstFile) {
      stop.request_stop();
    } else {
      // Asked for on the job's thread once the first file is done.
      fx.window.set_on_call([&](const std::string& line) {
        fx.log.add(line);
        // The callback runs inside the job's progress call, so the stop falls between the first
        // and the second file on each run, free of timing.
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
    // The exact sequence, so an extra open or an "interrupt" would fail it as well as a missing
    // call.
    EXPECT_EQ(fx.application_calls(), expected);
    EXPECT_TRUE(fx.window.messages().empty());
    // -1 means no result text: a stopped job does not report success for the files it did.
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
    // The held call logs its line before it waits, so from here on it is in the wait or about to
    // enter it; an interrupt in between is kept in interrupted_ and is not lost.
    EXPECT_EQ(fx.script.interrupts.load(), 0);
    const auto asked = std::chrono::steady_clock::now();
    runner.stop_and_join();
    // Well under the 60 seconds after which the held call gives up by itself, so a pass means that
    // the stop broke it off.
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
