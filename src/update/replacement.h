// Putting a verified package's files in place, so that no kill leaves the program folder
// with files of two versions: every file is first unpacked and flushed to the disk in the
// work folder ".tabulor-update"; a journal naming the files to place (and which of them
// replace a file, which then keeps as its "_old" backup) is written and flushed before the
// first rename; the renames follow; the journal's removal marks the end. Whoever finds a
// journal (the next start, or the next update) finishes the installation from it or, when
// that cannot be done, undoes it, whatever step a kill hit.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulor::update {

// Called before every step that changes a program file's name (each rename, the journal's
// removal): tests end the process there to see what a kill at that step leaves.
using StepHook = std::function<void()>;

// The program folder's folder for an installation's unpacked files and its journal.
inline constexpr std::string_view kWorkFolderName = ".tabulor-update";

// Held while this process installs into, or repairs, a program folder: a file
// ".tabulor-update-<process id>.lock" in it, marked in use. Two instances of the program
// in one folder never work on it at once, and neither removes what the other is writing.
class UpdateLock {
 public:
  // The lock, or nullopt when another process that runs holds one (or made its own at the
  // same moment, when both give way) or the file cannot be made. Locks of processes that
  // are gone are removed.
  static std::optional<UpdateLock> acquire(const std::filesystem::path& folder);
  ~UpdateLock();
  UpdateLock(UpdateLock&& other) noexcept;
  UpdateLock& operator=(UpdateLock&&) = delete;
  UpdateLock(const UpdateLock&) = delete;

 private:
  UpdateLock(std::FILE* file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
};

// Removes what killed update runs left in folder: the work folder (only when no journal
// is in it), the zip reader's staging folders ".tabulor-unzip*", a package download
// "Tabulor.zip.download", and the settings file's temporaries of dead runs. Call with the
// lock held and after finish_interrupted_installation. Never throws.
void remove_update_debris(const std::filesystem::path& folder, const std::filesystem::path& settings_file);

enum class InstallOutcome {
  Installed,    // every file in place
  Nothing,      // the package holds no file (not a zip archive, or only folders)
  Refused,      // found unfit before any program file was touched
  RolledBack,   // a step failed; every file has its old version back
  LeftJournal,  // a step failed and so did undoing it: the next start tries again
};

struct InstallResult {
  InstallOutcome outcome = InstallOutcome::Nothing;
  std::string reason;  // why, for anything but Installed and Nothing
};

// What an installation asks of the unpacking, beyond the program folder.
struct PackageChecks {
  // Called with the package's sanitised member names, folders ending in '/'; throws to
  // refuse the package.
  std::function<void(const std::vector<std::string>& names)> check_names;
  std::uint64_t max_total_bytes = 0;
};

// Installs the zip archive package (already verified) into folder as version. The lock
// must be held. The version is recorded in settings_file (when one is given): as installed,
// or on RolledBack and LeftJournal as failed, so that it is not installed again.
InstallResult install_package(const std::filesystem::path& folder, std::string_view package, const std::string& version,
                              const PackageChecks& checks, const std::filesystem::path& settings_file,
                              const StepHook& hook = {});

enum class RepairOutcome {
  NoJournal,   // no installation was interrupted
  Finished,    // the interrupted installation was completed
  RolledBack,  // it was undone: every file has its old version
  Failed,      // neither could be done; the journal stays for the next try
};

// Finishes the installation a journal in folder tells of, or undoes it when a file it
// needs is gone; records the version as installed or as failed in settings_file (when one
// is given). Each step is told on log. The lock must be held. Never throws.
RepairOutcome finish_interrupted_installation(const std::filesystem::path& folder,
                                              const std::filesystem::path& settings_file, std::ostream& log,
                                              const StepHook& hook = {});

}  // namespace tabulor::update
