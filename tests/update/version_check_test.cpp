// The whole check against the scripted server: query, notice, signed package, file
// replacement with its backups and recovery, the question and the restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stop_token>

#include "jobs/periodic_timer.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support.h"
#include "support/eventually.h"
#include "support/recording_window.h"
#include "update/version_check.h"

namespace tabulor::update {
namespace {

namespace fs = std::filesystem;

using test::kExecutable;
using test::kLibrary;

// The program folder's tree as test::tree lists it (sorted by name): the two program files.
std::vector<std::string> program_tree() {
  // test::tree sorts its list, so this one is sorted too: on Windows Tabulor.dll comes before
  // Tabulor.exe, the reverse of the order written here.
  std::vector<std::string> names{std::string(kExecutable), std::string(kLibrary)};
  std::sort(names.begin(), names.end());
  return names;
}
using namespace std::chrono_literals;
using test::read_file;
using test::Route;
using test::write_file;
using test::ZipEntry;

// What the window shows, as the recording window lists its calls.
const std::string kNotice = "notice: 发现新版本,如无自动升级,请登录官网下载!";
const std::string kQuestion = "box: Message: | 已升级到新版,是否重启软件?";

// The companion library's part in the check, scripted: its addresses, key and verdict.
class FakeCompanion : public Companion {
 public:
  std::optional<std::string> http_base() const override { return base; }
  std::optional<std::string> version_path() const override { return version_page; }
  // Records the text before judging it, so versions_asked() also holds texts that get no verdict.
  // The lock is there because a check can run on another thread than the test's, as in the test of
  // the slow download.
  std::optional<std::int32_t> check_ver(std::string_view version) const override {
    std::lock_guard lock(mutex_);
    versions_.emplace_back(version);
    // The loaded library's wrapper refuses a text that GBK cannot encode.
    if (!platform::utf8_to_gbk(version)) return std::nullopt;
    return verdict;
  }
  std::optional<std::string> package_folder() const override { return folder; }
  std::optional<std::string> public_key() const override { return key; }

  // These fields are read without the lock, so a test changes them only between ticks, while no
  // check is running.
  std::optional<std::string> base;
  std::optional<std::string> version_page = std::string("ver.html");
  std::optional<std::string> folder = std::string("download/");
  std::optional<std::string> key;
  // 0 leads on to the notice and the package; the tests set 1 or 2 where the check must end with
  // nothing shown.
  std::int32_t verdict = 0;  // what check_ver answers
  std::vector<std::string> versions_asked() const {
    std::lock_guard lock(mutex_);
    return versions_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> versions_;
};

// Each test gets a program folder with two old files, a server offering version 3.3, a key pair
// and a check joined to them. A test arranges routes and the companion's answers, calls tick(),
// and compares the window's calls, the server's log and the folder. The member order matters: dir
// comes before the paths built from it, and check after the window, companion and timer it was
// given, so it is destroyed before them.
class Check : public ::testing::Test {
 protected:
  test::Server server;
  test::TempFolder dir;
  fs::path program = dir / "program";
  // Beside the program folder, not in it, so the packages being served do not show up in its
  // listings.
  fs::path served = dir / "served";
  test::SigningKey key;
  tabulor::testing::RecordingWindow window;
  FakeCompanion companion;
  // The version timer, running as at start-up; its period is far longer than any test, so
  // only the test calls the check, and a finished check must stop it.
  jobs::PeriodicTimer timer{std::chrono::hours(1), [](std::stop_token) {}};
  // Counts the calls of the callback that ends this program; it stays 0 unless a restart got as
  // far as starting the new instance.
  std::atomic<int> destroyed{0};
  // Read through a callback at the moment the check asks, so a test can set it after the check was
  // made.
  std::atomic<bool> job_running{false};
  RestartCommand restart;
  std::map<std::string, Route> routes;
  std::unique_ptr<VersionCheck> check;

  void SetUp() override {
    // A restart question nobody scripted is answered "no".
    window.set_default_answer(false);
    timer.start();
    fs::create_directories(program);
    fs::create_directories(served);
    write_file(program / kExecutable, "old program");
    write_file(program / kLibrary, "old library");
    companion.base = server.base_url();
    companion.key = key.public_key_line();
    routes["/ver.html"] = Route::text(200, "3.3", "text/plain");
    server.set_routes(routes);
    // Points at nothing, so a yes that a test did not plan for cannot start a program.
    restart.executable = dir / "no-such-program";
    make_check(test_timing());
  }

  // Short waits where nothing looks at them, and a time-out that a loaded machine cannot
  // miss; the test of the time-out itself uses the program's own.
  static Timing test_timing() {
    Timing timing;
    timing.query_timeout = 10s;
    timing.poll_count = 3;
    timing.poll_interval = 1ms;
    timing.settle = 0ms;
    return timing;
  }

  // A check of its own, as each run of the program has: not finished yet.
  void make_check(Timing timing = test_timing()) {
    // The old check is destroyed once the new one exists, and what was set on it goes too:
    // settings file, log, size cap and step hook have to be set again on the new one.
    check = std::make_unique<VersionCheck>(
        window, companion, program, restart, [this] { ++destroyed; }, [this] { return job_running.load(); }, &timer,
        timing);
  }
  // A fresh check with the timer running again, for the next case of a table.
  void start_over() {
    // The finished check has stopped the timer, and the tests look at is_running() after the next
    // tick. The program folder, the routes, the companion and the window's list of calls are left
    // as they are, so a table's cases reset what they need.
    timer.start();
    make_check();
  }

