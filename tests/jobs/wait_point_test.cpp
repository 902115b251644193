// The one waiting primitive: a wait ends when what it waits for holds, when a stop is
// requested (on the point or on a token it was given) or at its deadline, and no wake-up
// is lost between threads — the fault that hung the Windows build's standard waits.
#include "jobs/wait_point.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace tabulor::jobs {
namespace {

using namespace std::chrono_literals;
using tabulor::testing::eventually;

// How a wait ends when, before it begins, what it waits for holds or not, a stop was
// requested on the point, the token's stop was requested, and its deadline has passed.
struct EndCase {
  const char* name;
  bool ready;
  bool point_stopped;
  bool token_stopped;
  bool deadline_passed;
  WaitEnd expected;
};

TEST(WaitPoint, AWaitEndsByWhatHoldsFirstReadinessThenStopThenDeadline) {
  const EndCase cases[] = {
      {"ready", true, false, false, false, WaitEnd::Ready},
      {"ready though stopped and late", true, true, true, true, WaitEnd::Ready},
      {"stopped on the point", false, true, false, false, WaitEnd::Stopped},
      {"stopped on the token", false, false, true, false, WaitEnd::Stopped},
      {"stopped and late", false, true, false, true, WaitEnd::Stopped},
      {"late", false, false, false, true, WaitEnd::TimedOut},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    WaitPoint point;
    WaitPoint::Queue queue(point);
    std::stop_source source;
    if (c.point_stopped) point.request_stop();
    if (c.token_stopped) source.request_stop();
    const auto deadline = WaitPoint::Clock::now() + (c.deadline_passed ? -1s : 60s);
    WaitPoint::Lock lock = point.lock();
    EXPECT_EQ(point.wait_until(
                  lock, deadline, [&] { return c.ready; }, source.get_token()),
              c.expected);
    EXPECT_EQ(queue.wait_until(
                  lock, deadline, [&] { return c.ready; }, source.get_token()),
              c.expected);
  }
}

TEST(WaitPoint, AStopWakesEveryWaiterOfThePointAndOfEveryQueueAndHoldsForGood) {
  // Many rounds, each stop racing the waiters as they begin to wait: a lost wake-up
  // leaves a thread waiting for ever and the test never ends.
  for (int round = 0; round < 200; ++round) {
    WaitPoint point;
    auto gone = std::make_unique<WaitPoint::Queue>(point);  // a queue dropped before the stop
    WaitPoint::Queue first(point), second(point);
    std::atomic<int> stopped{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i) {
      waiters.emplace_back([&, i] {
        WaitPoint::Lock lock = point.lock();
        const auto never = [] { return false; };
        const WaitEnd end = i % 3 == 0 ? point.wait(lock, never) : (i % 3 == 1 ? first : second).wait(lock, never);
        if (end == WaitEnd::Stopped) ++stopped;
      });
    }
    gone.reset();
    if (round % 2 == 0) std::this_thread::yield();
    point.request_stop();
    for (std::thread& waiter : waiters) waiter.join();
    ASSERT_EQ(stopped.load(), 6) << "round " << round;
    EXPECT_TRUE(point.stop_requested());
    WaitPoint::Lock lock = point.lock();
    EXPECT_EQ(point.wait(lock, [] { return false; }), WaitEnd::Stopped);
  }
}

TEST(WaitPoint, ATokenIsPolledSoItsStopEndsAWaitNobodyWakes) {
  WaitPoint point;
  std::stop_source source;
  std::atomic<bool> waiting{false};
  WaitEnd end = WaitEnd::Ready;
  std::thread waiter([&] {
    WaitPoint::Lock lock = point.lock();
    waiting = true;
    end = point.wait(
        lock, [] { return false; }, source.get_token());
  });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  source.request_stop();  // no wake-up: the wait must see it by itself
  waiter.join();
  EXPECT_EQ(end, WaitEnd::Stopped);

  std::stop_source sleeper_source;
  std::thread sleeper([&] { end = point.sleep_for(60s, sleeper_source.get_token()); });
  sleeper_source.request_stop();
  sleeper.join();
  EXPECT_EQ(end, WaitEnd::Stopped);
  EXPECT_EQ(WaitPoint().sleep_for(1ms), WaitEnd::TimedOut);
}

TEST(WaitPoint, HandOversBetweenThreadsLoseNoWakeUp) {
  // Two threads take turns 20,000 times, each waking the other through its own queue, and
  // a third waits on the point for the count: a single lost wake-up hangs the test.
  WaitPoint point;
  WaitPoint::Queue ping(point), pong(point);
  constexpr int kTurns = 20000;
  int turn = 0;
  const auto player = [&](int parity, WaitPoint::Queue& mine, WaitPoint::Queue& other) {
    WaitPoint::Lock lock = point.lock();
    while (true) {
      mine.wait(lock, [&] { return turn >= kTurns || turn % 2 == parity; });
      if (turn >= kTurns) return;
      ++turn;
      other.wake_one();
      point.wake_all();
    }
  };
  std::thread even([&] { player(0, ping, pong); });
  std::thread odd([&] { player(1, pong, ping); });
  {
    WaitPoint::Lock lock = point.lock();
    EXPECT_EQ(point.wait(lock, [&] { return turn >= kTurns; }), WaitEnd::Ready);
    ping.wake_all();
    pong.wake_all();
  }
  even.join();
  odd.join();
  EXPECT_EQ(turn, kTurns);
}

}  // namespace
}  // namespace tabulor::jobs
