// A periodic timer on a thread it owns: the version check runs on it once a period until
// it is stopped. The thread is started with the first start() and joined when the timer
// is destroyed; a call under way is asked to stop through its stop token first.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "jobs/wait_point.h"

namespace tabulor::jobs {

class PeriodicTimer {
 public:
  // The callback gets the timer thread's stop token: it is set when the timer is being
  // destroyed, and a long call (a download, a wait) should look at it and end soon after.
  using Callback = std::function<void(std::stop_token)>;

  // 0 < period <= 1e6 s and a callback (std::invalid_argument otherwise). Created stopped.
  // one_shot makes the timer stop by itself after its first call.
  PeriodicTimer(std::chrono::duration<double> period, Callback callback, bool one_shot = false);
  // Stops the timer, asks a call under way to stop and waits for it and for the thread.
  // Never destroy the timer from its own callback.
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Starts the timer; the first call comes one period later. No effect while running.
  // Callbacks never overlap: the next call is planned one period after the planned start
  // of the previous one, and a call that overruns its period moves the next one to a full
  // period after its end (no burst of missed calls). Any thread, the callback included.
  void start();
  // No call begins after stop() returns. A call already under way finishes on the timer's
  // thread; stop() does not wait for it. Any thread, the callback included.
  void stop();
  bool is_running() const;
  // stop(), then wait until no call is under way. From within the callback it only stops
  // (waiting there would never end).
  void stop_and_wait();

 private:
  void loop(std::stop_token stop);

  using Clock = std::chrono::steady_clock;
  const Clock::duration period_;
  const Callback callback_;
  const bool one_shot_;
  // Its stop: the timer is being destroyed.
  mutable WaitPoint wait_;
  bool running_ = false;
  bool in_call_ = false;
  Clock::time_point next_;
  std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace tabulor::jobs