  // One tick of the version timer, as the timer's thread makes it.
  void tick() { check->on_timer_tick(std::stop_token()); }

  void set_route(const std::string& path, Route route) {
    // set_routes replaces the server's whole table, so the routes set earlier are kept here and
    // sent again.
    routes[path] = std::move(route);
    server.set_routes(routes);
  }

  // Publishes served/Tabulor.zip with its signature.
  void publish(const std::vector<ZipEntry>& entries, bool legacy = false,
               const std::string& trusted_comment = "version:3.3") {
    test::make_zip(served / "Tabulor.zip", entries);
    sign_and_publish(legacy, trusted_comment);
  }
  void publish_bytes(const std::string& bytes) {
    write_file(served / "Tabulor.zip", bytes);
    sign_and_publish(false);
  }
  void sign_and_publish(bool legacy, const std::string& trusted_comment = "version:3.3") {
    const fs::path signature = key.sign(served / "Tabulor.zip", legacy, trusted_comment);
    // Served from the file, which the server reads at each request: a test can still alter the
    // package after it was signed.
    set_route("/download/Tabulor.zip", Route::file(served / "Tabulor.zip"));
    set_route("/download/Tabulor.zip.minisig", Route::file(signature));
  }

  std::vector<ZipEntry> new_version() const {
    // The picture lies in a folder the program does not have yet, so installing has to make that
    // folder.
    return {{kExecutable, "new program", 0100755}, {kLibrary, "new library"}, {"images/ovk.png", "icon"}};
  }

  // Every file of the program folder, with its contents (a package left behind shows too).
  std::map<std::string, std::string> program_files() const {
    // Folders are left out, so an empty one left behind goes unseen here; tests for which that
    // matters compare test::tree as well.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(program)) {
      const std::string name = fs::relative(entry.path(), program).generic_string();
      if (entry.is_regular_file()) files[name] = read_file(entry.path());
    }
    return files;
  }

  // Compared as a whole map: a leftover or missing file fails the test as surely as changed
  // contents.
  const std::map<std::string, std::string> untouched = {{kExecutable, "old program"}, {kLibrary, "old library"}};
};

TEST_F(Check, NoNewerVersionShowsNothingAndStopsTheTimer) {
  companion.verdict = 1;
  tick();
  EXPECT_TRUE(window.calls().empty());
  EXPECT_TRUE(check->version_checked());
  EXPECT_FALSE(timer.is_running()) << "a finished check stops its timer";
  EXPECT_EQ(companion.versions_asked(), std::vector<std::string>{"3.3"});
  EXPECT_EQ(server.requests(), std::vector<std::string>{"POST /ver.html 0"});
  EXPECT_EQ(program_files(), untouched);

  // A finished check makes no further attempt.
  tick();
  EXPECT_EQ(server.requests().size(), 1u);

  // The next run's check is a check of its own: it asks again.
  start_over();
  EXPECT_FALSE(check->version_checked());
  tick();
  EXPECT_TRUE(check->version_checked());
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Check, TheVersionTextIsTheDecodedTrimmedBodyWhateverTheStatus) {
  // The version column is the text check_ver must receive, after decoding and trimming. In the
  // last row the bytes b0 e6 and b1 be are two GBK characters, so the expected text is 版本 3.7; the
  // server has to pass those bytes on untouched, which json_string sees to.
  struct Case {
    int status;
    std::string body, content_type, version;
  } cases[] = {
      {200, " 3.3\r\n", "text/plain", "3.3"},
      {500, "3.4", "text/html", "3.4"},  // an error page's body is still the version text
      {404, "", "", ""},
      {200,
       "\xa1\xa1"
       "3.5\xa1\xa1",
       "", "3.5"},  // GBK with ideographic spaces
      {200,
       "\xe3\x80\x80"
       "3.6 ",
       "text/plain; charset=utf-8", "3.6"},
      {200, "\xb0\xe6\xb1\xbe 3.7", "text/plain; charset=gb2312", "版本 3.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    start_over();
    // A verdict that ends the check without a notice, so the window must still be empty after the
    // last case.
    companion.verdict = 2;
    set_route("/ver.html", Route::text(c.status, c.body, c.content_type));
    const std::size_t asked = companion.versions_asked().size();
    tick();
    ASSERT_EQ(companion.versions_asked().size(), asked + 1);
    EXPECT_EQ(companion.versions_asked().back(), c.version);
    EXPECT_TRUE(check->version_checked());
  }
  EXPECT_TRUE(window.calls().empty());
}

TEST_F(Check, AFailedQueryIsSilentAndTheNextTickTriesAgain) {
  std::optional<std::string> closed_base;
  {
    // Opened and closed again at once: its address is well formed, but nobody listens there any
    // more.
    test::Server gone;
    closed_base = gone.base_url();
  }
  // Each arrange breaks one thing in a setting that otherwise works. The emoji row is valid UTF-8
  // and gets as far as check_ver, where FakeCompanion gives no verdict.
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"unreachable", [&] { companion.base = closed_base; }},
      {"no base address", [&] { companion.base.reset(); }},
      {"empty base address", [&] { companion.base = ""; }},
      {"no version page path", [&] { companion.version_page.reset(); }},
      {"malformed address", [&] { companion.base = "http://[::1"; }},
      {"text GBK cannot encode", [&] { set_route("/ver.html", Route::text(200, "3.3 \xf0\x9f\x98\x80")); }},
      {"body neither UTF-8 nor GBK", [&] { set_route("/ver.html", Route::text(200, "\xff\xfe")); }},
  };
  // The verdict is 0 when a case begins, so a failure mistaken for an answer would show the notice
  // and be caught by the empty window.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    tick();
    EXPECT_FALSE(check->version_checked());
    EXPECT_TRUE(timer.is_running()) << "an unfinished check keeps its timer";
    EXPECT_TRUE(window.calls().empty());

