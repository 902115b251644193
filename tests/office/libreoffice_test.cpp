// The office layer against the real LibreOffice: what counts as opening a workbook, saving
// in the Open XML format, and that an instance leaves nothing behind (no process, no
// profile folder) however it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "office/application.h"
#include "platform/paths.h"
#include "support/eventually.h"
#include "support/office_processes.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace tabulor::office {
namespace {

using tabulor::testing::libreoffice_profiles_in;
using tabulor::testing::processes_mentioning;
using tabulor::testing::read_file;
using tabulor::testing::shell_quote;
using tabulor::testing::TempFolder;
using tabulor::testing::write_file;
namespace fs = std::filesystem;

// Both roots are macros the build must define: the corpus comes from the shared folder, the
// comparison script from the source tree.
const fs::path kCorpus = fs::path(TABULOR_SHARED_DIR) / "corpus";
const fs::path kCompare = fs::path(TABULOR_SOURCE_DIR) / "tests" / "convert" / "compare_values.py";

// The explicit length 4 keeps the comparison to the signature of a ZIP entry. A file shorter than
// four bytes gives a shorter string and so compares unequal.
bool is_zip(const fs::path& path) { return read_file(path).substr(0, 4) == std::string("PK\x03\x04", 4); }

// One LibreOffice for the suite's open and save cases: starting one takes about a second.
class LibreOfficeFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempFolder();
    std::string reason;
    // The raw pointer takes over ownership until TearDownTestSuite. The profile is created inside
    // dir_, so that folder has to outlive the application.
    app_ = start_libreoffice({.program_dir = {}, .profile_parent = dir_->path()}, &reason).release();
    // A failed start leaves this function here, before app_ is dereferenced below.
    ASSERT_NE(app_, nullptr) << reason;
    app_->set_visible(false);
    app_->set_display_alerts(false);
  }
  static void TearDownTestSuite() {
    // The application goes first, while the folder that holds its profile still exists. After a
    // failed start app_ is null and the delete does nothing.
    delete app_;
    app_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  // Checked again before each case, so that after a failed start a case stops here instead of
  // calling through a null pointer.
  void SetUp() override { ASSERT_NE(app_, nullptr); }

  static TempFolder* dir_;
  static Application* app_;
};
TempFolder* LibreOfficeFiles::dir_ = nullptr;
Application* LibreOfficeFiles::app_ = nullptr;

TEST_F(LibreOfficeFiles, OnlySpreadsheetWorkbooksCountAsOpened) {
  TempFolder files;
  const fs::path good = kCorpus / "xls" / "libxls__types.xls";
  std::string random_bytes(3000, '\0');
  // The fixed seed gives the same 3000 bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (char& c : random_bytes) c = static_cast<char>(rng());
  write_file(files.path() / "random.xls", random_bytes);
  // The beginning is that of a genuine workbook, at most 4000 bytes of it, so looking at the first
  // bytes alone would not be enough to refuse it.
  write_file(files.path() / "truncated.xls", read_file(good).substr(0, 4000));
  // LibreOffice can read plain text as a document of its own, so a load that succeeds does not yet
  // prove that the file was a workbook.
  write_file(files.path() / "text.xls", "a,b,c\n1,2,3\n");
  write_file(files.path() / "empty.xls", "");
  write_file(files.path() / "empty.xlsx", "");
  fs::create_directories(files.path() / "folder.xls");

  // missing.xls is deliberately not created above. The other names in the temporary folder exist,
  // and the last three come from the corpus.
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
    // OpenError is the failure of the file. The instance tests below require a different error
    // when the application itself is gone.
    EXPECT_THROW(app_->open(path), OpenError) << path;
  }

  // The application is still fine after all of them.
  for (const char* name : {"xls/libxls__types.xls", "xls/poi__testEXCEL_95.xls",
                           "xls/xlrd__biff4_no_format_no_window2.xls", "xlsx/calamine__date.xlsx"}) {
    auto wb = app_->open(kCorpus / name);
    ASSERT_NE(wb, nullptr);
    wb->close();
  }
}

