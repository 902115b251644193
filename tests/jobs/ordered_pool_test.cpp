// The ordered pool: results taken in list order whatever order the workers finish in,
// items handed out in the order given, the budget kept (and broken only for the item the
// consumer needs), a stop that ends a wait, a worker's exception thrown to the consumer,
// and threads the system will not start.
#include "jobs/ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace tabulor::jobs {
namespace {

using namespace std::chrono_literals;

// The owner's side of a pool whose items give a number each: results kept under the
// pool's lock, taken in list order.
struct Results {
  std::vector<std::optional<int>> values;
  explicit Results(std::size_t n) : values(n) {}

  void publish(OrderedPool& pool, std::size_t item, int value) {
    WaitPoint::Lock lock = pool.point().lock();
    values[item] = value;
    pool.wake_consumer(lock);
  }
  // The result of item, or nullopt when the pool stopped first.
  std::optional<int> take(OrderedPool& pool, std::size_t item, const std::stop_token& token = {}) {
    WaitPoint::Lock lock = pool.point().lock();
    if (!pool.wait(
            lock, item, [&] { return values[item].has_value(); }, token))
      return std::nullopt;
    pool.release(lock, item);
    return values[item];
  }
};

// A starter that starts the first `good` threads and then fails as a system out of
// threads does.
ThreadStarter failing_after(int good, std::atomic<int>& attempts) {
  return [good, &attempts](std::function<void()> body) {
    if (attempts.fetch_add(1) >= good)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
}

TEST(OrderedPool, ResultsComeInListOrderWhateverOrderTheWorkersFinishIn) {
  for (const bool all_at_once : {false, true}) {
    constexpr std::size_t kItems = 40;
    Results results(kItems);
    PoolSettings settings;
    settings.threads = 6;
    settings.all_at_once = all_at_once;
    std::optional<OrderedPool> pool;
    pool.emplace(kItems, settings, [&](std::size_t item, unsigned) {
      // Earlier items take longer, so later ones are often done first.
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (kItems - item) % 3000));
      results.publish(*pool, item, static_cast<int>(item * item));
      return true;
    });
    pool->start();
    for (std::size_t i = 0; i < kItems; ++i) {
      const std::optional<int> value = results.take(*pool, i);
      ASSERT_TRUE(value.has_value()) << i;
      EXPECT_EQ(*value, static_cast<int>(i * i)) << "all at once " << all_at_once;
    }
  }
}

TEST(OrderedPool, HandsItemsOutInTheOrderGiven) {
  Results results(5);
  std::vector<std::size_t> begun;
  PoolSettings settings;
  settings.threads = 1;
  settings.order = {3, 0, 4, 1, 2};
  std::optional<OrderedPool> pool;
  pool.emplace(5, settings, [&](std::size_t item, unsigned) {
    begun.push_back(item);  // one thread: no other touches it
    results.publish(*pool, item, 1);
    return true;
  });
  pool->start();
  for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(results.take(*pool, i));
  EXPECT_EQ(begun, settings.order);
}

// What the items in hand hold at once never passes the budget, except for the item the
// consumer needs, which begins however large it is. The consumer takes its results slowly,
// so the workers run into the budget.
TEST(OrderedPool, ItemsInHandStayWithinTheBudgetAndTheNeededOneAlwaysRuns) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
    std::uint64_t budget;
    std::uint64_t most_held;  // the bound the items' reckonings may reach at once
  };
  const Case cases[] = {
      {"equal items, three fit", std::vector<std::uint64_t>(24, 30), 100, 90},
      {"one item larger than the budget", {30, 30, 500, 30, 30, 30, 30, 30}, 100, 500},
      {"every item larger than the budget", std::vector<std::uint64_t>(6, 300), 100, 300},
  };
  for (const Case& c : cases) {
    Results results(c.sizes.size());
    std::atomic<std::uint64_t> in_hand{0}, most{0};
    std::atomic<int> over_budget_not_needed{0};
    std::atomic<std::size_t> oldest_unreleased{0};
    PoolSettings settings;
    settings.threads = 8;
    settings.budget = c.budget;
    std::optional<OrderedPool> pool;
    pool.emplace(
        c.sizes.size(), settings,
        [&](std::size_t item, unsigned) {
          const std::uint64_t now = in_hand += c.sizes[item];
          std::uint64_t seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          if (now > c.budget && item != oldest_unreleased.load()) ++over_budget_not_needed;
          std::this_thread::sleep_for(1ms);
          results.publish(*pool, item, 0);
          return true;
        },
        [&](std::size_t item) { return c.sizes[item]; });
    pool->start();
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::this_thread::sleep_for(2ms);
      {
        WaitPoint::Lock lock = pool->point().lock();
        ASSERT_TRUE(pool->wait(lock, i, [&] { return results.values[i].has_value(); })) << c.name;
        in_hand -= c.sizes[i];
        oldest_unreleased = i + 1;
        pool->release(lock, i);
      }
    }
    EXPECT_LE(most.load(), c.most_held) << c.name;
    EXPECT_EQ(over_budget_not_needed.load(), 0) << c.name;
  }
}

