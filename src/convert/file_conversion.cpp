#include "convert/file_conversion.h"

#include <algorithm>
#include <utility>

#include "platform/console.h"
#include "platform/paths.h"

namespace tabulor::convert {

namespace fs = std::filesystem;

FileWatchdog::~FileWatchdog() {
  wait_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void FileWatchdog::arm(std::function<void()> on_expiry, ConversionStop stop) {
  jobs::WaitPoint::Lock lock = wait_.lock();
  deadline_ = std::chrono::steady_clock::now() + limit_;
  action_ = std::move(on_expiry);
  stop_ = std::move(stop);
  fired_ = false;
  armed_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
  wait_.wake_all();
}

void FileWatchdog::disarm() {
  jobs::WaitPoint::Lock lock = wait_.lock();
  armed_ = false;
  action_ = nullptr;
}

bool FileWatchdog::fired() {
  jobs::WaitPoint::Lock lock = wait_.lock();
  return fired_;
}

void FileWatchdog::watch() {
  jobs::WaitPoint::Lock lock = wait_.lock();
  while (!wait_.stop_requested(lock)) {
    const auto now = std::chrono::steady_clock::now();
    if (!armed_) {
      wait_.wait(lock, [&] { return armed_; });
    } else if (stop_.requested()) {
      armed_ = false;
      if (action_) action_();
      action_ = nullptr;
    } else if (now >= deadline_) {
      armed_ = false;
      fired_ = true;
      if (action_) action_();
      action_ = nullptr;
    } else {
      wait_.wait_until(lock, std::min(deadline_, now + kStopPollInterval), [&] { return !armed_; });
    }
  }
}

FileOutcome convert_file(std::unique_ptr<office::Application>& application, const std::filesystem::path& source,
                         const fs::path& dest, FileWatchdog& watchdog, const ConversionStop& stop) {
  using Kind = FileOutcome::Kind;
  FileOutcome outcome;
  // A stop has ended the application already, through the watchdog.
  const auto discard = [&application, &stop] {
    if (!stop.requested()) application->interrupt();
    application.reset();
  };
  office::Application* const app = application.get();
  if (app->interruptible()) watchdog.arm([app] { app->interrupt(); }, stop);
  const auto fail = [&](Kind kind, const office::Error& e) {
    watchdog.disarm();
    outcome.kind = kind;
    outcome.detail = e.what();
    outcome.timed_out = watchdog.fired();
    if (outcome.timed_out) log_detail(platform::path_to_utf8(source), "took longer than the time limit");
  };
  std::unique_ptr<office::Workbook> workbook;
  try {
    workbook = app->open(source);
  } catch (const office::OpenError& e) {
    fail(Kind::OpenFailed, e);
    if (outcome.timed_out) discard();
    return outcome;
  } catch (const office::Error& e) {
    fail(Kind::ApplicationFailed, e);
    discard();
    return outcome;
  }
  try {
    workbook->save_as_xlsx(dest);
  } catch (const office::Error& e) {
    fail(Kind::SaveFailed, e);
    workbook.reset();
    if (outcome.timed_out) discard();
    return outcome;
  }
  try {
    workbook->close();
  } catch (const office::Error& e) {
    // The result is saved whole; only the application is in doubt.
    watchdog.disarm();
    log_detail(platform::path_to_utf8(source), e.what());
    workbook.reset();
    discard();
  }
  watchdog.disarm();
  // Ended for its time just as its last call returned: the result is whole, the
  // application is not.
  if (application && watchdog.fired()) {
    workbook.reset();
    discard();
  }
  outcome.kind = Kind::Saved;
  return outcome;
}

std::unique_ptr<office::Application> start_hidden_application(
    const std::function<std::unique_ptr<office::Application>()>& start) {
  std::unique_ptr<office::Application> app = start();
  if (app) {
    try {
      app->set_visible(false);
      app->set_display_alerts(false);
    } catch (const office::Error&) {
      app.reset();
    }
  }
  return app;
}

void quit_quietly(office::Application& app) {
  try {
    app.quit();
  } catch (const office::Error&) {
  }
}

void log_detail(std::string_view file, std::string_view detail) {
  std::string line = "tabulor-convert: ";
  line.append(file).append(": ").append(detail).append("\n");
  platform::write_text(platform::StandardStream::Error, line);
}

}  // namespace tabulor::convert
