// Waiting in tests for something another thread does.
#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

#include "jobs/wait_point.h"

namespace tabulor::testing {

// Polls pred until it holds, up to a generous limit so that a loaded machine does not fail
// the test; false when the limit passed first.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What a stand-in for a long job or download does: waits until its stop is requested, up
// to the limit; true when the stop came.
inline bool wait_for_stop(const std::stop_token& stop, std::chrono::milliseconds limit) {
  return eventually([&] { return stop.stop_requested(); }, limit);
}

// A gate a test opens once; everyone waiting at it goes on.
class Gate {
 public:
  void open() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    open_ = true;
    wait_.wake_all();
  }
  // False when the limit passed with the gate still shut.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    return wait_.wait_for(lock, limit, [&] { return open_; }) == jobs::WaitEnd::Ready;
  }

 private:
  jobs::WaitPoint wait_;
  bool open_ = false;
};

// A latch: waits until count_down() has been called count times. (Not std::latch, whose
// atomic waits can miss a wake-up in the Windows build.)
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void count_down() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    if (count_ > 0 && --count_ == 0) wait_.wake_all();
  }
  void wait() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    wait_.wait(lock, [&] { return count_ == 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  jobs::WaitPoint wait_;
  int count_;
};

}  // namespace tabulor::testing