TEST_F(LibreOfficeFiles, SavesOpenXmlReplacingAnExistingFile) {
  TempFolder out;
  const fs::path target = out.path() / tabulor::platform::path_from_utf8("结果 1.xlsx");
  // This content does not start with the ZIP signature, so is_zip below can only pass if the save
  // really replaced it.
  write_file(target, "an older file");
  auto wb = app_->open(kCorpus / "xls" / "poi__chinese-provinces.xls");
  wb->save_as_xlsx(target);
  wb->close();
  EXPECT_TRUE(is_zip(target));
  // The signature shows only the container. The script gets the source and the result, and must
  // exit with 0. Its output is captured to explain a failure.
  auto check = tabulor::testing::run_command("/usr/bin/python3 " + shell_quote(kCompare) + " " +
                                                 shell_quote(kCorpus / "xls" / "poi__chinese-provinces.xls") + " " +
                                                 shell_quote(target),
                                             tabulor::testing::Stderr::Captured);
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

TEST_F(LibreOfficeFiles, SaveIntoAFileThatIsAFolderFails) {
  TempFolder out;
  fs::create_directories(out.path() / "x.xlsx");
  auto wb = app_->open(kCorpus / "xls" / "libxls__types.xls");
  EXPECT_THROW(wb->save_as_xlsx(out.path() / "x.xlsx"), Error);
  // The instance is shared by the suite, so the workbook is closed even though its save failed.
  wb->close();
}

TEST(LibreOfficeInstance, QuitStopsTheProcessAndRemovesTheProfile) {
  // The first round calls quit() and then destroys the object, the second only destroys it. Both
  // must leave the same result.
  for (bool call_quit : {true, false}) {
    TempFolder dir;
    auto app = start_libreoffice({.program_dir = {}, .profile_parent = dir.path()});
    ASSERT_NE(app, nullptr);
    auto profiles = libreoffice_profiles_in(dir.path());
    ASSERT_EQ(profiles.size(), 1u);
    // The name of the profile folder serves as the key for finding this instance's processes.
    // Finding some now gives meaning to finding none later.
    const std::string profile = tabulor::platform::path_to_utf8(profiles[0].filename());
    EXPECT_FALSE(processes_mentioning(profile).empty());
    auto wb = app->open(kCorpus / "xls" / "libxls__types.xls");  // left open on purpose
    if (call_quit) app->quit();
    // wb lives until the end of the round, so it is destroyed after the application object it came
    // from.
    app.reset();  // without quit(): as when an exception leaves the job
    EXPECT_TRUE(processes_mentioning(profile).empty()) << "quit=" << call_quit;
    EXPECT_TRUE(libreoffice_profiles_in(dir.path()).empty()) << "quit=" << call_quit;
  }
}

TEST(LibreOfficeInstance, AKilledInstanceIsAFailureOfTheApplicationNotOfTheFile) {
  TempFolder dir;
  auto app = start_libreoffice({.program_dir = {}, .profile_parent = dir.path()});
  ASSERT_NE(app, nullptr);
  const std::string profile = tabulor::platform::path_to_utf8(libreoffice_profiles_in(dir.path()).at(0).filename());
  // SIGKILL cannot be caught, so LibreOffice gets no chance to tidy up and the profile is left for
  // the application object to remove.
  for (pid_t pid : processes_mentioning(profile)) kill(pid, SIGKILL);
  // kill() only sends the signal. Without this wait, open() could still reach a process that is
  // about to end.
  ASSERT_TRUE(tabulor::testing::eventually([&] { return processes_mentioning(profile).empty(); }));
  try {
    app->open(kCorpus / "xls" / "libxls__types.xls");
    ADD_FAILURE() << "open after kill succeeded";
  } catch (const OpenError& e) {
    // This handler stands before the one for Error: blaming the file here would condemn a good
    // workbook for a dead instance.
    ADD_FAILURE() << "reported as a file failure: " << e.what();
  } catch (const Error&) {
  }
  app.reset();
  EXPECT_TRUE(libreoffice_profiles_in(dir.path()).empty());
}

// A job asked to stop while its instance works: interrupt() from another thread ends the
// instance at once. Nothing of LibreOffice may stay behind.
TEST(LibreOfficeInstance, InterruptFromAnotherThreadEndsTheInstance) {
  TempFolder dir;
  auto app = start_libreoffice({.program_dir = {}, .profile_parent = dir.path()});
  ASSERT_NE(app, nullptr);
  const auto profiles = libreoffice_profiles_in(dir.path());
  ASSERT_EQ(profiles.size(), 1u);
  const std::string profile = tabulor::platform::path_to_utf8(profiles[0].filename());
  ASSERT_FALSE(processes_mentioning(profile).empty());
  auto wb = app->open(kCorpus / "xls" / "libxls__types.xls");  // at work: a workbook open
  ASSERT_NE(wb, nullptr);

  // The join means interrupt() has returned, but the processes may need a moment more, hence the
  // wait of up to ten seconds.
  std::thread([&app] { app->interrupt(); }).join();
  EXPECT_TRUE(
      tabulor::testing::eventually([&] { return processes_mentioning(profile).empty(); }, std::chrono::seconds(10)));
  // The instance is gone, not the file bad: the next call fails as the application's.
  try {
    app->open(kCorpus / "xls" / "libxls__types.xls");
    ADD_FAILURE() << "open after interrupt succeeded";
  } catch (const OpenError& e) {
    ADD_FAILURE() << "reported as a failure of the file: " << e.what();
  } catch (const Error&) {
  }
  // Here the workbook goes before the application, the reverse of the quit test, and both go after
  // the instance has ended.
  wb.reset();
  app.reset();
  EXPECT_TRUE(processes_mentioning(profile).empty());
  EXPECT_TRUE(libreoffice_profiles_in(dir.path()).empty());
}

// The same while a call is under way on the thread that uses the instance: the waiting
// call returns at once, failing as the application's.
TEST(LibreOfficeInstance, InterruptEndsACallUnderWayOnAnotherThread) {
  TempFolder dir;
  auto app = start_libreoffice({.program_dir = {}, .profile_parent = dir.path()});
  ASSERT_NE(app, nullptr);
  const std::string profile = tabulor::platform::path_to_utf8(libreoffice_profiles_in(dir.path()).at(0).filename());
  // Atomic because the main thread reads it while the worker counts. The plain string failure is
  // read only after join(), which orders the two accesses.
  std::atomic<int> opened{0};
  std::string failure;  // what ended the worker's calls
  std::thread worker([&] {
    // A large workbook opened again and again: a call is nearly always under way.
    try {
      // Only an exception ends this loop, so the join below returns only if the interrupt makes a
      // call fail.
      for (;;) {
        app->open(kCorpus / "xls" / "poi__57231_MixedGasReport.xls")->close();
        ++opened;
      }
    } catch (const OpenError& e) {
      failure = std::string("OpenError: ") + e.what();
    } catch (const Error&) {
      failure = "Error";
    }
  });
  // One finished round proves that the instance works before it is interrupted. The long limit
  // allows for a slow load.
  ASSERT_TRUE(tabulor::testing::eventually([&] { return opened.load() >= 1; }, std::chrono::seconds(120)));
  const auto asked = std::chrono::steady_clock::now();
  app->interrupt();
  worker.join();
  // The time covers both interrupt() and the worker's way out, so neither may wait for long.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  // An empty string would mean that no failure was recorded, and a text starting with OpenError
  // that the file was blamed.
  EXPECT_EQ(failure, "Error");
  app.reset();
  EXPECT_TRUE(processes_mentioning(profile).empty());
  EXPECT_TRUE(libreoffice_profiles_in(dir.path()).empty());
}

TEST(LibreOfficeInstance, MissingInstallationGivesNoApplicationAndAReason) {
  TempFolder dir;
  std::string reason;
  // The new temporary folder holds no installation. A failed start is reported by a null pointer
  // and the reason, not by an exception.
  auto app = start_libreoffice({.program_dir = dir.path(), .profile_parent = dir.path()}, &reason);
  EXPECT_EQ(app, nullptr);
  EXPECT_THAT(reason, ::testing::HasSubstr("soffice"));
  EXPECT_TRUE(libreoffice_profiles_in(dir.path()).empty());
  EXPECT_EQ(missing_application_message(), "该功能需电脑中装有LibreOffice!");
}

TEST(LibreOfficeInstance, NoProgIdCanBeCreatedWithoutCom) {
  ThreadScope scope;
  // Each id must give null. An exception would fail the test as well.
  for (auto id : kProgIds) EXPECT_EQ(create_by_prog_id(id), nullptr) << id;
}

}  // namespace
}  // namespace tabulor::office
