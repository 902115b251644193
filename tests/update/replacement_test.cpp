// The installation of a package under its journal, killed or failing at each of its steps:
// afterwards every file is present and of one version, and nothing of the run is left.
#include "update/replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support.h"

namespace tabulor::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using test::kExecutable;
using test::kLibrary;

// Every file below folder with its contents.
std::map<std::string, std::string> files_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
  }
  return files;
}

class Installation : public ::testing::Test {
 protected:
  test::TempFolder dir;
  fs::path folder = dir / "program";
  fs::path package = dir / "Tabulor.zip";

  void SetUp() override {
    test::make_zip(package, {{kExecutable, "new program", 0100755},
                             {kLibrary, "new library"},
                             {"images/ovk.png", "new icon"},
                             {"images/new.png", "new picture"}});
  }

  // The program folder of version 3.2, with a backup of an earlier update.
  void make_old_folder() {
    fs::remove_all(folder);
    fs::create_directories(folder / "images");
    write_file(folder / kExecutable, "old program");
    write_file(folder / (kExecutable + "_old"), "ancient program");
    write_file(folder / kLibrary, "old library");
    write_file(folder / "images/ovk.png", "old icon");
    write_file(folder / "Tabulor.ovk", "srcpath=D:\\in\n");
  }

  // What the folder holds once version 3.3 is installed.
  std::map<std::string, std::string> installed() const {
    return {{kExecutable, "new program"},      {kExecutable + "_old", "old program"},
            {kLibrary, "new library"},         {kLibrary + "_old", "old library"},
            {"images/ovk.png", "new icon"},    {"images/ovk.png_old", "old icon"},
            {"images/new.png", "new picture"}, {"Tabulor.ovk", "srcpath=D:\\in\ninstalledver=3.3\n"}};
  }

  // The program files as they were, each under its own name.
  std::map<std::string, std::string> program_files_of(const std::map<std::string, std::string>& files) const {
    std::map<std::string, std::string> out;
    for (const std::string& name :
         {kExecutable, kLibrary, std::string("images/ovk.png"), std::string("images/new.png")})
      if (files.count(name)) out[name] = files.at(name);
    return out;
  }

  // Runs the probe (install, or repair) ending before its step end_at as a kill does
  // (0: never); true when it was ended there. Under Wine the probe cannot be run on the
  // host, so the kill is a throw that nothing in the installation catches, in this process.
  bool ended_at(const std::string& mode, int end_at) {
#ifdef _WIN32
    struct Killed {};
    int step = 0;
    const StepHook hook = [&] {
      if (++step == end_at) throw Killed{};
    };
    try {
      const std::optional<UpdateLock> lock = UpdateLock::acquire(folder);
      if (mode == "install") {
        install_package(folder, read_file(package), "3.3", {}, folder / "Tabulor.ovk", hook);
      } else {
        std::ostringstream log;
        finish_interrupted_installation(folder, folder / "Tabulor.ovk", log, hook);
      }
    } catch (const Killed&) {
      return true;
    }
    return false;
#else
    std::vector<std::string> command{UPDATE_KILL_PROBE, mode, platform::path_to_utf8(folder)};
    if (mode == "install") {
      command.push_back(platform::path_to_utf8(package));
      command.push_back("3.3");
    }
    command.push_back(std::to_string(end_at));
    const int status = test::run(command);
    EXPECT_TRUE(status == 0 || status == 86) << mode << " ended with " << status;
    return status == 86;
#endif
  }
};

// For every step N of the installation, and every step M of the repair that a second kill
// may hit: after the next start's repair every file is of one version (the new one, as
// every new file was on the disk before the first rename), the backups are the old
// version, the version is recorded and nothing of the run is left.
TEST_F(Installation, AKillAtAnyStepIsCompletedByTheNextStartWhateverStepASecondKillHits) {
  int install_steps = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("installation ended at step " + std::to_string(n));
    make_old_folder();
    if (!ended_at("install", n)) {
      EXPECT_EQ(files_of(folder), installed());
      install_steps = n - 1;
      break;
    }
    ASSERT_LT(n, 50) << "the installation never ends";
    // The program folder right after the kill, to start each repair from.
    const fs::path killed = dir / "killed";
    fs::remove_all(killed);
    fs::copy(folder, killed, fs::copy_options::recursive);
    for (int m = 1;; ++m) {
      SCOPED_TRACE("repair ended at step " + std::to_string(m));
      fs::remove_all(folder);
      fs::copy(killed, folder, fs::copy_options::recursive);
      const bool repair_killed = ended_at("repair", m);
      if (repair_killed) {
        EXPECT_FALSE(ended_at("repair", 0));
      }
      EXPECT_EQ(files_of(folder), installed());
      EXPECT_FALSE(fs::exists(folder / std::string(kWorkFolderName)));
      if (!repair_killed) break;
      ASSERT_LT(m, 50) << "the repair never ends";
    }
  }
  // Each of the three replaced files: two renames; the new one: one; the journal's removal.
  EXPECT_EQ(install_steps, 8);
}

