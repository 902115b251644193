// The companion module: threads, timers, folder listings and the sheet-name check that the
// jobs and the version check are built on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabulor::vornkit {

// Runs fn on a new, detached thread and returns at once. An exception that fn lets out
// ends the program (std::terminate), so callers wrap their work (jobs::start_job does).
// Throws std::system_error when no thread can be created.
void create_thread(std::function<void()> fn);

// A periodic timer with a thread of its own. Created stopped; Start() makes it call the
// callback every period until Stop(). Callbacks never overlap: the next call is planned
// one period after the planned start of the previous one, and a call that overruns its
// period moves the next one to a full period after its end (no burst of missed calls). The callback may call Stop() (and Start()) on its
// own timer. All members may be called from any thread.
class Timer {
 public:
  virtual ~Timer() = default;
  // Starts the timer; the first call comes one period later. No effect while running.
  virtual void Start() = 0;
  // Stops the timer: no call begins after Stop() returns. A call already under way
  // finishes on its thread; Stop() does not wait for it.
  virtual void Stop() = 0;
  virtual bool IsRunning() const = 0;
  // Stop() and then wait until no call is under way and the timer's thread has ended.
  // Called from within the callback it only stops (waiting there would never end).
  // Never call it on a thread the callback itself may be waiting for.
  virtual void StopAndWait() = 0;
};

// 0 < period_seconds <= 1e6 and a callback (std::invalid_argument otherwise).
// one_shot = true makes the timer stop by itself after its first call; the program
// always passes false.
// Destroying the timer stops it without waiting: a call under way finishes on the timer's
// thread, which then ends by itself. The callback must therefore own (or outlive) what it
// uses.
std::unique_ptr<Timer> create_timer(double period_seconds, bool one_shot, std::function<void()> callback);

// The files under folder (UTF-8 text as shown in the window) whose extension, the part
// after the last dot of the name, equals one of exts (given without the dot) ignoring
// case. Descends into subfolders: within each folder its files come first, then its
// subfolders, each in Explorer's natural order (case-insensitive, digit runs compared as
// numbers: file2 before file10). Names beginning "~$" (Excel's owner files) are skipped,
// and linked folders are not followed (no cycles). Every path text begins with folder
// exactly as passed; a separator is added after it only when it does not end with one.
// Throws std::filesystem::filesystem_error when the folder or a subfolder cannot be read.
std::vector<std::string> get_files_list(std::string_view folder, const std::vector<std::string>& exts);

// True when text holds a character Excel refuses in a sheet name: : \ / ? * [ ]
bool include_excel_illegal_character(std::string_view text);

}  // namespace tabulor::vornkit
