// The office layer against the real LibreOffice: what counts as opening a workbook, saving
// in the Open XML format, and that an instance leaves nothing behind (no process, no
// profile folder) however it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <random>

#include "office/application.h"
#include "../conversion/support.h"
#include "platform/paths.h"

namespace tabulor::office {
namespace {

using tabulor::testing::TempDir;
using tabulor::testing::read_file;
using tabulor::testing::write_file;
namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(TABULOR_SHARED_DIR) / "corpus";

// Processes whose command line mentions text (the instance's own profile folder).
std::vector<pid_t> processes_mentioning(const std::string& text) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = tabulor::platform::path_to_utf8(entry.path().filename());
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    if (cmdline.find(text) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

std::vector<fs::path> profiles_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (tabulor::platform::path_to_utf8(e.path().filename()).starts_with("tabulor-libreoffice-")) out.push_back(e.path());
  return out;
}

bool is_zip(const fs::path& path) { return read_file(path).substr(0, 4) == std::string("PK\x03\x04", 4); }

// One LibreOffice for the suite's open and save cases: starting one takes about a second.
class LibreOfficeFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    std::string reason;
    app_ = start_libreoffice({.program_dir = {}, .profile_parent = dir_->path()}, &reason).release();
    ASSERT_NE(app_, nullptr) << reason;
    app_->set_visible(false);
    app_->set_display_alerts(false);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(app_, nullptr); }

  static TempDir* dir_;
  static Application* app_;
};
TempDir* LibreOfficeFiles::dir_ = nullptr;
Application* LibreOfficeFiles::app_ = nullptr;

TEST_F(LibreOfficeFiles, OnlySpreadsheetWorkbooksCountAsOpened) {
  TempDir files;
  const fs::path good = kCorpus / "xls" / "libxls__types.xls";
  std::string random_bytes(3000, '\0');
  std::mt19937 rng(7);
  for (char& c : random_bytes) c = static_cast<char>(rng());
  write_file(files.path() / "random.xls", random_bytes);
  write_file(files.path() / "truncated.xls", read_file(good).substr(0, 4000));
  write_file(files.path() / "text.xls", "a,b,c\n1,2,3\n");
  write_file(files.path() / "empty.xls", "");
  write_file(files.path() / "empty.xlsx", "");
  fs::create_directories(files.path() / "folder.xls");

  const fs::path failing[] = {
      files.path() / "random.xls",
      files.path() / "truncated.xls",
      files.path() / "text.xls",
      files.path() / "empty.xls",
      files.path() / "empty.xlsx",
      files.path() / "folder.xls",
      files.path() / "missing.xls",
      kCorpus / "bad" / "poi__xor-encryption-abc.xls",
      kCorpus / "bad" / "calamine__too_small.xls",
      kCorpus / "bad" / "poi__xlsx-corrupted.xlsx",
  };
  for (const auto& path : failing) {
    EXPECT_THROW(app_->open(path), OpenError) << path;
  }

  // The application is still fine after all of them.
  for (const char* name : {"xls/libxls__types.xls", "xls/poi__testEXCEL_95.xls", "xls/xlrd__biff4_no_format_no_window2.xls",
                           "xlsx/calamine__date.xlsx"}) {
    auto wb = app_->open(kCorpus / name);
    ASSERT_NE(wb, nullptr);
    wb->close();
  }
}

