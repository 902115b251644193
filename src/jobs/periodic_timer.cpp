#include "jobs/periodic_timer.h"

#include <stdexcept>
#include <utility>

namespace tabulor::jobs {

namespace {

std::chrono::steady_clock::duration checked_period(std::chrono::duration<double> period) {
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(period.count() > 0) || period.count() > 1e6) throw std::invalid_argument("timer period must be positive");
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
}

}  // namespace

PeriodicTimer::PeriodicTimer(std::chrono::duration<double> period, Callback callback, bool one_shot)
    : period_(checked_period(period)), callback_(std::move(callback)), one_shot_(one_shot) {
  if (!callback_) throw std::invalid_argument("timer callback is empty");
}

PeriodicTimer::~PeriodicTimer() {
  {
    WaitPoint::Lock lock = wait_.lock();
    running_ = false;
  }
  wait_.request_stop();
  if (thread_.joinable()) {
    thread_.request_stop();  // tells a call under way
    thread_.join();
  }
}

void PeriodicTimer::start() {
  WaitPoint::Lock lock = wait_.lock();
  if (running_) return;
  running_ = true;
  next_ = Clock::now() + period_;
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { loop(std::move(stop)); });
  }
  wait_.wake_all();
}

void PeriodicTimer::stop() {
  WaitPoint::Lock lock = wait_.lock();
  running_ = false;
  wait_.wake_all();
}

bool PeriodicTimer::is_running() const {
  WaitPoint::Lock lock = wait_.lock();
  return running_;
}

void PeriodicTimer::stop_and_wait() {
  WaitPoint::Lock lock = wait_.lock();
  running_ = false;
  wait_.wake_all();
  if (std::this_thread::get_id() == thread_.get_id()) return;
  // The point's stop is requested only by the destructor, which never runs beside this.
  wait_.wait(lock, [&] { return !in_call_; });
}

void PeriodicTimer::loop(std::stop_token stop) {
  WaitPoint::Lock lock = wait_.lock();
  while (!wait_.stop_requested(lock)) {
    if (!running_) {
      wait_.wait(lock, [&] { return running_; });
      continue;
    }
    const Clock::time_point planned = next_;
    if (wait_.wait_until(lock, planned, [&] { return !running_ || next_ != planned; }) != WaitEnd::TimedOut) continue;
    if (one_shot_) running_ = false;
    in_call_ = true;
    lock.unlock();
    callback_(stop);
    lock.lock();
    in_call_ = false;
    wait_.wake_all();
    if (next_ != planned) continue;  // restarted from within the call: new schedule
    // The next call keeps the pace of the planned times; a call that overran its period
    // moves the next one to a full period after its own end.
    const Clock::time_point now = Clock::now();
    next_ = planned + period_;
    if (next_ <= now) next_ = now + period_;
  }
}

}  // namespace tabulor::jobs
