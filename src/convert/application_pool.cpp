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

// How many applications a list repays: another while the files no instance has taken
// yet are more than kFilesPerApplication for each started, up to the limit.
unsigned applications_for(std::size_t files, std::size_t limit) {
  std::size_t count = 1;
  while (count < limit && repays_a_start(files, count)) ++count;
  return static_cast<unsigned>(count);
}

jobs::PoolSettings pool_settings(const std::vector<std::filesystem::path>& workbooks,
                                 const ConversionEnvironment& environment, std::size_t limit) {
  jobs::PoolSettings settings;
  settings.threads = applications_for(workbooks.size(), std::max<std::size_t>(limit, 1));
  // Each thread begins with an application's slow start: they overlap.
  settings.all_at_once = true;
  settings.order = largest_first(workbooks);
  settings.start_thread = environment.start_thread;
  return settings;
}

FileOutcome start_failed() {
  FileOutcome outcome;
  outcome.kind = FileOutcome::Kind::StartFailed;
  return outcome;
}

}  // namespace

ApplicationPool::ApplicationPool(const std::vector<std::filesystem::path>& workbooks, const fs::path& source_folder,
                                 const fs::path& save_folder, const ConversionEnvironment& environment,
                                 std::stop_token stop, std::size_t limit)
    : workbooks_(workbooks),
      source_folder_(source_folder),
      save_folder_(save_folder),
      environment_(environment),
      job_stop_(std::move(stop)),
      token_(std::to_string(platform::current_process_id()) + "_" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())),
      outcomes_(workbooks.size()),
      pool_(
          workbooks.size(), pool_settings(workbooks, environment, limit),
          [this](std::size_t i, unsigned worker) { return convert_item(i, worker); }, {},
          [this](unsigned worker, const std::function<void()>& loop) { around_worker(worker, loop); }) {
  seats_.resize(applications_for(workbooks.size(), std::max<std::size_t>(limit, 1)) + 1);
  for (Seat& seat : seats_) seat.watchdog = std::make_unique<FileWatchdog>(environment_.file_time_limit);
  pool_.start();
}

ApplicationPool::~ApplicationPool() {
  stop_.request_stop();
  // Each worker ends its application on its own thread before it leaves.
  pool_.stop_and_join();
  end_application(seats_.back());
  job_thread_com_.reset();
  std::error_code ec;
  for (auto& outcome : outcomes_)
    if (outcome && outcome->kind == FileOutcome::Kind::Saved && !outcome->temp.empty())
      platform::remove(outcome->temp, ec);
}

bool ApplicationPool::wait_for_first_start(const std::stop_token& stop) {
  jobs::WaitPoint& point = pool_.point();
  jobs::WaitPoint::Lock lock = point.lock();
  if (pool_.threads_started() == 0) {
    // No thread would start: the job thread converts the files, with an application of
    // its own, started here.
    lock.unlock();
    if (!job_thread_com_) job_thread_com_.emplace();
    Seat& own = seats_.back();
    own.application = start_application();
    if (own.application) return true;
    lock.lock();
    no_application_left_ = true;
    return false;
  }
  point.wait(
      lock, [&] { return started_ || no_application_left_ || pool_.running(lock) == 0; }, stop);
  return started_;
}

std::optional<FileOutcome> ApplicationPool::wait_for(std::size_t i, const std::stop_token& stop) {
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  if (!pool_.wait(
          lock, i, [&] { return outcomes_[i].has_value(); }, stop))
    return std::nullopt;
  return outcomes_[i];
}

std::size_t ApplicationPool::applications_started() {
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  return applications_started_;
}

ApplicationPool::Seat& ApplicationPool::seat_of(unsigned worker) {
  return worker == jobs::OrderedPool::kCallerWorker ? seats_.back() : seats_[worker];
}