TEST_F(LibreOfficeFiles, SavesOpenXmlReplacingAnExistingFile) {
  TempDir out;
  const fs::path target = out.path() / tabulor::platform::path_from_utf8("结果 1.xlsx");
  write_file(target, "an older file");
  auto wb = app_->open(kCorpus / "xls" / "poi__chinese-provinces.xls");
  wb->save_as_xlsx(target);
  wb->close();
  EXPECT_TRUE(is_zip(target));
  auto check = tabulor::testing::run_command("/usr/bin/python3 " TABULOR_SOURCE_DIR "/tests/conversion/compare_values.py " +
                                             tabulor::testing::sh_quote(tabulor::platform::path_to_utf8(kCorpus / "xls" / "poi__chinese-provinces.xls")) +
                                             " " + tabulor::testing::sh_quote(tabulor::platform::path_to_utf8(target)));
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

TEST_F(LibreOfficeFiles, SaveIntoAFileThatIsAFolderFails) {
  TempDir out;
  fs::create_directories(out.path() / "x.xlsx");
  auto wb = app_->open(kCorpus / "xls" / "libxls__types.xls");
  EXPECT_THROW(wb->save_as_xlsx(out.path() / "x.xlsx"), Error);
  wb->close();
}

TEST(LibreOfficeInstance, QuitStopsTheProcessAndRemovesTheProfile) {
  for (bool call_quit : {true, false}) {
    TempDir dir;
    auto app = start_libreoffice({.program_dir = {}, .profile_parent = dir.path()});
    ASSERT_NE(app, nullptr);
    auto profiles = profiles_in(dir.path());
    ASSERT_EQ(profiles.size(), 1u);
    const std::string profile = tabulor::platform::path_to_utf8(profiles[0].filename());
    EXPECT_FALSE(processes_mentioning(profile).empty());
    auto wb = app->open(kCorpus / "xls" / "libxls__types.xls");  // left open on purpose
    if (call_quit) app->quit();
    app.reset();  // without quit(): as when an exception leaves the job
    EXPECT_TRUE(processes_mentioning(profile).empty()) << "quit=" << call_quit;
    EXPECT_TRUE(profiles_in(dir.path()).empty()) << "quit=" << call_quit;
  }
}

TEST(LibreOfficeInstance, AKilledInstanceIsAFailureOfTheApplicationNotOfTheFile) {
  TempDir dir;
  auto app = start_libreoffice({.program_dir = {}, .profile_parent = dir.path()});
  ASSERT_NE(app, nullptr);
  const std::string profile = tabulor::platform::path_to_utf8(profiles_in(dir.path()).at(0).filename());
  for (pid_t pid : processes_mentioning(profile)) kill(pid, SIGKILL);
  ASSERT_TRUE(tabulor::testing::eventually([&] { return processes_mentioning(profile).empty(); }));
  try {
    app->open(kCorpus / "xls" / "libxls__types.xls");
    ADD_FAILURE() << "open after kill succeeded";
  } catch (const OpenError& e) {
    ADD_FAILURE() << "reported as a file failure: " << e.what();
  } catch (const Error&) {
  }
  app.reset();
  EXPECT_TRUE(profiles_in(dir.path()).empty());
}

// The window closed during a conversion: the program ends while the job still holds its
// instance. Nothing of LibreOffice may stay behind.
TEST(LibreOfficeInstance, ProgramEndingWithAnInstanceStillRunningStopsIt) {
  TempDir dir;
  EXPECT_EXIT(
      {
        auto* app = start_libreoffice({.program_dir = {}, .profile_parent = dir.path()}).release();
        if (app == nullptr) std::_Exit(3);
        // Never quit, never released: the program's own way out, which runs no exit
        // handlers and no static destructors under the still-running bridge.
        stop_running_applications();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(profiles_in(dir.path()).empty());
  EXPECT_TRUE(processes_mentioning(tabulor::platform::path_to_utf8(dir.path())).empty());
}

TEST(LibreOfficeInstance, MissingInstallationGivesNoApplicationAndAReason) {
  TempDir dir;
  std::string reason;
  auto app = start_libreoffice({.program_dir = dir.path(), .profile_parent = dir.path()}, &reason);
  EXPECT_EQ(app, nullptr);
  EXPECT_THAT(reason, ::testing::HasSubstr("soffice"));
  EXPECT_TRUE(profiles_in(dir.path()).empty());
  EXPECT_EQ(missing_application_message(), "该功能需电脑中装有LibreOffice!");
}

TEST(LibreOfficeInstance, NoProgIdCanBeCreatedWithoutCom) {
  ThreadScope scope;
  for (auto id : kProgIds) EXPECT_EQ(create_by_prog_id(id), nullptr) << id;
}

}  // namespace
}  // namespace tabulor::office
