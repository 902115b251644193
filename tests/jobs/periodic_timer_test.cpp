// The periodic timer on its own thread: created stopped, calls that never overlap, stops
// that hold from within a call, and a destructor that asks a call under way to stop and
// waits for it.
#include "jobs/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"

namespace tabulor::jobs {
namespace {

using namespace std::chrono_literals;

using tabulor::testing::eventually;
using tabulor::testing::wait_for_stop;

// True when `count` stays at `value` for a stretch of many timer periods.
bool stays_at(const std::atomic<int>& count, int value, std::chrono::milliseconds stretch = 40ms) {
  return !eventually([&] { return count.load() != value; }, stretch);
}

using tabulor::testing::Gate;

TEST(PeriodicTimer, CreatedStoppedAndCallsOncePeriodAfterStart) {
  std::atomic<int> calls{0};
  PeriodicTimer timer(5ms, [&](std::stop_token) { ++calls; });
  EXPECT_FALSE(timer.is_running());
  EXPECT_TRUE(stays_at(calls, 0));
  timer.start();
  EXPECT_TRUE(timer.is_running());
  ASSERT_TRUE(eventually([&] { return calls.load() >= 3; }));
  timer.stop_and_wait();
  EXPECT_FALSE(timer.is_running());
  EXPECT_TRUE(stays_at(calls, calls.load()));
}

TEST(PeriodicTimer, CallsRunOnTheTimerThreadAndNeverOverlapEvenWhenSlowerThanThePeriod) {
  std::atomic<int> in_flight{0}, max_in_flight{0}, calls{0};
  std::atomic<bool> on_caller_thread{false};
  const auto caller = std::this_thread::get_id();
  PeriodicTimer timer(2ms, [&](std::stop_token stop) {
    const int now = ++in_flight;
    int seen = max_in_flight.load();
    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
    }
    if (std::this_thread::get_id() == caller) on_caller_thread = true;
    wait_for_stop(stop, 15ms);  // work that takes far longer than the period
    --in_flight;
    ++calls;
  });
  timer.start();
  ASSERT_TRUE(eventually([&] { return calls.load() >= 4; }));
  timer.stop_and_wait();
  EXPECT_EQ(max_in_flight.load(), 1);
  EXPECT_FALSE(on_caller_thread.load());
}

TEST(PeriodicTimer, CallbackMayStopItsOwnTimer) {
  std::atomic<int> calls{0};
  std::atomic<PeriodicTimer*> self{nullptr};
  PeriodicTimer timer(2ms, [&](std::stop_token) {
    if (++calls == 3) {
      self.load()->stop();
      self.load()->stop_and_wait();  // from the callback: must not wait for itself
    }
  });
  self = &timer;
  timer.start();
  ASSERT_TRUE(eventually([&] { return calls.load() == 3 && !timer.is_running(); }));
  EXPECT_TRUE(stays_at(calls, 3));
  timer.stop_and_wait();
}

TEST(PeriodicTimer, StartWhileRunningChangesNothingAndRestartWorks) {
  std::atomic<int> calls{0};
  PeriodicTimer timer(3ms, [&](std::stop_token) { ++calls; });
  timer.start();
  timer.start();
  EXPECT_TRUE(timer.is_running());
  ASSERT_TRUE(eventually([&] { return calls.load() >= 2; }));
  timer.stop_and_wait();
  const int first_run = calls.load();
  EXPECT_TRUE(stays_at(calls, first_run));
  timer.start();
  ASSERT_TRUE(eventually([&] { return calls.load() >= first_run + 2; }));
  timer.stop_and_wait();
}

TEST(PeriodicTimer, OneShotCallsOnceAndStopsByItself) {
  std::atomic<int> calls{0};
  PeriodicTimer timer(
      2ms, [&](std::stop_token) { ++calls; }, /*one_shot=*/true);
  timer.start();
  ASSERT_TRUE(eventually([&] { return calls.load() == 1 && !timer.is_running(); }));
  EXPECT_TRUE(stays_at(calls, 1));
  // Started again, it calls once more.
  timer.start();
  ASSERT_TRUE(eventually([&] { return calls.load() == 2 && !timer.is_running(); }));
  EXPECT_TRUE(stays_at(calls, 2));
}

// A callback held inside its first call until the test lets it go.
struct HeldCall {
  Gate entered;
  Gate release;
  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};
  PeriodicTimer::Callback callback() {
    return [this](std::stop_token) {
      ++calls;
      entered.open();
      release.wait();
      finished = true;
    };
  }
};

TEST(PeriodicTimer, StopDoesNotWaitForACallUnderWayButStopAndWaitDoes) {
  HeldCall held;
  PeriodicTimer timer(2ms, held.callback());
  timer.start();
  ASSERT_TRUE(held.entered.wait());
  timer.stop();  // returns with the call still held
  EXPECT_FALSE(timer.is_running());
  EXPECT_FALSE(held.finished.load());
  std::atomic<bool> waited{false};
  std::jthread waiter([&] {
    timer.stop_and_wait();
    waited = true;
  });
  EXPECT_FALSE(eventually([&] { return waited.load(); }, 50ms));
  held.release.open();
  waiter.join();
  EXPECT_TRUE(held.finished.load());
  EXPECT_TRUE(stays_at(held.calls, 1));
}

TEST(PeriodicTimer, DestroyedDuringACallAsksItToStopWaitsForItAndCallsNoMore) {
  std::atomic<int> calls{0};
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> finished{false};
  Gate entered;
  auto timer = std::make_unique<PeriodicTimer>(2ms, [&](std::stop_token stop) {
    ++calls;
    entered.open();
    saw_stop = wait_for_stop(stop, 60s);  // as a download that listens to its token
    finished = true;
  });
  timer->start();
  ASSERT_TRUE(entered.wait());
  const auto asked = std::chrono::steady_clock::now();
  timer.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  // The destructor returned only after the call had ended, and it ended by the stop.
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(saw_stop.load());
  EXPECT_EQ(calls.load(), 1);
}

TEST(PeriodicTimer, DestroyedWhileWaitingForItsNextCallEndsAtOnce) {
  std::atomic<int> calls{0};
  {
    PeriodicTimer timer(std::chrono::hours(1), [&](std::stop_token) { ++calls; });
    timer.start();
  }
  {
    PeriodicTimer never_started(std::chrono::hours(1), [&](std::stop_token) { ++calls; });
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(PeriodicTimer, RefusesBadPeriodsAndAnEmptyCallback) {
  auto callback = [](std::stop_token) {};
  const double bad_seconds[] = {0.0, -1.0, 1e6 + 1, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()};
  for (double seconds : bad_seconds) {
    EXPECT_THROW(PeriodicTimer(std::chrono::duration<double>(seconds), callback), std::invalid_argument) << seconds;
  }
  EXPECT_THROW(PeriodicTimer(1s, nullptr), std::invalid_argument);
  EXPECT_THROW(PeriodicTimer(1s, PeriodicTimer::Callback()), std::invalid_argument);
  EXPECT_NO_THROW(PeriodicTimer(std::chrono::duration<double>(1e6), callback));
}

}  // namespace
}  // namespace tabulor::jobs
