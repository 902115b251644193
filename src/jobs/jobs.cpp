#include "jobs/jobs.h"

#include <exception>
#include <string>

#include "platform/text.h"
#include "vornkit/vornkit.h"

namespace tabulor::jobs {

std::atomic<int> g_working{0};

namespace {

// Puts the busy flag back to 0 when the job's thread leaves the worker, whatever the way.
class BusyFlagRelease {
 public:
  BusyFlagRelease() = default;
  BusyFlagRelease(const BusyFlagRelease&) = delete;
  BusyFlagRelease& operator=(const BusyFlagRelease&) = delete;
  ~BusyFlagRelease() { g_working.store(0); }
};

// An exception text fit for a message box: invalid UTF-8 bytes (from a file name, say)
// become U+FFFD, and an empty reason gets a word.
std::string reason_text(const char* what) {
  std::string text = what != nullptr ? what : "";
  if (!platform::is_valid_utf8(text)) text = platform::to_utf8(platform::to_u32(text));
  if (text.empty()) text = "未知错误";
  return "处理任务意外中断:\n" + text;
}

void report_failure(WindowAccess& window, const std::string& message) {
  try {
    window.show_message(MessageBox::Error, kErrorTitle, message);
  } catch (...) {
    // The window is gone or cannot show anything: the flag is still released.
  }
}

// The progress bar is empty while no job runs: emptied once the worker is done, however
// it ended (the status line keeps the job's last word).
void empty_progress(WindowAccess& window) {
  try {
    window.set_progress(0, 0);
  } catch (...) {
    // The window is gone: nothing to empty.
  }
}

void run_worker(WindowAccess& window, const std::function<void()>& worker) {
  BusyFlagRelease release;
  try {
    worker();
  } catch (const WindowGone&) {
    // The window is closing: nobody to tell.
  } catch (const std::exception& e) {
    report_failure(window, reason_text(e.what()));
  } catch (...) {
    report_failure(window, reason_text(nullptr));
  }
  empty_progress(window);
}

}  // namespace

bool start_job(WindowAccess& window, std::function<void()> worker) {
  int idle = 0;
  if (!g_working.compare_exchange_strong(idle, 1)) {
    window.show_message(MessageBox::Info, kBusyTitle, kBusyMessage);
    return false;
  }
  try {
    vornkit::create_thread([&window, worker = std::move(worker)] { run_worker(window, worker); });
  } catch (const std::exception& e) {
    g_working.store(0);
    report_failure(window, reason_text(e.what()));
    return false;
  }
  return true;
}

}  // namespace tabulor::jobs