// A worker thread's whole loop, inside COM; its application is ended once its share is
// done. The job thread's own seat lives as long as the pool, under the COM scope that
// wait_for_first_start (or the first file it converts) opened.
void ApplicationPool::around_worker(unsigned worker, const std::function<void()>& loop) {
  if (worker == jobs::OrderedPool::kCallerWorker) {
    if (!job_thread_com_) job_thread_com_.emplace();
    loop();
    return;
  }
  office::ThreadScope com;
  loop();
  end_application(seat_of(worker));
  // The job thread may wait for the first start while the last worker leaves.
  pool_.point().wake_all();
}

// Nothing of an application is wanted once its share is done: every result is saved whole
// and the profile is its own. One that can be ended at once is (a LibreOffice takes a
// second or more to quit, which the user would wait for); destroying it then cleans up as
// after any end. The others quit.
void ApplicationPool::end_application(Seat& seat) {
  if (seat.application) {
    if (seat.application->interruptible()) {
      seat.application->interrupt();
    } else {
      quit_quietly(*seat.application);
    }
  }
  seat.application.reset();
}

void ApplicationPool::publish(std::size_t i, FileOutcome outcome) {
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  outcomes_[i] = std::move(outcome);
}

std::unique_ptr<office::Application> ApplicationPool::start_application() {
  std::unique_ptr<office::Application> app = start_hidden_application(environment_.start_application);
  {
    jobs::WaitPoint::Lock lock = pool_.point().lock();
    ++applications_started_;
    if (app) started_ = true;
  }
  pool_.point().wake_all();
  return app;
}

void ApplicationPool::give_up_starting(std::size_t i, unsigned worker) {
  {
    jobs::WaitPoint::Lock lock = pool_.point().lock();
    if (pool_.retire(lock, worker)) {
      // Another worker is still there: it converts the file.
      pool_.give_back(lock, i);
    } else {
      // The last worker answers for the files left (every other one has failed to start
      // an application), so that the job thread, which waits for them in list order, is
      // told rather than kept waiting: the pool's own thread then hands them out here.
      outcomes_[i] = start_failed();
      no_application_left_ = true;
    }
  }
  pool_.point().wake_all();
}

// One file on a worker (or on the job thread); false when the worker leaves.
bool ApplicationPool::convert_item(std::size_t i, unsigned worker) {
  // The job's stop reaches the workers as they poll it, beside the pool's own.
  const ConversionStop stop{job_stop_, stop_.get_token()};
  if (stop.requested()) return false;
  {
    jobs::WaitPoint::Lock lock = pool_.point().lock();
    if (no_application_left_) {
      outcomes_[i] = start_failed();
      return true;
    }
  }
  const std::optional<fs::path> wanted = wanted_result(i);
  if (!wanted) {
    publish(i, FileOutcome{});
    return true;
  }
  Seat& seat = seat_of(worker);
  if (!seat.application) {
    seat.application = start_application();
    if (!seat.application) {
      give_up_starting(i, worker);
      return false;
    }
  }
  if (!convert_to_temporary(i, *wanted, seat, stop)) return false;
  if (!seat.application) {
    // Its application was ended: the others finish the few files left sooner than a
    // fresh start would.
    jobs::WaitPoint::Lock lock = pool_.point().lock();
    const std::size_t running = pool_.running(lock);
    if (running > 1 && !repays_a_start(pool_.untaken(lock), running - 1) && pool_.retire(lock, worker)) return false;
  }
  return true;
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

bool ApplicationPool::convert_to_temporary(std::size_t i, const fs::path& wanted, Seat& seat,
                                           const ConversionStop& stop) {
  std::unique_ptr<office::Application>& application = seat.application;
  // Named after this process so that a later run can tell a leftover of a killed one.
  const fs::path temp =
      wanted.parent_path() / (std::string(kTemporaryPrefix) + token_ + "-" + std::to_string(i) + ".xlsx");
  FileOutcome outcome = convert_file(application, workbooks_[i], temp, *seat.watchdog, stop);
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
