// The dispatcher: code from other threads run on the Tk thread, served by the full event
// loop only, and every waiting caller released with Gone when the window goes. The tests
// order the threads by what they can see (a call waiting in the Tk thread's event queue,
// a latch), never by sleeping, and check that the case they name was really reached.
#include "tk/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/tk_window.h"
#include "tk_fixture.h"

namespace tabulor::tk {
namespace {

using testing::TkTest;
using namespace std::chrono_literals;

// Runs the Tk event loop until `done` is ready (bounded, so a hang fails instead of
// blocking the suite).
template <class T>
void pump_until_ready(Interp& interp, std::future<T>& done) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (done.wait_for(0s) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker never finished";
    interp.eval_script("after 5 {set ::tick 1}; vwait ::tick");
  }
}

// Waits (without serving events) until `expected` events are queued.
bool queue_reaches(const Dispatcher& dispatcher, std::size_t expected) {
  return tabulor::testing::eventually([&] { return dispatcher.queued_calls() == expected; }, 20s);
}

TEST_F(TkTest, WorkerCallRunsOnTheTkThreadAndReturnsItsResult) {
  auto dispatcher = interp->dispatcher();
  interp->set_var("status", "idle");
  std::thread::id tk_thread = std::this_thread::get_id();
  EXPECT_TRUE(dispatcher->on_tk_thread());
  auto worker = std::async(std::launch::async, [&] {
    EXPECT_FALSE(dispatcher->on_tk_thread());
    std::thread::id ran_on;
    std::string before = dispatcher->call([&] {
      ran_on = std::this_thread::get_id();
      std::string old = interp->get_var("status");
      interp->set_var("status", "正在处理 D:\\a.xlsx");
      return old;
    });
    EXPECT_EQ(ran_on, tk_thread);
    return before;
  });
  pump_until_ready(*interp, worker);
  EXPECT_EQ(worker.get(), "idle");
  EXPECT_EQ(interp->get_var("status"), "正在处理 D:\\a.xlsx");
}

TEST_F(TkTest, ExceptionsOfTheCalledCodeReachTheWorker) {
  auto dispatcher = interp->dispatcher();
  auto worker = std::async(std::launch::async, [&] {
    EXPECT_THROW(dispatcher->call([&] { return interp->eval({"no_such_command"}); }), Error);
    EXPECT_THROW(dispatcher->call([] { throw std::logic_error("x"); }), std::logic_error);
    return dispatcher->call([] { return 7; });
  });
  pump_until_ready(*interp, worker);
  EXPECT_EQ(worker.get(), 7);
}

TEST_F(TkTest, CallOnTheTkThreadRunsInlineWithoutTheEventLoop) {
  auto dispatcher = interp->dispatcher();
  const std::size_t before = dispatcher->queued_calls();
  // From a Tcl command handler (as event handlers are) the call must not wait for the
  // loop that is busy running the handler itself.
  interp->create_command("::handler", [&](const std::vector<std::string>&) {
    return dispatcher->call([&] { return interp->eval({"set", "x", "inline"}); });
  });
  EXPECT_EQ(interp->eval({"::handler"}), "inline");
  EXPECT_EQ(dispatcher->queued_calls(), before);  // nothing was queued
}

TEST_F(TkTest, CallsAreServedInsideANestedEventLoopAsAModalDialogRunsOne) {
  auto dispatcher = interp->dispatcher();
  interp->set_var("count", "0");
  constexpr int kWorkers = 4, kCalls = 200;
  std::atomic<int> finished{0};
  tabulor::testing::Latch modal_running(1);
  std::string count_inside_modal;
  // A call that runs a nested event loop on the Tk thread, as a modal dialog does, until
  // every worker is done: all their calls are served from inside it.
  auto modal = std::async(std::launch::async, [&] {
    return dispatcher->call([&] {
      modal_running.count_down();
      const bool all_done = tabulor::testing::pump_until(
          *interp, [&] { return finished.load() == kWorkers; }, 20s);
      count_inside_modal = interp->get_var("count");
      return all_done;
    });
  });
  std::vector<std::jthread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      modal_running.wait();
      for (int i = 0; i < kCalls; ++i) dispatcher->call([&] { interp->eval({"incr", "count"}); });
      ++finished;
    });
  }
  pump_until_ready(*interp, modal);
  // Served here instead if the nested loop gave up, so that the workers can end.
  tabulor::testing::pump_until(*interp, [&] { return finished.load() == kWorkers; });
  workers.clear();  // joined
  EXPECT_TRUE(modal.get()) << "the workers did not finish inside the nested loop";
  EXPECT_EQ(count_inside_modal, std::to_string(kWorkers * kCalls));
}

