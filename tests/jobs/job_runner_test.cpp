// The job runner: one job at a time behind an atomic claim, the busy flag held until the
// job has finished with the window (its failure box closed included), and the thread it
// owns asked to stop and joined when the runner goes.
#include "jobs/job_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <pthread.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "support/eventually.h"
#include "support/recording_window.h"

namespace tabulor::jobs {
namespace {

using namespace std::chrono_literals;

using tabulor::testing::eventually;
using tabulor::testing::RecordingWindow;
using tabulor::testing::ShownMessage;
using tabulor::testing::wait_for_stop;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using tabulor::testing::Gate;

// The busy message, shown while the runner is busy.
const ShownMessage kBusyBox{MessageBox::Info, "Message:", "有处理任务未完成,如需强行停止,请重启软件!",
                            /*busy=*/true};

// A runner on a recording window whose boxes remember whether the runner was busy.
struct Runner {
  RecordingWindow window;
  JobRunner runner{window};

  Runner() {
    window.set_busy_probe([this] { return runner.busy(); });
  }
  ~Runner() {
    runner.stop_and_join();
    window.set_busy_probe(nullptr);
  }

  // Claims the flag and starts job, as a job button does.
  bool start(Job job) {
    auto claim = runner.claim();
    if (!claim) return false;
    return runner.start(std::move(*claim), std::move(job));
  }
  bool idle_again() {
    return eventually([&] { return !runner.busy(); });
  }
};

TEST(JobRunnerClaim, OnlyOneOfTwoClaimsSucceedsAndTheOtherShowsTheBusyMessage) {
  Runner r;
  auto first = r.runner.claim();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(r.runner.busy());
  EXPECT_TRUE(r.window.messages().empty());
  auto second = r.runner.claim();
  EXPECT_FALSE(second.has_value());
  EXPECT_THAT(r.window.messages(), ::testing::ElementsAre(kBusyBox));
  // A claim that is dropped unused (its request was refused) releases the flag.
  first.reset();
  EXPECT_FALSE(r.runner.busy());
  EXPECT_TRUE(r.runner.claim().has_value());
  EXPECT_EQ(r.window.messages().size(), 1u);
}

TEST(JobRunnerClaim, ClaimsRacingFromManyThreadsGiveExactlyOneClaim) {
  Runner r;
  constexpr int kThreads = 16;
  tabulor::testing::Latch ready(kThreads);
  // Every claim is kept until all threads have claimed, so a released one frees nothing.
  std::vector<std::unique_ptr<std::optional<JobRunner::Claim>>> claims(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();  // all claim at once
        claims[i] = std::make_unique<std::optional<JobRunner::Claim>>(r.runner.claim());
      });
    }
  }
  int granted = 0;
  for (const auto& c : claims) granted += c->has_value() ? 1 : 0;
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(r.window.messages().size(), static_cast<std::size_t>(kThreads - 1));
  for (const auto& m : r.window.messages()) EXPECT_EQ(m, kBusyBox);
}

TEST(JobRunner, ClicksWhileAJobRunsGetTheBusyMessageAndStartNothing) {
  Runner r;
  Gate finish;
  std::atomic<int> started{0};
  std::atomic<bool> busy_inside_job{false};
  ASSERT_TRUE(r.start([&](std::stop_token) {
    busy_inside_job = r.runner.busy();
    ++started;
    finish.wait();
  }));
  // Held from the click on, before the job's thread has run a line.
  EXPECT_TRUE(r.runner.busy());
  int accepted = 0;
  for (int i = 0; i < 50; ++i) accepted += r.start([&](std::stop_token) { ++started; }) ? 1 : 0;
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(r.window.messages().size(), 50u);
  for (const auto& m : r.window.messages()) EXPECT_EQ(m, kBusyBox);
  finish.open();
  ASSERT_TRUE(r.idle_again());
  EXPECT_EQ(started.load(), 1);
  EXPECT_TRUE(busy_inside_job.load());
}

TEST(JobRunner, ANewJobAfterTheFirstHasEndedStartsOnceTheOldThreadIsJoined) {
  Runner r;
  // Set by the first job's thread as it ends, after it has released the flag.
  static std::atomic<bool> first_thread_ended;
  first_thread_ended = false;
  struct AtThreadEnd {
    ~AtThreadEnd() { first_thread_ended = true; }
  };
  std::thread::id first_id, second_id;
  ASSERT_TRUE(r.start([&](std::stop_token) {
    thread_local AtThreadEnd mark;
    (void)mark;
    first_id = std::this_thread::get_id();
  }));
  ASSERT_TRUE(r.idle_again());
  std::atomic<bool> ended_before_second{false};
  ASSERT_TRUE(r.start([&](std::stop_token) {
    ended_before_second = first_thread_ended.load();
    second_id = std::this_thread::get_id();
  }));
  ASSERT_TRUE(r.idle_again());
  EXPECT_TRUE(ended_before_second.load()) << "the second job started before the first thread had ended";
  EXPECT_NE(first_id, std::this_thread::get_id());
  EXPECT_NE(second_id, std::this_thread::get_id());
  EXPECT_TRUE(r.window.messages().empty());
}

