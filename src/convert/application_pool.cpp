#include "convert/application_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

#include "convert/leftovers.h"
#include "convert/output_paths.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tabulor::convert {

namespace fs = std::filesystem;

namespace {

// The list's indices, the largest file first; equal sizes keep list order. A file whose
// size cannot be read counts as empty.
std::vector<std::size_t> largest_first(const std::vector<std::filesystem::path>& workbooks) {
  std::vector<std::uintmax_t> sizes(workbooks.size(), 0);
  for (std::size_t i = 0; i < workbooks.size(); ++i) {
    std::error_code ec;
    const auto size = platform::file_size(workbooks[i], ec);
    if (!ec) sizes[i] = size;
  }
  std::vector<std::size_t> order(workbooks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

}  // namespace

ApplicationPool::ApplicationPool(const std::vector<std::filesystem::path>& workbooks, const fs::path& source_folder,
                                 const fs::path& save_folder, const ConversionEnvironment& environment,
                                 std::stop_token stop, std::size_t limit)
    : workbooks_(workbooks),
      source_folder_(source_folder),
      save_folder_(save_folder),
      environment_(environment),
      limit_(std::max<std::size_t>(limit, 1)),
      order_(largest_first(workbooks)),
      outcomes_(workbooks.size()),
      job_stop_(std::move(stop)),
      token_(std::to_string(platform::current_process_id()) + "_" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {
  jobs::WaitPoint::Lock lock = wait_.lock();
  add_worker();
}

ApplicationPool::~ApplicationPool() {
  stop_.request_stop();
  // Workers are only added by workers, under the lock, and not once the stop is seen.
  for (std::size_t k = 0;; ++k) {
    std::thread worker;
    {
      jobs::WaitPoint::Lock lock = wait_.lock();
      if (k >= workers_.size()) break;
      worker = std::move(workers_[k]);
    }
    if (worker.joinable()) worker.join();
  }
  std::error_code ec;
  for (auto& outcome : outcomes_)
    if (outcome && outcome->kind == FileOutcome::Kind::Saved && !outcome->temp.empty())
      platform::remove(outcome->temp, ec);
}

bool ApplicationPool::wait_for_first_start(const std::stop_token& stop) {
  jobs::WaitPoint::Lock lock = wait_.lock();
  wait_.wait(
      lock, [&] { return started_ || running_ == 0; }, stop);
  return started_;
}

std::optional<FileOutcome> ApplicationPool::wait_for(std::size_t i, const std::stop_token& stop) {
  jobs::WaitPoint::Lock lock = wait_.lock();
  if (wait_.wait(
          lock, [&] { return outcomes_[i].has_value(); }, stop) != jobs::WaitEnd::Ready)
    return std::nullopt;
  return outcomes_[i];
}

std::size_t ApplicationPool::applications_started() {
  jobs::WaitPoint::Lock lock = wait_.lock();
  return applications_started_;
}

void ApplicationPool::add_worker() {
  ++running_;
  workers_.emplace_back([this] { work(); });
}

std::size_t ApplicationPool::untaken() const { return order_.size() - std::min(next_, order_.size()); }

// The next file to convert, largest first; nullopt when every file is taken.
std::optional<std::size_t> ApplicationPool::take() {
  jobs::WaitPoint::Lock lock = wait_.lock();
  if (next_ >= order_.size()) return std::nullopt;
  return order_[next_++];
}

void ApplicationPool::publish(std::size_t i, FileOutcome outcome) {
  {
    jobs::WaitPoint::Lock lock = wait_.lock();
    outcomes_[i] = std::move(outcome);
  }
  wait_.wake_all();
}

std::unique_ptr<office::Application> ApplicationPool::start_application() {
  std::unique_ptr<office::Application> app = start_hidden_application(environment_.start_application);
  {
    jobs::WaitPoint::Lock lock = wait_.lock();
    ++applications_started_;
    if (app) started_ = true;
  }
  wait_.wake_all();
  return app;
}

// A worker leaves: the last one to leave while files are still untaken (every other
// one has failed to start an application) answers for them, so that the job thread,
// which waits for them in list order, is told rather than kept waiting.
void ApplicationPool::leave() {
  {
    jobs::WaitPoint::Lock lock = wait_.lock();
    --running_;
    if (running_ == 0 && !stop_.stop_requested() && !job_stop_.stop_requested()) {
      while (next_ < order_.size()) {
        FileOutcome outcome;
        outcome.kind = FileOutcome::Kind::StartFailed;
        outcomes_[order_[next_++]] = std::move(outcome);
      }
    }
  }
  wait_.wake_all();
}

void ApplicationPool::work() {
  office::ThreadScope com;
  std::unique_ptr<office::Application> application;
  FileWatchdog watchdog(environment_.file_time_limit);
  // The job's stop reaches the workers as they poll it, beside the pool's own.
  const ConversionStop stop{job_stop_, stop_.get_token()};
  bool first = true;
  while (!stop.requested()) {
    if (!application) {
      jobs::WaitPoint::Lock lock = wait_.lock();
      if (first) {
        // Starting now, while no file is taken: the others the list repays start with it.
        while (workers_.size() < limit_ && repays_a_start(untaken(), workers_.size()) && !stop.requested())
          add_worker();
      } else if (running_ > 1 && !repays_a_start(untaken(), running_ - 1)) {
        break;  // the others finish the few files left sooner than a fresh start
      }
    }
    const std::optional<std::size_t> taken = take();
    if (!taken) break;
    const std::size_t i = *taken;
    const std::optional<fs::path> wanted = wanted_result(i);
    if (!wanted) {
      publish(i, FileOutcome{});
      continue;
    }
    if (!application) {
      application = start_application();
      first = false;
      if (!application) {
        FileOutcome outcome;
        outcome.kind = FileOutcome::Kind::StartFailed;
        publish(i, outcome);
        break;
      }
    }
    if (!convert_to_temporary(i, *wanted, application, watchdog, stop)) break;
  }
  // Nothing of an application is wanted once its share is done: every result is saved
  // whole and the profile is its own. One that can be ended at once is (a LibreOffice
  // takes a second or more to quit, which the user would wait for); destroying it then
  // cleans up as after any end. The others quit.
  if (application) {
    if (application->interruptible()) {
      application->interrupt();
    } else {
      quit_quietly(*application);
    }
  }
  application.reset();
  leave();
}

std::optional<fs::path> ApplicationPool::wanted_result(std::size_t i) const {
  const std::filesystem::path& source = workbooks_[i];
  if (!platform::is_valid_utf8(platform::path_to_utf8(source))) return std::nullopt;
  const std::optional<fs::path> save_path = save_path_of(source, source_folder_, save_folder_);
  if (!save_path) return std::nullopt;
  const fs::path wanted = platform::path_from_utf8(xlsx_output_path(platform::path_to_utf8(*save_path)));
  std::error_code ec;
  if (!wanted.parent_path().empty()) platform::create_directories(wanted.parent_path(), ec);
  if (ec) return std::nullopt;
  return wanted;
}

bool ApplicationPool::convert_to_temporary(std::size_t i, const fs::path& wanted,
                                           std::unique_ptr<office::Application>& application, FileWatchdog& watchdog,
                                           const ConversionStop& stop) {
  // Named after this process so that a later run can tell a leftover of a killed one.
  const fs::path temp =
      wanted.parent_path() / (std::string(kTemporaryPrefix) + token_ + "-" + std::to_string(i) + ".xlsx");
  FileOutcome outcome = convert_file(application, workbooks_[i], temp, watchdog, stop);
  std::error_code ec;
  if (outcome.kind == FileOutcome::Kind::Saved) {
    outcome.temp = temp;
  } else {
    platform::remove(temp, ec);
    // After a failed save the application is in doubt: the next file gets a fresh one.
    if (outcome.kind == FileOutcome::Kind::SaveFailed && application) {
      application->interrupt();
      application.reset();
    }
  }
  if (stop.requested()) {
    // The job no longer wants this file: its result, whole or not, goes.
    platform::remove(temp, ec);
    return false;
  }
  publish(i, std::move(outcome));
  return true;
}

}  // namespace tabulor::convert
