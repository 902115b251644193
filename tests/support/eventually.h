// Waiting in tests for something another thread does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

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
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // False when the limit passed with the gate still shut.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// std::latch with a mutex and a condition variable. The libstdc++ that the Windows build
// uses implements std::latch (atomic waits) without a futex, and there a waiter can miss
// its wake-up and sleep for ever; condition variables work everywhere.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void count_down() {
    std::lock_guard lock(m_);
    if (count_ > 0 && --count_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_;
};

}  // namespace tabulor::testing