    // Service back: the next tick finishes the check.
    companion.base = server.base_url();
    // The same check object is ticked again here, without start_over(): this is the retry the
    // running timer would make.
    companion.version_page = "ver.html";
    set_route("/ver.html", Route::text(200, "3.3"));
    companion.verdict = 1;
    tick();
    EXPECT_TRUE(check->version_checked());
    EXPECT_FALSE(timer.is_running()) << "a finished check stops its timer";
    start_over();
    companion.verdict = 0;
  }
  EXPECT_EQ(program_files(), untouched);
}

TEST_F(Check, AReplySlowerThanOneSecondIsSilentAndTheNextTickTriesAgain) {
  Timing timing = test_timing();
  // Taken from a default Timing, so the test follows the program's own limit; the reply's delay of
  // 1.6 seconds has to stay above it.
  timing.query_timeout = Timing{}.query_timeout;  // the program's 1 second
  make_check(timing);
  set_route("/ver.html", Route::text(200, "3.3", "", 1.6));
  tick();
  EXPECT_FALSE(check->version_checked());
  EXPECT_TRUE(timer.is_running()) << "an unfinished check keeps its timer";
  EXPECT_TRUE(companion.versions_asked().empty());

  set_route("/ver.html", Route::text(200, "3.3"));
  companion.verdict = 1;
  tick();
  EXPECT_TRUE(check->version_checked());
  EXPECT_FALSE(timer.is_running()) << "a finished check stops its timer";
  EXPECT_EQ(server.requests(), std::vector<std::string>(2, "POST /ver.html 0"));
  EXPECT_TRUE(window.calls().empty());
}

TEST_F(Check, APackageThatDoesNotDownloadShowsTheNoticeAndTouchesNothing) {
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    start_over();
    // The version page still offers 3.3 and the verdict is 0, so the check goes on to the package
    // and meets this status.
    set_route("/download/Tabulor.zip", Route::text(status, "no package"));
    tick();
    EXPECT_TRUE(check->version_checked());
    EXPECT_FALSE(timer.is_running()) << "a finished check stops its timer";
    EXPECT_EQ(program_files(), untouched);
    EXPECT_FALSE(fs::exists(program / "Tabulor.zip"));
  }
  // The window keeps its list over both rounds: one notice for each status, and no question.
  EXPECT_EQ(window.calls(), (std::vector<std::string>{kNotice, kNotice}));
}

TEST_F(Check, APackageWithoutAValidSignatureIsNotInstalled) {
  test::SigningKey other;
  // Each arrange spoils a publication that was good. The tail row changes the file the route
  // points to, so the signature on offer is that of the shorter file.
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"no signature", [&] { set_route("/download/Tabulor.zip.minisig", Route::text(404, "")); }},
      {"signed by another key", [&] { companion.key = other.public_key_line(); }},
      {"changed after signing",
       [&] { write_file(served / "Tabulor.zip", read_file(served / "Tabulor.zip") + "tail"); }},
      {"garbage signature", [&] { set_route("/download/Tabulor.zip.minisig", Route::text(200, "<html/>")); }},
      {"a build without a key", [&] { companion.key = ""; }},
      {"no key at all", [&] { companion.key.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    // Puts back the key that earlier cases replaced; publish() then renews the archive, its
    // signature and both routes, so arrange has to come after it.
    companion.key = key.public_key_line();
    publish(new_version());
    c.arrange();
    tick();
    EXPECT_TRUE(check->version_checked());
    EXPECT_EQ(program_files(), untouched);
    // The notice may appear, as it comes before the package is checked; the question must not.
    const auto calls = window.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kQuestion), 0);
  }
}

TEST_F(Check, AGoodPackageReplacesTheFilesKeepsBackupsAndAsks) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    start_over();
    // start_over() does not touch the folder, so the old files are put back by hand. The _old
    // backups of the first round stay, which makes the second round an update over existing
    // backups.
    write_file(program / kExecutable, "old program");
    write_file(program / kLibrary, "old library");
    fs::remove_all(program / "images");
    publish(new_version(), legacy);
    tick();
    EXPECT_EQ(program_files(), (std::map<std::string, std::string>{{kExecutable, "new program"},
                                                                   {kLibrary, "new library"},
                                                                   {kExecutable + "_old", "old program"},
                                                                   {kLibrary + "_old", "old library"},
                                                                   {"images/ovk.png", "icon"}}));
    EXPECT_TRUE(check->version_checked());
    EXPECT_FALSE(timer.is_running()) << "a finished check stops its timer";
  }
  EXPECT_EQ(window.calls(), (std::vector<std::string>{kNotice, kQuestion, kNotice, kQuestion}));
  for (const auto& box : window.messages()) {
    EXPECT_EQ(box.kind, jobs::MessageBox::YesNo) << "the restart is a yes/no question";
    EXPECT_EQ(box.title, "Message:");
  }
  EXPECT_EQ(destroyed, 0);  // answered no: the program runs on
}

