// One file's conversion in an application: open, save, close, under a time limit that
// ends the application when the file takes too long or the job is stopped meanwhile.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "jobs/wait_point.h"
#include "office/application.h"

namespace tabulor::convert {

// The stop a file's conversion obeys: the job's, and in the pool also the pool's own,
// requested when the pool is destroyed. Both are only polled.
struct ConversionStop {
  std::stop_token job;
  std::stop_token pool;
  bool requested() const { return job.stop_requested() || pool.stop_requested(); }
};

// Calls an action once a file has been in hand longer than the limit, or once the job's
// stop is requested while it is in hand, on a thread of its own. The action runs under
// the lock, so disarm() returning means it has run or never will: the job may then
// release what the action touches. The stop is looked at every few milliseconds.
class FileWatchdog {
 public:
  static constexpr std::chrono::milliseconds kStopPollInterval{10};
  explicit FileWatchdog(std::chrono::milliseconds limit) : limit_(limit) {}
  FileWatchdog(const FileWatchdog&) = delete;
  FileWatchdog& operator=(const FileWatchdog&) = delete;
  ~FileWatchdog();

  void arm(std::function<void()> on_expiry, ConversionStop stop);
  void disarm();
  // Whether the action ran for the time limit since the last arm().
  bool fired();

 private:
  void watch();

  const std::chrono::milliseconds limit_;
  jobs::WaitPoint wait_;  // its stop: the watchdog is being destroyed
  std::thread thread_;
  std::chrono::steady_clock::time_point deadline_;
  std::function<void()> action_;
  ConversionStop stop_;
  bool armed_ = false;
  bool fired_ = false;
};

// What converting one file came to. Both ways of converting make these, one by one on the
// job thread or on the pool's threads, and the job thread settles them in list order.
struct FileOutcome {
  enum class Kind {
    NotAttempted,  // its save folder could not be made: the job thread finds out why
    StartFailed,   // no application could be started for it
    OpenFailed,    // the file cannot be opened as a workbook
    ApplicationFailed,
    SaveFailed,
    Saved,  // the result lies whole at the target, or at temp until moved there
  };
  Kind kind = Kind::NotAttempted;
  bool timed_out = false;
  // A failed save whose result file is there all the same: it is in use, so the job ends.
  bool result_in_use = false;
  std::string detail;
  std::filesystem::path temp;
};

// Opens source in *application, saves it as dest and closes it, with watchdog ending the
// application when the file takes longer than its limit or the job is stopped meanwhile.
// After a failure of the application itself (and after a time-out) the application is
// ended and *application emptied: the next file needs a fresh one. After a failed save it
// is left to the caller, which either ends the job or discards it.
FileOutcome convert_file(std::unique_ptr<office::Application>& application, const std::filesystem::path& source,
                         const std::filesystem::path& dest, FileWatchdog& watchdog, const ConversionStop& stop);

// A started application, hidden and without alert boxes of its own; null when start
// gives none or it refuses to be set up so.
std::unique_ptr<office::Application> start_hidden_application(
    const std::function<std::unique_ptr<office::Application>()>& start);

// Application.Quit() on a way out that the job handles. A failure to quit changes nothing
// for the user, who has already been told why the job ends; the application object is
// released (and LibreOffice stopped) all the same when it is destroyed.
void quit_quietly(office::Application& app);

// The detail of a failure, for whoever reads standard error; the box says it in Chinese.
void log_detail(std::string_view file, std::string_view detail);

}  // namespace tabulor::convert