TEST_F(TkTest, UpdateIdletasksDoesNotRunQueuedCalls) {
  auto dispatcher = interp->dispatcher();
  const std::size_t before = dispatcher->queued_calls();
  std::atomic<bool> ran{false};
  auto worker = std::async(std::launch::async, [&] { dispatcher->call([&] { ran = true; }); });
  // The worker's call waits in the queue before `update idletasks` runs.
  ASSERT_TRUE(queue_reaches(*dispatcher, before + 1));
  interp->eval({"update", "idletasks"});
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(dispatcher->queued_calls(), before + 1);
  pump_until_ready(*interp, worker);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(dispatcher->queued_calls(), before);
}

TEST_F(TkTest, AfterTheWindowIsDestroyedCallsFailAtOnceFromEveryThread) {
  auto dispatcher = interp->dispatcher();
  interp->destroy_main_window();
  EXPECT_TRUE(dispatcher->is_shut_down());
  EXPECT_THROW(dispatcher->call([] { return 1; }), Gone);
  const std::size_t before = dispatcher->queued_calls();
  auto start = std::chrono::steady_clock::now();
  auto worker = std::async(std::launch::async, [&] { EXPECT_THROW(dispatcher->call([] { return 1; }), Gone); });
  EXPECT_EQ(worker.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(dispatcher->queued_calls(), before);  // refused, not queued
}

TEST_F(TkTest, AWorkerWaitingWhenTheWindowIsDestroyedIsReleasedWithGone) {
  auto dispatcher = interp->dispatcher();
  const std::size_t before = dispatcher->queued_calls();
  std::atomic<bool> ran{false};
  auto worker = std::async(std::launch::async, [&] {
    try {
      dispatcher->call([&] { ran = true; });
      return std::string("ran");
    } catch (const Gone&) {
      return std::string("gone");
    }
  });
  // The Tk thread serves no events meanwhile, so the call stays queued.
  ASSERT_TRUE(queue_reaches(*dispatcher, before + 1));
  interp->destroy_main_window();
  EXPECT_EQ(dispatcher->queued_calls(), before);  // dropped unrun
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready) << "worker still blocked";
  EXPECT_EQ(worker.get(), "gone");
  EXPECT_FALSE(ran.load());
}

// A posted call does not hold its caller: it returns at once, the calls run in the order
// they were posted when the loop serves them, and those still queued when the window goes
// are dropped unrun and destroyed, which breaks what they own.
TEST_F(TkTest, PostedCallsReturnAtOnceRunInTheirOrderAndAreDroppedWithTheWindow) {
  auto dispatcher = interp->dispatcher();
  const std::size_t before = dispatcher->queued_calls();
  std::vector<int> order;
  auto poster = std::async(std::launch::async, [&] {
    for (int i = 1; i <= 3; ++i) dispatcher->post([&order, i] { order.push_back(i); });
  });
  ASSERT_EQ(poster.wait_for(5s), std::future_status::ready) << "a post waited for the Tk thread";
  ASSERT_EQ(dispatcher->queued_calls(), before + 3);
  ASSERT_TRUE(tabulor::testing::pump_until(*interp, [&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  auto owned = std::make_shared<std::promise<void>>();
  std::future<void> released = owned->get_future();
  auto late =
      std::async(std::launch::async, [&] { dispatcher->post([owned = std::move(owned)] { owned->set_value(); }); });
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  interp->destroy_main_window();
  EXPECT_EQ(dispatcher->queued_calls(), before);
  EXPECT_THROW(released.get(), std::future_error) << "dropped unrun, and what it owned released";
  EXPECT_THROW(dispatcher->post([] {}), Gone);
}

TEST_F(TkTest, DestroyingTheWindowInsideACallReleasesTheOthersWaiting) {
  auto dispatcher = interp->dispatcher();
  const std::size_t before = dispatcher->queued_calls();
  tabulor::testing::Latch first_running(1);
  std::atomic<bool> second_was_queued{false};
  std::atomic<bool> second_ran{false};
  auto first = std::async(std::launch::async, [&] {
    dispatcher->call([&] {
      first_running.count_down();
      // Once the second worker's call waits in the queue, close the window from in here.
      second_was_queued = queue_reaches(*dispatcher, before + 1);
      interp->destroy_main_window();
    });
  });
  auto second = std::async(std::launch::async, [&] {
    first_running.wait();
    try {
      dispatcher->call([&] { second_ran = true; });
      return std::string("ran");
    } catch (const Gone&) {
      return std::string("gone");
    }
  });
  pump_until_ready(*interp, first);
  first.get();
  EXPECT_TRUE(second_was_queued.load());
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready) << "second worker still blocked";
  EXPECT_EQ(second.get(), "gone");
  EXPECT_FALSE(second_ran.load());
}

}  // namespace
}  // namespace tabulor::tk