// The signed version decides: a package is installed only when its trusted comment is
// exactly "version:" and the version the page offers, newer than the running version and
// than the highest version installed before.
TEST_F(Check, OnlyThePackageSignedAsTheOfferedNewerVersionIsInstalled) {
  const fs::path settings = program / "settings.ini";
  // downloads and installs tell three outcomes apart: turned away by the page's text, turned away
  // by the signed comment after the download, and installed. Versions compare part by part as
  // numbers: 3.10.1 is newer than the running 3.2 because 10 is greater than 2, though as plain
  // text it would sort before it.
  struct Case {
    const char* what;
    std::string page, comment, installed;  // installed: the settings file's entry, if any
    bool downloads, installs;
  } cases[] = {
      {"the offered version", "3.3", "version:3.3", "", true, true},
      {"a longer dotted version", "3.10.1", "version:3.10.1", "", true, true},
      {"newer than the version installed before", "3.4", "version:3.4", "3.3", true, true},
      {"an older package replayed", "3.3", "version:3.1", "", true, false},
      {"older than offered though newer than running", "3.4", "version:3.3", "", true, false},
      {"a shorter version that is older than offered", "3.10", "version:3.1", "", true, false},
      {"a newer package than offered", "3.3", "version:3.4", "", true, false},
      {"no version in the comment", "3.3", "test package", "", true, false},
      {"a blank after the colon", "3.3", "version: 3.3", "", true, false},
      {"another word", "3.3", "Version:3.3", "", true, false},
      {"something after the version", "3.3", "version:3.3 beta", "", true, false},
      {"a page offering the running version", "3.2", "version:3.2", "", false, false},
      {"a page offering an older version", "3.1", "version:3.1", "", false, false},
      {"a page that is no version", "<html>3.3</html>", "version:3.3", "", false, false},
      {"the version installed before", "3.3", "version:3.3", "3.3", false, false},
      {"older than the version installed before", "3.3", "version:3.3", "3.4", false, false},
      // An entry the program did not write bounds nothing (with a note on standard error).
      {"an unreadable installed version", "3.3", "version:3.3", "x", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(program / kExecutable, "old program");
    write_file(program / kLibrary, "old library");
    for (const std::string& name : {kExecutable + "_old", kLibrary + "_old"}) fs::remove(program / name);
    fs::remove(settings);
    if (!c.installed.empty()) write_file(settings, "installedver=" + c.installed + "\n");
    // Publishing makes no request of its own, so the difference taken after the tick is the
    // check's alone.
    const std::size_t requests_before = server.requests().size();
    set_route("/ver.html", Route::text(200, c.page, "text/plain"));
    publish(new_version(), false, c.comment);
    start_over();
    check->set_settings_file(settings);
    std::ostringstream notes;
    check->set_log(notes);
    tick();
    EXPECT_TRUE(check->version_checked());
    // The note must appear for the unreadable entry "x" and for no other case, which is why both
    // sides are compared as truth values.
    EXPECT_EQ(notes.str().find("installedver") != std::string::npos, c.installed == "x") << notes.str();
    const std::size_t requests = server.requests().size() - requests_before;
    // Three requests are the page, the package and its signature; one is the page alone.
    EXPECT_EQ(requests, c.downloads ? 3u : 1u) << "the package is fetched only for a wanted offer";
    EXPECT_EQ(read_file(program / kExecutable), c.installs ? "new program" : "old program");
    EXPECT_EQ(read_file(program / kLibrary), c.installs ? "new library" : "old library");
    EXPECT_FALSE(fs::exists(program / "Tabulor.zip"));
    EXPECT_FALSE(fs::exists(program / "Tabulor.zip.download")) << "no package is left behind";
    const std::string stored = fs::exists(settings) ? read_file(settings) : "";
    if (c.installs) {
      EXPECT_NE(stored.find("installedver=" + c.page), std::string::npos) << stored;
    } else {
      // A refused package leaves the settings as they were, to the byte, so the refusal does not
      // count as an installed or failed version.
      EXPECT_EQ(stored, c.installed.empty() ? "" : "installedver=" + c.installed + "\n");
    }
  }
}

// The loop of a page that keeps offering what was just installed: the next run finds the
// version in the settings file and fetches nothing.
TEST_F(Check, AnInstalledVersionIsNotInstalledAgainAtTheNextRun) {
  const fs::path settings = program / "settings.ini";
  publish(new_version());
  check->set_settings_file(settings);
  tick();
  ASSERT_EQ(read_file(program / kExecutable), "new program");
  EXPECT_EQ(read_file(settings).find("installedver=3.3"), 0u);

  // Altered so that a second installation would show: it would bring "new program" back and move
  // this text into the backup.
  write_file(program / kExecutable, "restarted program");
  start_over();
  check->set_settings_file(settings);
  tick();
  EXPECT_TRUE(check->version_checked());
  EXPECT_EQ(read_file(program / kExecutable), "restarted program");
  EXPECT_EQ(read_file(program / (kExecutable + "_old")), "old program");
  EXPECT_EQ(server.requests().size(), 4u) << "the second run only asks the page";
}

TEST(Versions, TheTrustedCommentNamesADottedVersion) {
  EXPECT_EQ(version_of_trusted_comment("version:3.3"), "3.3");
  // The whole comment has to match. A tab or colon after the version, a letter before the word, or
  // a blank in place of the colon leaves no version at all.
  for (const char* bad : {"version:", "version:3.3\t", "version 3.3", "3.3", "version:3.3:", "xversion:3.3"}) {
    EXPECT_FALSE(version_of_trusted_comment(bad)) << bad;
  }
}

TEST_F(Check, WhileAJobRunsTheFilesAreReplacedWithoutAQuestion) {
  job_running = true;
  window.answer({true});
  publish(new_version());
  tick();
  EXPECT_EQ(read_file(program / kExecutable), "new program");
  EXPECT_EQ(read_file(program / (kLibrary + "_old")), "old library");
  EXPECT_EQ(window.calls(), (std::vector<std::string>{kNotice}));
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(check->version_checked());
}

TEST_F(Check, YesStartsTheSameProgramWithTheSameArgumentsThenEndsThisOne) {
#ifdef _WIN32
  GTEST_SKIP() << "/bin/sh stands in for the new instance: a POSIX program";
#endif
  const fs::path out = dir / "restarted.txt";
  // /bin/sh stands in for the executable; its arguments come back through the file.
  restart.executable = "/bin/sh";
  // sh takes the words after its script as $0 and $@, so the script prints the last three, one to
  // a line; the empty one gives the empty line at the end of the expected text.
  restart.arguments = {
      "sh",      "-c",  "printf '%s\\n' \"$0\" \"$@\" > '" + tabulor::platform::path_to_utf8(out) + "'",
      "第一 个", "--x", ""};
  make_check(test_timing());
  window.answer({true});
  publish(new_version());
  tick();
  // Already counted when tick() returns, while the file comes from another process and has to be
  // waited for.
  EXPECT_EQ(destroyed, 1);
  // The new instance writes the file once it runs.
  EXPECT_TRUE(tabulor::testing::eventually([&] { return read_file(out) == "第一 个\n--x\n\n"; }, 10s))
      << read_file(out);
  EXPECT_TRUE(check->version_checked());
  EXPECT_FALSE(timer.is_running()) << "a finished check stops its timer";
}

TEST_F(Check, WhenTheNewInstanceCannotStartThisOneKeepsRunning) {
  window.answer({true});
  publish(new_version());
  tick();  // restart.executable does not exist
  // The answer was yes, but the window goes away only once the new instance has started.
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(check->version_checked());
  EXPECT_FALSE(timer.is_running()) << "a finished check stops its timer";
}

// A package that would leave the program unable to start, or whose names would overwrite
// the backups or the installation's own temporary files, is refused before a byte of it is
// written.
TEST_F(Check, APackageUnfitToInstallIsRefusedWhole) {
  const ZipEntry program_file{kExecutable, "new program", 0100755};
  const ZipEntry library{kLibrary, "new library"};
  // Names are compared without regard to case, on Linux too: TABULOR.SO_OLD counts as a backup
  // name, and readme.txt and README.TXT as one name. The rows with images and doc concern one name
  // wanted both as a file and as a folder.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  } cases[] = {
      {"no companion library", {program_file, {"images/ovk.png", "icon"}}},
      {"no executable", {library}},
      {"a member named as the library's backup", {program_file, library, {kLibrary + "_old", "fake backup"}}},
      {"a member named as the executable's backup", {program_file, library, {kExecutable + "_old", "fake"}}},
      {"a backup name in another case", {program_file, library, {"TABULOR.SO_OLD", "fake"}}},
      {"a backup name in a folder", {program_file, library, {"images/ovk.png_old", "fake"}}},
      {"the download's temporary name", {program_file, library, {"Tabulor.zip.download", "fake"}}},
      {"a folder where the library belongs", {program_file, {kLibrary + "/", "", 040755}, {kLibrary + "/x", "x"}}},
      {"a file below the library's name", {program_file, library, {kLibrary + "/x", "x"}}},
      {"one name twice", {program_file, library, {"images/ovk.png", "a"}, {"images/ovk.png", "b"}}},
      {"the executable twice", {program_file, library, {kExecutable, "another program"}}},
      {"one name twice in two cases", {program_file, library, {"readme.txt", "a"}, {"README.TXT", "b"}}},
      {"a file where another member needs a folder", {program_file, library, {"images", "x"}, {"images/ovk.png", "y"}}},
      {"a folder member named as a file member", {program_file, library, {"doc", "x"}, {"doc/", "", 040755}}},
      {"a name in the installation's work folder", {program_file, library, {".tabulor-update/journal", "x"}}},
      {"a control character in a name", {program_file, library, {"read\nme", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    publish(c.entries);
    tick();
    EXPECT_TRUE(check->version_checked());
    EXPECT_EQ(program_files(), untouched);
    // Shows folders as well, so an empty images folder or a work folder left by the refused
    // package would be noticed.
    EXPECT_EQ(test::tree(program), program_tree());
    const auto calls = window.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kQuestion), 0);
  }
}

TEST_F(Check, AProgramFileMissingBeforeTheUpdateArrivesWithoutABackup) {
  fs::remove(program / kLibrary);
  publish({{kExecutable, "new program", 0100755}, {kLibrary, "new library"}});
  tick();
  // The library has no _old entry, as there was nothing to keep, and the update still counts as
  // complete: the question follows.
  EXPECT_EQ(program_files(),
            (std::map<std::string, std::string>{
                {kExecutable, "new program"}, {kLibrary, "new library"}, {kExecutable + "_old", "old program"}}));
  EXPECT_EQ(window.calls(), (std::vector<std::string>{kNotice, kQuestion}));
}

// Every file a package replaces keeps its previous version as its backup, not only the
// program files.
TEST_F(Check, EveryReplacedFileGetsItsBackup) {
  fs::create_directories(program / "images");
  write_file(program / "images/ovk.png", "old icon");
  write_file(program / "tabulor-merge", "old tool");
  publish({{kExecutable, "new program", 0100755},
           {kLibrary, "new library"},
           {"images/ovk.png", "new icon"},
           {"tabulor-merge", "new tool"},
           {"images/added.txt", "added"}});
  tick();
  // added.txt replaced nothing and so has no backup; the picture's backup lies beside it in
  // images.
  EXPECT_EQ(program_files(), (std::map<std::string, std::string>{{kExecutable, "new program"},
                                                                 {kLibrary, "new library"},
                                                                 {kExecutable + "_old", "old program"},
                                                                 {kLibrary + "_old", "old library"},
                                                                 {"images/ovk.png", "new icon"},
                                                                 {"images/ovk.png_old", "old icon"},
                                                                 {"images/added.txt", "added"},
                                                                 {"tabulor-merge", "new tool"},
                                                                 {"tabulor-merge_old", "old tool"}}));
}

#ifndef _WIN32
// Whatever mode the archive records (none at all from Windows zip tools), an executable
// arrives executable: a program or script by its first bytes, and any file that replaces
// one with an execute bit. Other files keep the archive's mode.
TEST_F(Check, ExecutablesArriveExecutableWhateverTheArchiveSays) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  // The literal is split because a hex escape takes as many hex digits as follow, and the E of ELF
  // is one of them.
  const std::string elf = std::string(
                              "\x7f"
                              "ELF") +
                          std::string(60, '\0');
  // The last row is the counterpart: the same text and mode as the row above it, but no execute
  // bit on the old file and no telling first bytes, so the file stays a plain one. Entries are
  // filled by position: the three flags after the mode are stored, corrupt and made_on_windows.
  struct Case {
    const char* what;
    ZipEntry executable;
    bool old_was_executable;
    bool executable_after;
  } cases[] = {
      {"a script without a mode (Windows)", {kExecutable, script, 0, false, false, true}, false, true},
      {"a script with mode 0644", {kExecutable, script, 0100644}, false, true},
      {"an ELF file with mode 0600", {kExecutable, elf, 0100600}, false, true},
      {"any file replacing an executable, without a mode",
       {kExecutable, "new program", 0, false, false, true},
       true,
       true},
      {"any file replacing an executable, mode 0644", {kExecutable, "new program", 0100644}, true, true},
      {"a data file with mode 0644", {kExecutable, "new program", 0100644}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    write_file(program / kExecutable, "old program");
    // Set explicitly, because the file may carry the mode left by the case before.
    fs::permissions(program / kExecutable, fs::perms(c.old_was_executable ? 0755 : 0644));
    publish({c.executable, {kLibrary, "new library", 0100644}, {"images/ovk.png", "icon", 0100644}});
    tick();
    ASSERT_EQ(read_file(program / kExecutable), c.executable.text);
    const fs::perms mode = fs::status(program / kExecutable).permissions();
    EXPECT_EQ((mode & fs::perms::owner_exec) != fs::perms::none, c.executable_after);
    if (c.executable_after) {
      // Full 0755 even where the archive said 0600: the bits are set for group and others too.
      EXPECT_EQ(mode, fs::perms(0755));
    }
    EXPECT_EQ(fs::status(program / "images/ovk.png").permissions() & fs::perms::owner_exec, fs::perms::none);
  }
}
#endif

// The package's size is capped twice: the download, and what its members expand to.
TEST_F(Check, AnOversizePackageIsRefusedAndLeavesNothing) {
  constexpr std::uint64_t kCap = 1 << 20;
  std::string noise(kCap + 4096, '\0');
  // A fixed seed gives the same bytes at each run; the unsigned arithmetic wraps around by rule,
  // and the top byte is taken because the low bits of such a generator repeat quickly.
  std::uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  struct Case {
    const char* what;
    std::function<void()> publish;
  } cases[] = {
      {"a body beyond the cap",
       [&] {
         // Stored without compression, so the archive is at least 1052672 bytes and the download
         // itself is over the cap of 1048576.
         publish({{kExecutable, noise, 0100755, true}, {kLibrary, "new library"}});
       }},
      {"a member inflating beyond the cap",
       [&] {
         // Two mebibytes of one letter deflate to a few kilobytes: the download passes, and the
         // expanded size is what has to be caught.
         publish({{kExecutable, "new program", 0100755}, {kLibrary, std::string(2 * kCap, 'z')}});
       }},
      {"members inflating beyond the cap together",
       [&] {
         // Each member has 524289 bytes and is within the cap alone; together they are 1048578,
         // two too many, so the sizes have to be added up.
         publish({{kExecutable, std::string(kCap / 2 + 1, 'a'), 0100755}, {kLibrary, std::string(kCap / 2 + 1, 'b')}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    check->set_max_package_bytes(kCap);
    c.publish();
    tick();
    EXPECT_TRUE(check->version_checked());
    EXPECT_EQ(program_files(), untouched);
    EXPECT_EQ(test::tree(program), program_tree());
  }
}

// What an update killed at any step leaves is repaired at the next start: each program
// file is under its own name or under its backup at every instant, and the start puts a
// backup back where its file is missing.
TEST(Repair, AFolderLeftByAnInterruptedUpdateGetsItsProgramFilesBack) {
  // before and after list the whole folder, and told says whether the repair writes a note. In the
  // third row the library is under its backup name alone and gets its name back, while the new
  // executable, which is in place, is kept along with its backup.
  struct Case {
    const char* what;
    std::map<std::string, std::string> before, after;
    bool told;
  } cases[] = {
      {"nothing interrupted", {{kExecutable, "p"}, {kLibrary, "l"}}, {{kExecutable, "p"}, {kLibrary, "l"}}, false},
      {"killed after the executable's backup was made",
       {{kExecutable + "_old", "p"}, {kLibrary, "l"}},
       {{kExecutable, "p"}, {kLibrary, "l"}},
       true},
      {"killed after the library's backup was made",
       {{kExecutable, "new p"}, {kExecutable + "_old", "p"}, {kLibrary + "_old", "l"}},
       {{kExecutable, "new p"}, {kExecutable + "_old", "p"}, {kLibrary, "l"}},
       true},
      {"killed after both were put in place",
       {{kExecutable, "new p"}, {kExecutable + "_old", "p"}, {kLibrary, "new l"}, {kLibrary + "_old", "l"}},
       {{kExecutable, "new p"}, {kExecutable + "_old", "p"}, {kLibrary, "new l"}, {kLibrary + "_old", "l"}},
       false},
      {"killed during the download",
       {{kExecutable, "p"}, {kLibrary, "l"}, {"Tabulor.zip.download", "half"}},
       {{kExecutable, "p"}, {kLibrary, "l"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder;
    for (const auto& [name, text] : c.before) write_file(folder / name, text);
    std::ostringstream log;
    repair_program_folder(folder.path(), folder / "Tabulor.ovk", log);
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      after[entry.path().filename().string()] = read_file(entry.path());
    }
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(!log.str().empty(), c.told) << log.str();
  }
}

TEST_F(Check, APackageThatInstallsNothingGivesEveryFileItsNameBackAndAsksNothing) {
  // Each of these is signed properly, so the refusal has to come from the archive itself.
  struct Case {
    const char* what;
    std::function<void()> publish;
  } cases[] = {
      {"not a zip archive", [&] { publish_bytes("this is no zip archive"); }},
      {"an empty archive", [&] { publish({}); }},
      {"a symbolic link member",
       [&] {
         publish({{kExecutable, "new program"}, {"lib", "/etc", 0120777}});
       }},
      {"damaged data",
       [&] {
         // Both program files are there and the names are fine, so the damage is found only in the
         // data.
         publish({{kExecutable, "new program"}, {kLibrary, "new library", 0100644, true, true}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    c.publish();
    tick();
    EXPECT_EQ(program_files(), untouched);
    EXPECT_TRUE(check->version_checked());
    const auto calls = window.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kQuestion), 0);
  }
}

TEST_F(Check, AFolderInTheWayIsFoundBeforeAnyFileIsTouchedAndNothingIsAsked) {
  // The package has a plain file of this name, which cannot take a folder's place.
  fs::create_directory(program / "images");
  publish({{kExecutable, "new program"}, {"images", "a file where the folder is"}, {kLibrary, "new library"}});
  tick();
  EXPECT_EQ(program_files(), untouched);
  std::vector<std::string> expected_tree = program_tree();
  // Goes last without sorting again, as capital letters sort before small ones.
  expected_tree.push_back("images/");
  EXPECT_EQ(test::tree(program), expected_tree);
  EXPECT_EQ(window.calls(), (std::vector<std::string>{kNotice}));
  EXPECT_TRUE(check->version_checked());
}

TEST_F(Check, HostileMemberNamesStayInTheProgramFolder) {
  // The parent steps, the leading slash and the drive are dropped from the names, and the rest is
  // unpacked below the program folder: C:\escaped2 arrives as escaped2. Such names do not make the
  // package fail.
  publish({{"../../escaped", "x"},
           {"/etc/escaped", "y"},
           {"C:\\escaped2", "z"},
           {kExecutable, "new program"},
           {kLibrary, "new library"}});
  tick();
  EXPECT_EQ(program_files(), (std::map<std::string, std::string>{{kExecutable, "new program"},
                                                                 {kLibrary, "new library"},
                                                                 {kLibrary + "_old", "old library"},
                                                                 {kExecutable + "_old", "old program"},
                                                                 {"escaped", "x"},
                                                                 {"etc/escaped", "y"},
                                                                 {"escaped2", "z"}}));
  for (const std::string& entry : test::tree(dir.path())) {
    EXPECT_TRUE(entry.rfind("program/", 0) == 0 || entry.rfind("served/", 0) == 0) << entry;
  }
  // Two steps up from the program folder, where ../../escaped would land if it were followed.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped"));
}

TEST_F(Check, BackupsOfAnEarlierUpdateAreDeletedFirst) {
  // Texts unlike "old program", so the result tells which generation the backup holds: the one
  // just replaced.
  write_file(program / (kExecutable + "_old"), "ancient program");
  write_file(program / (kLibrary + "_old"), "ancient library");
  publish({{kExecutable, "new program", 0100755}, {kLibrary, "new library"}});
  tick();
  EXPECT_EQ(program_files(), (std::map<std::string, std::string>{{kExecutable, "new program"},
                                                                 {kLibrary, "new library"},
                                                                 {kExecutable + "_old", "old program"},
                                                                 {kLibrary + "_old", "old library"}}));
}

TEST_F(Check, AnEarlierBackupNeverComesBackInPlaceOfAMissingFile) {
  // The library was missing before the update, and the update fails: the library's earlier
  // backup stays a backup.
  fs::remove(program / kLibrary);
  write_file(program / (kLibrary + "_old"), "ancient library");
  fs::create_directory(program / "images");
  publish({{kExecutable, "new program", 0100755}, {"images", "a file where the folder is"}, {kLibrary, "new library"}});
  tick();
  // The library stays absent: putting the ancient one back would pair the old program with a
  // library from another version.
  EXPECT_EQ(program_files(),
            (std::map<std::string, std::string>{{kExecutable, "old program"}, {kLibrary + "_old", "ancient library"}}));
}

// A rename that fails half-way (a file held open) undoes the whole replacement, asks
// nothing, and the next run does not fetch that version again.
TEST_F(Check, AFailedReplacementIsUndoneAndThatVersionIsNotTriedAgain) {
  const fs::path settings = program / "Tabulor.ovk";
  publish(new_version());
  check->set_settings_file(settings);
  std::ostringstream notes;
  check->set_log(notes);
  int step = 0;
  check->set_step_hook([&step] {
    // The exception stands for a rename that fails at the third step, with two steps already
    // passed.
    if (++step == 3) throw std::runtime_error("the file is in use");
  });
  tick();
  // The settings file did not exist before; it now records the failed version, which is what holds
  // the next run back.
  EXPECT_EQ(program_files(), (std::map<std::string, std::string>{
                                 {kExecutable, "old program"},
                                 {kLibrary, "old library"},
                                 {"Tabulor.ovk", "failedver=3.3" + std::string(platform::native_line_break())}}));
  EXPECT_EQ(window.calls(), (std::vector<std::string>{kNotice}));
  EXPECT_NE(notes.str().find("the file is in use"), std::string::npos) << notes.str();

  const std::size_t requests_before = server.requests().size();
  // The new check has no step hook, so nothing but the recorded failure keeps it from installing.
  start_over();
  check->set_settings_file(settings);
  tick();
  EXPECT_TRUE(check->version_checked());
  EXPECT_EQ(server.requests().size() - requests_before, 1u) << "only the version page is asked";
  EXPECT_EQ(read_file(program / kExecutable), "old program");
}

TEST_F(Check, AStopDuringASlowDownloadEndsTheCheckPromptlyAndLeavesNoPackage) {
  publish(new_version());
  Route slow = Route::file(served / "Tabulor.zip");
  slow.delay_seconds = 60;  // far longer than the test may take
  set_route("/download/Tabulor.zip", slow);
  std::stop_source stop;
  // On a thread of its own, since the test has to act while the download is waiting. tick() would
  // not do: the default token it passes can never be stopped.
  auto checking = std::async(std::launch::async, [&] { check->check_once(stop.get_token()); });
  // The server logs the request as it arrives, before its delay: the download is under way.
  ASSERT_TRUE(tabulor::testing::eventually(
      [&] {
        const auto requests = server.requests();
        // Whole entries are compared, so a request for the signature file is not taken for this
        // one.
        return std::find(requests.begin(), requests.end(), "GET /download/Tabulor.zip 0") != requests.end();
      },
      30s));
  const auto begin = std::chrono::steady_clock::now();
  stop.request_stop();
  // Five seconds against the reply's delay of 60: ending in time means the waiting transfer was
  // broken off.
  ASSERT_EQ(checking.wait_for(5s), std::future_status::ready) << "the download did not end with the stop";
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_FALSE(fs::exists(program / "Tabulor.zip"));
  // Also covers the download's temporary file, which the line above does not name.
  EXPECT_EQ(program_files(), untouched);
  EXPECT_EQ(window.calls(), std::vector<std::string>{kNotice}) << "nothing more is shown after the stop";
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"POST /ver.html 0", "GET /download/Tabulor.zip 0"}));
}

TEST_F(Check, AWindowClosedDuringTheCheckEndsIt) {
  // Gone from the start, with a good package on offer, so the untouched files are due to the
  // window and not to the package.
  window.set_gone();
  publish(new_version());
  tick();
  EXPECT_EQ(program_files(), untouched);
  EXPECT_TRUE(check->version_checked());
}

}  // namespace
}  // namespace tabulor::update