TEST(JobRunner, AnUnhandledFailureIsShownAndTheFlagIsHeldUntilItsBoxIsClosed) {
  Runner r;
  Gate box_closed;
  std::atomic<bool> box_up{false};
  // The error box stays up until the test closes it.
  r.window.set_on_call([&](const std::string& line) {
    if (!line.starts_with("box: Err Message:")) return;
    box_up = true;
    box_closed.wait();
  });
  ASSERT_TRUE(r.start([](std::stop_token) { throw std::runtime_error("无法创建文件夹 /x/y"); }));
  ASSERT_TRUE(eventually([&] { return box_up.load(); }));
  EXPECT_TRUE(r.runner.busy());
  EXPECT_FALSE(r.start([](std::stop_token) {}));  // a click while the box is up
  box_closed.open();
  ASSERT_TRUE(r.idle_again());
  const auto shown = r.window.messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].kind, MessageBox::Error);
  EXPECT_EQ(shown[0].title, "Err Message:");
  EXPECT_EQ(shown[0].text, "处理任务意外中断:\n无法创建文件夹 /x/y");
  EXPECT_TRUE(shown[0].busy);
  EXPECT_EQ(shown[1], kBusyBox);
  // Emptied after the box, as the last word to the window.
  EXPECT_EQ(r.window.calls().back(), "progress: 0/0");
}

TEST(JobRunner, FailureReasonsAreShownAsValidText) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string expected;
  };
  const Case cases[] = {
      {"empty reason", [] { throw std::runtime_error(""); }, "处理任务意外中断:\n未知错误"},
      {"not an exception", [] { throw 42; }, "处理任务意外中断:\n未知错误"},
      {"invalid UTF-8", [] { throw std::runtime_error("bad name \xff\xfe.xlsx"); },
       "处理任务意外中断:\nbad name \xEF\xBF\xBD\xEF\xBF\xBD.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runner r;
    ASSERT_TRUE(r.start([&](std::stop_token) { c.fail(); }));
    ASSERT_TRUE(r.idle_again());
    const auto shown = r.window.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Err Message:");
    EXPECT_TRUE(platform::is_valid_utf8(shown[0].text));
    EXPECT_EQ(shown[0].text, c.expected);
  }
}