// A reservation put right by hold() counts from then on: once the first item is known to
// hold the whole budget, no other item begins beside it.
TEST(OrderedPool, WhatAnItemReallyHoldsReplacesItsReckoning) {
  Results results(4);
  std::atomic<int> begun{0};
  std::atomic<bool> first_released{false};
  std::atomic<int> begun_beside_the_first{0};
  PoolSettings settings;
  settings.threads = 4;
  settings.budget = 100;
  std::optional<OrderedPool> pool;
  pool.emplace(
      4, settings,
      [&](std::size_t item, unsigned) {
        ++begun;
        if (item == 0) {
          WaitPoint::Lock lock = pool->point().lock();
          pool->hold(lock, 0, 100);
        } else if (!first_released) {
          ++begun_beside_the_first;
        }
        results.publish(*pool, item, 0);
        return true;
      },
      [](std::size_t) { return 10; });
  pool->start();
  // The consumer waits a while before it takes the first: the others could begin meanwhile
  // if the budget allowed.
  std::this_thread::sleep_for(20ms);
  {
    WaitPoint::Lock lock = pool->point().lock();
    ASSERT_TRUE(pool->wait(lock, 0, [&] { return results.values[0].has_value(); }));
    first_released = true;
    pool->release(lock, 0);
  }
  for (std::size_t i = 1; i < 4; ++i) ASSERT_TRUE(results.take(*pool, i).has_value());
  EXPECT_EQ(begun_beside_the_first.load(), 0);
}

TEST(OrderedPool, AStopEndsTheConsumersWaitAndTheWorkersLeave) {
  for (const bool by_token : {false, true}) {
    Results results(3);
    std::stop_source job_stop;
    PoolSettings settings;
    settings.threads = 2;
    std::optional<OrderedPool> pool;
    pool.emplace(3, settings, [&](std::size_t, unsigned) {
      // Never publishes: works until the pool stops.
      while (!pool->stopping() && !job_stop.stop_requested()) std::this_thread::sleep_for(1ms);
      return true;
    });
    pool->start();
    std::thread stopper([&] {
      std::this_thread::sleep_for(20ms);
      if (by_token) {
        job_stop.request_stop();
      } else {
        pool->request_stop();
      }
    });
    EXPECT_FALSE(results.take(*pool, 0, job_stop.get_token()).has_value()) << by_token;
    stopper.join();
    pool.reset();  // joins the workers
  }
}

TEST(OrderedPool, AWorkersExceptionIsThrownToTheConsumerAndStopsThePool) {
  Results results(20);
  std::atomic<int> begun_after_failure{0};
  std::atomic<bool> caught{false};
  PoolSettings settings;
  settings.threads = 3;
  std::optional<OrderedPool> pool;
  pool.emplace(20, settings, [&](std::size_t item, unsigned) {
    if (caught) ++begun_after_failure;
    if (item == 2) {
      // The items before it are done first, so that the consumer gets them.
      while (true) {
        WaitPoint::Lock lock = pool->point().lock();
        if (results.values[0] && results.values[1]) break;
        lock.unlock();
        std::this_thread::sleep_for(1ms);
      }
      throw std::runtime_error("item 2 is damaged");
    }
    results.publish(*pool, item, 1);
    return true;
  });
  pool->start();
  EXPECT_TRUE(results.take(*pool, 0).has_value());
  EXPECT_TRUE(results.take(*pool, 1).has_value());
  try {
    results.take(*pool, 2);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "item 2 is damaged");
    caught = true;
  }
  std::this_thread::sleep_for(5ms);
  pool.reset();
  // The pool stopped before the consumer heard of the failure: a thread that had just
  // taken an item may still be on its way into it, no other item begins.
  EXPECT_LE(begun_after_failure.load(), 2);
}

