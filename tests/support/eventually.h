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

}  // namespace tabulor::testing
