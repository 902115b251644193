// The check with the real companion library: its addresses, its version comparison and
// its public key, built for this test to point at a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>

#include "companion/loader.h"
#include "jobs/periodic_timer.h"
#include "support.h"
#include "support/recording_window.h"
#include "update/companion_adapter.h"
#include "update/version_check.h"

namespace tabulor::update {
namespace {

namespace fs = std::filesystem;

using test::kExecutable;
using test::kLibrary;
using namespace std::chrono_literals;
using test::Route;

// Drives the version check by hand against a server on the fixed host and port the library asks.
// Members are destroyed in reverse order, so the check goes first, while the window, companion and
// timer it was given still exist.
class RealCompanion : public ::testing::Test {
 protected:
  test::Server server{UPDATE_TEST_HOST, UPDATE_TEST_PORT};
  // Taken from a set folder, not made for the run, because signatures must match the public key
  // built into the library.
  test::SigningKey key{UPDATE_TEST_KEY_DIR};
  test::TempFolder dir;
  fs::path program = dir / "program";
  companion::CompanionLibrary library{UPDATE_TEST_LIBRARY};
  LoadedCompanion companion{library};
  tabulor::testing::RecordingWindow window;
  // An hour's interval and an empty callback keep the timer out of the way: the test calls the
  // tick itself and looks at whether the check stopped the timer.
  jobs::PeriodicTimer timer{std::chrono::hours(1), [](std::stop_token) {}};
  std::unique_ptr<VersionCheck> check;

  void SetUp() override {
    window.set_default_answer(false);  // the restart question: "no"
    fs::create_directories(program);
    test::write_file(program / kExecutable, "old program");
    test::write_file(program / kLibrary, "old library");
  }

  // The check of one run of the program, its timer running.
  void start_check() {
    // A finished check stops the timer, so it is started again for each one; otherwise a later
    // "not running" would prove nothing.
    timer.start();
    check = std::make_unique<VersionCheck>(
        window, companion, program, RestartCommand{}, [] {}, [] { return false; }, &timer, Timing{10s, 1ms, 3, 0ms});
  }

  void serve(const std::string& version) {
    // The zip comes first, since the signature is made over its bytes and carries the version in
    // its trusted comment.
    test::make_zip(dir / "Tabulor.zip", {{kExecutable, "new program", 0100755}, {kLibrary, "new library"}});
    server.set_routes(
        {{"/ver.html", Route::text(200, version, "text/html; charset=utf-8")},
         {"/download/Tabulor.zip", Route::file(dir / "Tabulor.zip")},
         {"/download/Tabulor.zip.minisig", Route::file(key.sign(dir / "Tabulor.zip", false, "version:" + version))}});
  }
};

// One test for both, as the library's address is fixed: two tests would compete for it.
TEST_F(RealCompanion, OnlyANewerVersionIsInstalledFromTheLibrarysAddresses) {
  // None of these leads to an installation: 3.1.9 is older than 3.2, 3.2.0 with its spaces equals
  // it, and the last is no version at all.
  for (const char* version : {"3.2", "3.1.9", " 3.2.0 ", "not a version"}) {
    SCOPED_TRACE(version);
    start_check();
    serve(version);
    check->on_timer_tick(std::stop_token());
    EXPECT_TRUE(check->version_checked());
    EXPECT_FALSE(timer.is_running());
  }
  EXPECT_TRUE(window.calls().empty());
  EXPECT_EQ(test::read_file(program / kExecutable), "old program");
  EXPECT_EQ(server.requests(), std::vector<std::string>(4, "POST /ver.html 0"));

  start_check();
  // Parts compare as numbers: 10 is above 2, though as text "3.10" would sort before "3.2".
  serve("3.10");
  check->on_timer_tick(std::stop_token());
  EXPECT_EQ(test::read_file(program / kExecutable), "new program");
  EXPECT_EQ(test::read_file(program / kLibrary), "new library");
  EXPECT_EQ(test::read_file(program / (kLibrary + "_old")), "old library");
  const std::vector<std::string> requests = server.requests();
  // The server's list keeps growing, so the first four entries belong to the loop above.
  EXPECT_EQ(std::vector<std::string>(requests.begin() + 4, requests.end()),
            (std::vector<std::string>{"POST /ver.html 0", "GET /download/Tabulor.zip 0",
                                      "GET /download/Tabulor.zip.minisig 0"}));
  EXPECT_EQ(window.calls(), (std::vector<std::string>{"notice: 发现新版本,如无自动升级,请登录官网下载!",
                                                      "box: Message: | 已升级到新版,是否重启软件?"}));
}

}  // namespace
}  // namespace tabulor::update
