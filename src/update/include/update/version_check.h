// The version check and self-update: once per run the version timer asks the maker's
// update service for the current version; when it is newer, the window shows the notice,
// the signed package is downloaded and checked, the program files are replaced (the
// previous ones stay as "_old" backups) and, when no job runs, a restart is offered.
// Everything here runs on the version timer's thread; the two window actions go through
// the job seam and take effect on the Tk thread while the check waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job_window.h"
#include "jobs/periodic_timer.h"
#include "platform/version.h"

namespace tabulor::update {

inline constexpr std::string_view kNewVersionNotice = "发现新版本,如无自动升级,请登录官网下载!";
inline constexpr std::string_view kRestartQuestion = "已升级到新版,是否重启软件?";

// What the check asks of the companion library. Texts are UTF-8 (the GBK conversion happens
// at the library's boundary); nullopt when a call fails or its text cannot be converted.
// LoadedCompanion (companion_adapter.h) serves it from the loaded library.
class Companion {
 public:
  virtual ~Companion() = default;
  virtual std::optional<std::string> http_base() const = 0;                           // Vorn_GetHttpZeltixcom
  virtual std::optional<std::string> version_path() const = 0;                        // Vorn_Get_verhtmlpath
  virtual std::optional<std::int32_t> check_ver(std::string_view version) const = 0;  // Vorn_Check_Ver
  virtual std::optional<std::string> package_folder() const = 0;                      // Vorn_Get_verfilefolder
  virtual std::optional<std::string> public_key() const = 0;                          // Vorn_Get_PublicKey
};

// The program files of this build in the order every step visits them: the executable,
// then the companion library.
std::vector<std::string> program_file_names();
// A program file's backup: its whole path with "_old" after the extension.
std::filesystem::path backup_path(const std::filesystem::path& file);

// The trusted comment every update package is signed with: "version:" and the package's
// dotted version, as `minisign -S -t version:3.3` writes it.
inline constexpr std::string_view kVersionCommentPrefix = "version:";
// The settings file's entry holding the highest version an update has installed.
inline constexpr std::string_view kInstalledVersionKey = "installedver";
// The settings file's entry holding the version whose installation last failed and was
// undone: it is not tried again.
inline constexpr std::string_view kFailedVersionKey = "failedver";

// The version a package's trusted comment names, or nullopt when the comment is anything but
// "version:" and a dotted version.
std::optional<std::string> version_of_trusted_comment(std::string_view comment);

// Repairs a program folder that an interrupted update left behind: an installation killed
// half-way is completed from its journal, or undone when that cannot be done, and the
// version recorded in settings_file as installed or failed; without a journal (an earlier
// version's update) every program file missing under its own name while its backup is
// present gets the backup back. A package download left half-way is removed. Each repair
// is told on log. Nothing is done while another instance updates the folder. Run at
// start-up before anything is loaded from the folder; never throws.
void repair_program_folder(const std::filesystem::path& folder, const std::filesystem::path& settings_file,
                           std::ostream& log);

// The waits of the check. The program uses the defaults; tests shorten the ones they do not
// look at. Every wait ends early once the check's stop is requested.
struct Timing {
  std::chrono::milliseconds query_timeout{1000};  // the version page's reply
  std::chrono::milliseconds poll_interval{10};    // after an attempt, 200 looks 10 ms apart
  int poll_count = 200;
  std::chrono::milliseconds settle{2000};  // between extraction and the restore step
};

// How the program restarts itself: the executable and the arguments of this run, taken at
// start-up (on Linux the running file's own path follows it when it is renamed to its
// backup, so it must be known before the update).
struct RestartCommand {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // arguments[0] is the program's own argv[0]
};

class VersionCheck {
 public:
  // window and companion must outlive the check. program_folder holds the program files
  // to replace. destroy_window is called from the timer's thread after the new instance
  // has started and must destroy the main window on the Tk thread (which ends the
  // program); it may throw jobs::WindowGone. job_running tells whether a job holds the
  // busy flag: no restart is offered then.
  VersionCheck(jobs::JobWindow& window, const Companion& companion, std::filesystem::path program_folder,
               RestartCommand restart, std::function<void()> destroy_window, std::function<bool()> job_running,
               jobs::PeriodicTimer* timer = nullptr, Timing timing = {});

  // The timer this check stops once it is finished. Set before the timer is started.
  void set_timer(jobs::PeriodicTimer* timer) { timer_.store(timer); }
  // The settings file where the highest installed version is kept; a package not newer
  // than it is refused (an older signed package replayed cannot bring the program back).
  // Without one only the running version bounds the package. Set before the timer is started.
  void set_settings_file(std::filesystem::path file) { settings_file_ = std::move(file); }
  // The largest package downloaded and the most it may expand to (256 MiB); tests set less.
  void set_max_package_bytes(std::uint64_t bytes) { max_package_bytes_ = bytes; }
  // Where the check's notes go (a failed installation, a settings entry ignored); standard
  // error unless set. Set before the timer is started.
  void set_log(std::ostream& log) { log_ = &log; }
  // For tests: called before every rename of the installation; what it throws fails that step.
  void set_step_hook(std::function<void()> hook) { step_hook_ = std::move(hook); }

  // The timer's callback: one attempt, then up to 200 looks 10 ms apart for a finished
  // check, which stops the timer.
  void on_timer_tick(std::stop_token stop);

  // One attempt of the check; returns at once when the check is already finished. Never
  // throws: a failed query is silent and leaves the check unfinished (the next tick tries
  // again); a failed update stops at its step and finishes the check.
  void check_once(std::stop_token stop = {});

  // True once this run's check is finished (the service answered, whatever followed);
  // it never becomes false again.
  bool version_checked() const { return version_checked_.load(); }

 private:
  // The query: the verdict of Vorn_Check_Ver, or nullopt when any step of it failed.
  std::optional<std::int32_t> query_version(const std::stop_token& stop);
  // The update after a newer version was found. Returns when it has stopped, at whichever step.
  void update(const std::stop_token& stop);
  // Whether a package of this version may be installed: newer than the running version and
  // than the highest version installed before, and not the one whose installation last
  // failed. Throws when the settings file cannot be read.
  bool is_wanted_version(const platform::Version& version) const;
  // Throws unless the package's member names (sanitised, folders ending in '/') are fit to
  // install: both program files present as files, no folder in place of one, no name
  // a backup or a temporary file of the installation takes, no name given twice, no file
  // where another member needs a folder, no control character.
  void check_member_names(const std::vector<std::string>& names) const;

  jobs::JobWindow& window_;
  const Companion& companion_;
  std::filesystem::path program_folder_;
  RestartCommand restart_;
  std::function<void()> destroy_window_;
  std::function<bool()> job_running_;
  std::atomic<jobs::PeriodicTimer*> timer_;
  Timing timing_;
  std::atomic<bool> version_checked_{false};
  std::string service_base_;     // the update service's address, as the companion library gave it
  std::string offered_version_;  // the version page's answer of this attempt
  std::filesystem::path settings_file_;
  std::string running_version_;
  std::uint64_t max_package_bytes_ = std::uint64_t{256} << 20;
  std::ostream* log_;
  std::function<void()> step_hook_;
};

}  // namespace tabulor::update
