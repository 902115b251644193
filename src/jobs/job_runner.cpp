#include "jobs/job_runner.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/text.h"

namespace tabulor::jobs {

namespace {

// An exception text fit for a message box: invalid UTF-8 bytes (from a file name, say)
// become U+FFFD, and an empty reason gets a word.
std::string reason_text(const char* what) {
  std::string text = what != nullptr ? what : "";
  if (!platform::is_valid_utf8(text)) text = platform::to_utf8(platform::to_u32(text));
  if (text.empty()) text = "未知错误";
  return "处理任务意外中断:\n" + text;
}

void report_failure(JobWindow& window, const std::string& message) {
  try {
    window.show_message(MessageBox::Error, kErrorTitle, message);
  } catch (...) {
    // The window is gone or cannot show anything: the flag is still released.
  }
}

// The progress bar is empty while no job runs: emptied once the job is done, however it
// ended (the status line keeps the job's last word).
void empty_progress(JobWindow& window) {
  try {
    window.set_progress(0, 0);
  } catch (...) {
    // The window is gone: nothing to empty.
  }
}

}  // namespace

JobRunner::JobRunner(JobWindow& window) : window_(window) {}

JobRunner::~JobRunner() { stop_and_join(); }

std::optional<JobRunner::Claim> JobRunner::claim() {
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) {
    window_.show_message(MessageBox::Info, kBusyTitle, kBusyMessage);
    return std::nullopt;
  }
  return Claim(*this);
}

bool JobRunner::start(Claim claim, Job job) {
  // The previous job released the flag as its very last step: its thread is ending.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::jthread([this, claim = std::move(claim), job = std::move(job)](std::stop_token stop) {
      run(claim, job, std::move(stop));
    });
  } catch (const std::exception& e) {
    report_failure(window_, reason_text(e.what()));
    return false;  // the claim was not moved into a thread: dropping it released the flag
  }
  return true;
}

void JobRunner::run(const Claim&, const Job& job, std::stop_token stop) {
  try {
    job(std::move(stop));
  } catch (const WindowGone&) {
    // The window is closing: nobody to tell.
  } catch (const std::exception& e) {
    report_failure(window_, reason_text(e.what()));
  } catch (...) {
    report_failure(window_, reason_text(nullptr));
  }
  empty_progress(window_);
  // The claim, captured by the thread's function, releases the flag when that function
  // is destroyed as the thread ends.
}

void JobRunner::request_stop() {
  if (thread_.joinable()) thread_.request_stop();
}

void JobRunner::stop_and_join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace tabulor::jobs