TEST(JobRunner, EveryWayOutReleasesTheFlagAndEmptiesTheProgressBar) {
  struct Case {
    const char* name;
    std::function<void(RecordingWindow&)> job;
    std::vector<std::string> expected_calls;
  };
  const Case cases[] = {
      {"returns", [](RecordingWindow& w) { w.set_progress(1, 3); }, {"progress: 1/3", "progress: 0/0"}},
      {"throws",
       [](RecordingWindow& w) {
         w.set_progress(2, 5);
         throw std::runtime_error("disk full");
       },
       {"progress: 2/5", "box: Err Message: | 处理任务意外中断:\ndisk full", "progress: 0/0"}},
      // A handled failure: the job shows its own box and returns.
      {"shows its own box",
       [](RecordingWindow& w) { w.show_message(MessageBox::Error, "Err Message:", "源文件夹不存在"); },
       {"box: Err Message: | 源文件夹不存在", "progress: 0/0"}},
      // The window closed: nobody to tell, nothing shown.
      {"window gone", [](RecordingWindow&) { throw WindowGone(); }, {"progress: 0/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runner r;
    ASSERT_TRUE(r.start([&](std::stop_token) { c.job(r.window); }));
    ASSERT_TRUE(r.idle_again());
    EXPECT_EQ(r.window.calls(), c.expected_calls);
    for (const auto& m : r.window.messages()) EXPECT_TRUE(m.busy) << m.text;
    // Idle: the next click starts a job.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(r.start([&](std::stop_token) { ran = true; }));
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
  }
}

TEST(JobRunner, AnErrorBoxThatCannotBeShownStillReleasesTheFlag) {
  Runner r;
  // The window goes as the error box is being shown.
  r.window.set_on_call([&](const std::string& line) {
    if (!line.starts_with("box: Err Message:")) return;
    r.window.set_gone();
    throw WindowGone();
  });
  ASSERT_TRUE(r.start([](std::stop_token) { throw std::runtime_error("disk full"); }));
  ASSERT_TRUE(r.idle_again());
  EXPECT_EQ(r.window.messages().size(), 1u);
  r.window.set_gone(false);
  r.window.set_on_call(nullptr);
  EXPECT_TRUE(r.runner.claim().has_value());
}

#ifdef __GLIBC__
// Makes every new thread of the process ask for a stack no system can give, so that
// starting one fails; the old default comes back at the end of the scope.
class ThreadsCannotStart {
 public:
  ThreadsCannotStart() {
    pthread_getattr_default_np(&old_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 60);
    armed_ = pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~ThreadsCannotStart() {
    pthread_setattr_default_np(&old_);
    pthread_attr_destroy(&old_);
  }
  ThreadsCannotStart(const ThreadsCannotStart&) = delete;
  ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;
  bool armed() const { return armed_; }

 private:
  pthread_attr_t old_{};
  bool armed_ = false;
};
#endif

TEST(JobRunner, AJobWhoseThreadCannotStartIsReportedAndReleasesTheFlag) {
#ifndef __GLIBC__
  GTEST_SKIP() << "thread creation is made to fail through glibc's default thread attributes";
#else
  Runner r;
  std::atomic<bool> ran{false};
  bool started = true;
  {
    ThreadsCannotStart no_threads;
    ASSERT_TRUE(no_threads.armed());
    auto claim = r.runner.claim();
    ASSERT_TRUE(claim.has_value());
    started = r.runner.start(std::move(*claim), [&](std::stop_token) { ran = true; });
  }
  EXPECT_FALSE(started);
  EXPECT_FALSE(r.runner.busy());
  const auto shown = r.window.messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, MessageBox::Error);
  EXPECT_EQ(shown[0].title, "Err Message:");
  EXPECT_THAT(shown[0].text, StartsWith("处理任务意外中断:\n"));
  EXPECT_GT(shown[0].text.size(), std::string("处理任务意外中断:\n").size());
  // Threads start again: so does the next job.
  ASSERT_TRUE(r.start([&](std::stop_token) { ran = true; }));
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
#endif
}

// A job that waits on its stop token, as a long conversion or merge polls it.
struct WaitingJob {
  std::atomic<bool> entered{false};
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> finished{false};
  Job job() {
    return [this](std::stop_token stop) {
      entered = true;
      saw_stop = wait_for_stop(stop, 60s);
      finished = true;
    };
  }
};

TEST(JobRunnerThread, StopAndJoinEndsAJobWaitingOnItsStopTokenAndWaitsForIt) {
  Runner r;
  WaitingJob waiting;
  ASSERT_TRUE(r.start(waiting.job()));
  ASSERT_TRUE(eventually([&] { return waiting.entered.load(); }));
  const auto asked = std::chrono::steady_clock::now();
  r.runner.stop_and_join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  // Joined: the job has ended by the time stop_and_join returns.
  EXPECT_TRUE(waiting.finished.load());
  EXPECT_TRUE(waiting.saw_stop.load());
  EXPECT_FALSE(r.runner.busy());
  EXPECT_EQ(r.window.calls(), std::vector<std::string>{"progress: 0/0"});
  r.runner.stop_and_join();  // nothing left to stop
  // The runner takes the next job as usual.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(r.start([&](std::stop_token) { ran = true; }));
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(JobRunnerThread, DestroyingTheRunnerStopsAndJoinsAJobWaitingOnItsStopToken) {
  RecordingWindow window;
  WaitingJob waiting;
  auto runner = std::make_unique<JobRunner>(window);
  auto claim = runner->claim();
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(runner->start(std::move(*claim), waiting.job()));
  ASSERT_TRUE(eventually([&] { return waiting.entered.load(); }));
  const auto asked = std::chrono::steady_clock::now();
  runner.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_TRUE(waiting.finished.load());
  EXPECT_TRUE(waiting.saw_stop.load());
  EXPECT_TRUE(window.messages().empty());
}

TEST(JobRunnerThread, AJobThatIgnoresTheStopIsWaitedFor) {
  Runner r;
  Gate release;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  ASSERT_TRUE(r.start([&](std::stop_token) {
    entered = true;
    release.wait();
    finished = true;
  }));
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  std::atomic<bool> joined{false};
  std::jthread stopper([&] {
    r.runner.stop_and_join();
    joined = true;
  });
  // The job does not look at its token: stop_and_join cannot return before it ends.
  EXPECT_FALSE(eventually([&] { return joined.load(); }, 50ms));
  release.open();
  stopper.join();
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(joined.load());
}

}  // namespace
}  // namespace tabulor::jobs
