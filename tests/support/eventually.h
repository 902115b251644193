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

}  // namespace tabulor::testing
