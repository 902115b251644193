#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vornkit/vornkit.h"
#include "support/eventually.h"

namespace tabulor::vornkit {
namespace {

using namespace std::chrono_literals;

using tabulor::testing::eventually;

TEST(CreateThread, RunsOnAnotherThreadAndReturnsAtOnce) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> done{false};
  std::thread::id worker_id;
  create_thread([&] {
    std::unique_lock lock(m);
    worker_id = std::this_thread::get_id();
    cv.wait(lock, [&] { return release; });
    done = true;
  });
  // The worker blocks until released, so create_thread cannot have waited for it.
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  std::lock_guard lock(m);
  EXPECT_NE(worker_id, std::this_thread::get_id());
}

TEST(Timer, CreatedStoppedAndStartsOnRequest) {
  std::atomic<int> calls{0};
  auto timer = create_timer(0.005, false, [&] { ++calls; });
  EXPECT_FALSE(timer->IsRunning());
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), 0);
  timer->Start();
  EXPECT_TRUE(timer->IsRunning());
  ASSERT_TRUE(eventually([&] { return calls.load() >= 3; }));
  timer->StopAndWait();
  EXPECT_FALSE(timer->IsRunning());
  const int after_stop = calls.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), after_stop);
}

TEST(Timer, CallbacksNeverOverlapEvenWhenSlowerThanThePeriod) {
  std::atomic<int> in_flight{0}, max_in_flight{0}, calls{0};
  std::atomic<bool> on_caller_thread{false};
  const auto caller = std::this_thread::get_id();
  auto timer = create_timer(0.002, false, [&] {
    const int now = ++in_flight;
    int seen = max_in_flight.load();
    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
    }
    if (std::this_thread::get_id() == caller) on_caller_thread = true;
    std::this_thread::sleep_for(15ms);  // far longer than the period
    --in_flight;
    ++calls;
  });
  timer->Start();
  ASSERT_TRUE(eventually([&] { return calls.load() >= 4; }));
  timer->StopAndWait();
  EXPECT_EQ(max_in_flight.load(), 1);
  EXPECT_FALSE(on_caller_thread.load());
}

TEST(Timer, CallbackMayStopItsOwnTimer) {
  std::atomic<int> calls{0};
  std::unique_ptr<Timer> timer;
  std::atomic<Timer*> self{nullptr};
  timer = create_timer(0.002, false, [&] {
    if (++calls == 3) {
      self.load()->Stop();
      self.load()->StopAndWait();  // from the callback: must not wait for itself
    }
  });
  self = timer.get();
  timer->Start();
  ASSERT_TRUE(eventually([&] { return !timer->IsRunning(); }));
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(calls.load(), 3);
  timer->StopAndWait();
}

TEST(Timer, StartWhileRunningChangesNothingAndRestartWorks) {
  std::atomic<int> calls{0};
  auto timer = create_timer(0.003, false, [&] { ++calls; });
  timer->Start();
  timer->Start();
  ASSERT_TRUE(eventually([&] { return calls.load() >= 2; }));
  timer->StopAndWait();
  const int first_run = calls.load();
  timer->Start();
  ASSERT_TRUE(eventually([&] { return calls.load() >= first_run + 2; }));
  timer->StopAndWait();
}

TEST(Timer, OneShotCallsOnce) {
  std::atomic<int> calls{0};
  auto timer = create_timer(0.002, true, [&] { ++calls; });
  timer->Start();
  ASSERT_TRUE(eventually([&] { return calls.load() == 1 && !timer->IsRunning(); }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), 1);
}

TEST(Timer, DestroyedDuringACallLetsTheCallFinishAndCallsNoMore) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
  };
  auto shared = std::make_shared<Shared>();
  auto timer = create_timer(0.002, false, [shared] {
    ++shared->calls;
    std::unique_lock lock(shared->m);
    shared->entered = true;
    shared->cv.notify_all();
    shared->cv.wait(lock, [&] { return shared->release; });
    shared->finished = true;
  });
  timer->Start();
  {
    std::unique_lock lock(shared->m);
    shared->cv.wait(lock, [&] { return shared->entered; });
  }
  timer.reset();  // must not wait for the blocked call, nor crash
  {
    std::lock_guard lock(shared->m);
    shared->release = true;
  }
  shared->cv.notify_all();
  ASSERT_TRUE(eventually([&] { return shared->finished.load(); }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(shared->calls.load(), 1);
}

TEST(Timer, RefusesBadArguments) {
  EXPECT_THROW(create_timer(0, false, [] {}), std::invalid_argument);
  EXPECT_THROW(create_timer(-1, false, [] {}), std::invalid_argument);
  EXPECT_THROW(create_timer(0.1, false, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace tabulor::vornkit