// A step that fails (a file held open, a full disk) undoes the installation at once: every
// program file has its old version, the new file is gone, the version is recorded as
// failed, and neither a journal nor the unpacked files stay.
TEST_F(Installation, AFailedStepGivesEveryFileItsOldVersionAndRecordsTheVersion) {
  for (int failing = 1; failing <= 8; ++failing) {
    SCOPED_TRACE("step " + std::to_string(failing) + " fails");
    make_old_folder();
    int step = 0;
    const StepHook hook = [&] {
      if (++step == failing) throw std::runtime_error("the disk is full");
    };
    const std::optional<UpdateLock> lock = UpdateLock::acquire(folder);
    ASSERT_TRUE(lock);
    const InstallResult result = install_package(folder, read_file(package), "3.3", {}, folder / "Tabulor.ovk", hook);
    EXPECT_EQ(result.outcome, InstallOutcome::RolledBack) << result.reason;
    EXPECT_NE(result.reason.find("the disk is full"), std::string::npos);
    const auto files = files_of(folder);
    EXPECT_EQ(program_files_of(files),
              (std::map<std::string, std::string>{
                  {kExecutable, "old program"}, {kLibrary, "old library"}, {"images/ovk.png", "old icon"}}));
    EXPECT_EQ(files.at("Tabulor.ovk"), "srcpath=D:\\in\nfailedver=3.3\n");
    EXPECT_FALSE(fs::exists(folder / std::string(kWorkFolderName)));
  }
}

// What killed runs left is removed by the next update run: the unpacked files of one
// killed before its journal, the zip reader's staging folders, a package download, the
// settings file's temporaries of dead processes; what a running process writes stays.
TEST_F(Installation, TheDebrisOfKilledRunsIsRemovedAndWhatARunningOneWritesStays) {
  make_old_folder();
  write_file(folder / ".tabulor-update/files/Tabulor", std::string(1000, 'x'));
  write_file(folder / ".tabulor-unzip/3", "half a member");
  write_file(folder / ".tabulor-unzip-2/1", "half a member");
  write_file(folder / "Tabulor.zip.download", "half a package");
  // A process id beyond what either system gives: that process is gone.
  write_file(folder / "Tabulor.ovk.tmp2000000000-17", "srcpath=D:\\new\n");
  const std::string running = "Tabulor.ovk.tmp" + std::to_string(platform::current_process_id()) + "-5";
  write_file(folder / running, "being written");
  // The earlier form without a process id: removed once it is an hour old.
  write_file(folder / "Tabulor.ovk.tmp123456", "old");
  fs::last_write_time(folder / "Tabulor.ovk.tmp123456", fs::file_time_type::clock::now() - std::chrono::hours(2));
  write_file(folder / "Tabulor.ovk.tmp654321", "just made");
  write_file(folder / "Tabulor.ovk.tmpfile", "not ours");

  remove_update_debris(folder, folder / "Tabulor.ovk");
  const auto files = files_of(folder);
  EXPECT_EQ(files.count(running), 1u);
  EXPECT_EQ(files.count("Tabulor.ovk.tmp654321"), 1u);
  EXPECT_EQ(files.count("Tabulor.ovk.tmpfile"), 1u);
  EXPECT_EQ(files.count("Tabulor.ovk.tmp2000000000-17"), 0u);
  EXPECT_EQ(files.count("Tabulor.ovk.tmp123456"), 0u);
  EXPECT_EQ(files.count("Tabulor.zip.download"), 0u);
  EXPECT_FALSE(fs::exists(folder / ".tabulor-update"));
  EXPECT_FALSE(fs::exists(folder / ".tabulor-unzip"));
  EXPECT_FALSE(fs::exists(folder / ".tabulor-unzip-2"));
  EXPECT_EQ(files.at(kExecutable), "old program");
}

// Two processes never work on one folder at once; a lock its process left when it was
// killed does not keep the next one out.
TEST_F(Installation, OneProcessAtATimeHoldsTheFolder) {
  make_old_folder();
  write_file(folder / ".tabulor-update-2000000000.lock", "");
  {
    const std::optional<UpdateLock> lock = UpdateLock::acquire(folder);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(fs::exists(folder / ".tabulor-update-2000000000.lock"));
#ifndef _WIN32
    // Another process finds the folder held.
    EXPECT_EQ(test::run({UPDATE_KILL_PROBE, "repair", platform::path_to_utf8(folder), "0"}), 3);
#endif
  }
  std::vector<std::string> expected{kExecutable, kExecutable + "_old", kLibrary, "Tabulor.ovk",
                                    "images/",   "images/ovk.png"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::tree(folder), expected);
}

}  // namespace
}  // namespace tabulor::update
