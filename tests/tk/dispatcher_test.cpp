#include "tk/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "tk_fixture.h"

namespace tabulor::tk {
namespace {

using testing::TkTest;
using namespace std::chrono_literals;

// Runs the Tk event loop until `done` is ready (bounded, so a hang fails instead of
// blocking the suite).
template <class T>
void pump_until(Interp& interp, std::future<T>& done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (done.wait_for(0s) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker never finished";
    interp.eval_script("after 5 {set ::tick 1}; vwait ::tick");
  }
}

TEST_F(TkTest, WorkerCallRunsOnTheTkThreadAndReturnsItsResult) {
  auto dispatcher = interp->dispatcher();
  interp->set_var("status", "idle");
  std::thread::id tk_thread = std::this_thread::get_id();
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
  pump_until(*interp, worker);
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
  pump_until(*interp, worker);
  EXPECT_EQ(worker.get(), 7);
}

TEST_F(TkTest, CallOnTheTkThreadRunsInlineWithoutTheEventLoop) {
  auto dispatcher = interp->dispatcher();
  // From a Tcl command handler (as event handlers are) the call must not wait for the
  // loop that is busy running the handler itself.
  interp->create_command("::handler", [&](const std::vector<std::string>&) {
    return dispatcher->call([&] { return interp->eval({"set", "x", "inline"}); });
  });
  EXPECT_EQ(interp->eval({"::handler"}), "inline");
}

TEST_F(TkTest, ManyWorkersInterleavedWithAModalWaitAllComplete) {
  auto dispatcher = interp->dispatcher();
  interp->set_var("count", "0");
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        dispatcher->call([&] { interp->eval({"incr", "count"}); });
      }
      ++finished;
    });
  }
  // A nested event loop on the Tk thread (as a modal dialog runs) keeps serving calls.
  auto waiter = std::async(std::launch::async, [&] {
    dispatcher->call([&] {
      interp->eval_script("after 30 {set ::modal done}; vwait ::modal");
    });
  });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (finished.load() < 4 || waiter.wait_for(0s) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    interp->eval_script("after 2 {set ::tick 1}; vwait ::tick");
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(interp->get_var("count"), "800");
}

TEST_F(TkTest, UpdateIdletasksDoesNotRunQueuedCalls) {
  auto dispatcher = interp->dispatcher();
  std::atomic<bool> queued{false};
  std::atomic<bool> ran{false};
  auto worker = std::async(std::launch::async, [&] {
    queued = true;
    dispatcher->call([&] { ran = true; });
  });
  while (!queued) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  interp->eval({"update", "idletasks"});
  EXPECT_FALSE(ran.load());
  pump_until(*interp, worker);
  EXPECT_TRUE(ran.load());
}

TEST_F(TkTest, AfterTheWindowIsDestroyedCallsFailAtOnceFromEveryThread) {
  auto dispatcher = interp->dispatcher();
  interp->destroy_main_window();
  EXPECT_TRUE(dispatcher->is_shut_down());
  EXPECT_THROW(dispatcher->call([] { return 1; }), Gone);
  auto start = std::chrono::steady_clock::now();
  auto worker = std::async(std::launch::async, [&] {
    EXPECT_THROW(dispatcher->call([] { return 1; }), Gone);
  });
  EXPECT_EQ(worker.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(TkTest, AWorkerWaitingWhenTheWindowIsDestroyedIsReleasedWithGone) {
  auto dispatcher = interp->dispatcher();
  std::atomic<bool> ran{false};
  std::atomic<bool> about_to_call{false};
  auto worker = std::async(std::launch::async, [&] {
    about_to_call = true;
    try {
      dispatcher->call([&] { ran = true; });
      return std::string("ran");
    } catch (const Gone&) {
      return std::string("gone");
    }
  });
  // The Tk thread does not serve events meanwhile, so the call stays queued.
  while (!about_to_call) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  interp->destroy_main_window();
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready) << "worker still blocked";
  EXPECT_EQ(worker.get(), "gone");
  EXPECT_FALSE(ran.load());
}

TEST_F(TkTest, DestroyingTheWindowInsideACallReleasesTheOthersWaiting) {
  auto dispatcher = interp->dispatcher();
  std::atomic<bool> first_running{false};
  std::atomic<bool> second_queued{false};
  auto first = std::async(std::launch::async, [&] {
    dispatcher->call([&] {
      first_running = true;
      // Let the second worker queue its call, then close the window from in here.
      while (!second_queued) std::this_thread::yield();
      std::this_thread::sleep_for(30ms);
      interp->destroy_main_window();
    });
  });
  auto second = std::async(std::launch::async, [&] {
    while (!first_running) std::this_thread::yield();
    second_queued = true;
    try {
      dispatcher->call([] {});
      return std::string("ran");
    } catch (const Gone&) {
      return std::string("gone");
    }
  });
  pump_until(*interp, first);
  first.get();
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready) << "second worker still blocked";
  EXPECT_EQ(second.get(), "gone");
}

}  // namespace
}  // namespace tabulor::tk