// A thread the system will not start: the pool goes on with those that started, and with
// none the consumer's thread does the items itself.
TEST(OrderedPool, AThreadThatCannotStartLeavesTheWorkToTheOthersOrToTheConsumer) {
  for (const int good : {0, 1, 2}) {
    for (const bool all_at_once : {false, true}) {
      constexpr std::size_t kItems = 12;
      Results results(kItems);
      std::atomic<int> attempts{0};
      std::atomic<int> on_consumer{0};
      const std::thread::id consumer = std::this_thread::get_id();
      PoolSettings settings;
      settings.threads = 4;
      settings.all_at_once = all_at_once;
      settings.start_thread = failing_after(good, attempts);
      std::optional<OrderedPool> pool;
      pool.emplace(kItems, settings, [&](std::size_t item, unsigned) {
        if (std::this_thread::get_id() == consumer) ++on_consumer;
        std::this_thread::sleep_for(1ms);
        results.publish(*pool, item, static_cast<int>(item));
        return true;
      });
      pool->start();
      for (std::size_t i = 0; i < kItems; ++i) {
        const std::optional<int> value = results.take(*pool, i);
        ASSERT_TRUE(value.has_value()) << good << " " << i;
        EXPECT_EQ(*value, static_cast<int>(i));
      }
      // Asked for as the work needs them, fewer may have been tried.
      if (all_at_once) {
        EXPECT_EQ(pool->threads_started(), static_cast<std::size_t>(good));
      } else {
        EXPECT_LE(pool->threads_started(), static_cast<std::size_t>(good));
      }
      if (good == 0) {
        EXPECT_EQ(on_consumer.load(), static_cast<int>(kItems));
      } else {
        EXPECT_EQ(on_consumer.load(), 0);
      }
    }
  }
}

// A worker leaves through retire() while another is there, never the last one: the items
// are all done.
TEST(OrderedPool, TheLastWorkerCannotRetire) {
  constexpr std::size_t kItems = 30;
  Results results(kItems);
  std::atomic<int> retired{0};
  PoolSettings settings;
  settings.threads = 4;
  settings.all_at_once = true;
  std::optional<OrderedPool> pool;
  pool.emplace(kItems, settings, [&](std::size_t item, unsigned worker) {
    results.publish(*pool, item, 1);
    WaitPoint::Lock lock = pool->point().lock();
    if (pool->retire(lock, worker)) {
      ++retired;
      return false;
    }
    return true;
  });
  pool->start();
  for (std::size_t i = 0; i < kItems; ++i) ASSERT_TRUE(results.take(*pool, i).has_value()) << i;
  // A thread that found no item left never asked.
  EXPECT_LE(retired.load(), 3);
}

// A worker that cannot do the item it took hands it back and leaves: another worker does
// it, and every result still comes in list order.
TEST(OrderedPool, AnItemHandedBackIsDoneByAnotherWorker) {
  constexpr std::size_t kItems = 12;
  Results results(kItems);
  std::vector<unsigned> gave_back_by(kItems, OrderedPool::kCallerWorker);  // under the lock
  std::vector<unsigned> done_by(kItems, OrderedPool::kCallerWorker);
  // Both workers hold their first item until the other has one too (for at most 10 s),
  // so that one of them has a worker left to give its item to.
  WaitPoint gate;
  int entered = 0;
  PoolSettings settings;
  settings.threads = 2;
  settings.all_at_once = true;
  std::optional<OrderedPool> pool;
  pool.emplace(kItems, settings, [&](std::size_t item, unsigned worker) {
    {
      WaitPoint::Lock held = gate.lock();
      ++entered;
      gate.wake_all();
      gate.wait_for(held, 10s, [&] { return entered >= 2; });
    }
    {
      WaitPoint::Lock lock = pool->point().lock();
      // The first worker here while the other still runs gives back its item and leaves.
      if (pool->running(lock) > 1 && pool->retire(lock, worker)) {
        gave_back_by[item] = worker;
        pool->give_back(lock, item);
        return false;
      }
      done_by[item] = worker;
    }
    results.publish(*pool, item, static_cast<int>(item) + 1);
    return true;
  });
  pool->start();
  for (std::size_t i = 0; i < kItems; ++i) {
    const std::optional<int> value = results.take(*pool, i);
    ASSERT_TRUE(value.has_value()) << i;
    EXPECT_EQ(*value, static_cast<int>(i) + 1);
  }
  pool->stop_and_join();
  std::size_t handed_back = 0;
  for (std::size_t i = 0; i < kItems; ++i) {
    if (gave_back_by[i] == OrderedPool::kCallerWorker) continue;
    ++handed_back;
    EXPECT_NE(done_by[i], gave_back_by[i]) << "item " << i;
  }
  EXPECT_EQ(handed_back, 1u);
}

}  // namespace
}  // namespace tabulor::jobs
