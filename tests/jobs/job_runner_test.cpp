#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "jobs/jobs.h"
#include "platform/text.h"
#include "support/eventually.h"

namespace tabulor::jobs {
namespace {

using namespace std::chrono_literals;

using tabulor::testing::eventually;

// A gate a test opens once; everyone waiting at it goes on.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Shown {
  MessageBox kind;
  std::string title;
  std::string message;
  int flag_while_shown;
};

// Records the message boxes; error boxes can be held open until the test closes them.
class FakeWindow : public WindowAccess {
 public:
  std::string get_var(std::string_view) override { return {}; }
  bool get_bool_var(std::string_view) override { return false; }
  void set_var(std::string_view, std::string_view) override {}
  std::string widget_text(std::string_view) override { return {}; }
  void set_widget_option(std::string_view, std::string_view, std::string_view) override {}
  void set_progress(std::size_t done, std::size_t total) override {
    std::lock_guard lock(m_);
    progress_.emplace_back(done, total);
  }
  std::vector<std::pair<std::size_t, std::size_t>> progress() {
    std::lock_guard lock(m_);
    return progress_;
  }

  bool show_message(MessageBox kind, std::string_view title, std::string_view message) override {
    {
      std::lock_guard lock(m_);
      shown_.push_back({kind, std::string(title), std::string(message), g_working.load()});
    }
    if (kind == MessageBox::Error && hold_errors) error_box_closed.wait();
    if (throw_gone) throw WindowGone();
    return true;
  }

  std::vector<Shown> shown() {
    std::lock_guard lock(m_);
    return shown_;
  }

  bool hold_errors = false;
  bool throw_gone = false;
  Gate error_box_closed;

 private:
  std::mutex m_;
  std::vector<Shown> shown_;
  std::vector<std::pair<std::size_t, std::size_t>> progress_;
};

class StartJob : public ::testing::Test {
 protected:
  void SetUp() override { g_working = 0; }
  void TearDown() override { EXPECT_TRUE(eventually([] { return g_working.load() == 0; })); }
  FakeWindow window_;
};

TEST_F(StartJob, SecondClickWhileBusyGetsTheBusyMessageAndStartsNothing) {
  Gate finish;
  std::atomic<int> started{0};
  std::atomic<int> flag_at_worker_start{-1};
  auto worker = [&] {
    flag_at_worker_start = g_working.load();
    ++started;
    finish.wait();
  };
  ASSERT_TRUE(start_job(window_, worker));
  // Claimed by the click itself, before the worker thread has run a line.
  EXPECT_EQ(g_working.load(), 1);
  EXPECT_FALSE(start_job(window_, worker));
  EXPECT_FALSE(start_job(window_, [&] { ++started; }));  // the other job button
  const auto shown = window_.shown();
  ASSERT_EQ(shown.size(), 2u);
  for (const Shown& s : shown) {
    EXPECT_EQ(s.kind, MessageBox::Info);
    EXPECT_EQ(s.title, "Message:");
    EXPECT_EQ(s.message, "有处理任务未完成,如需强行停止,请重启软件!");
  }
  finish.open();
  ASSERT_TRUE(eventually([] { return g_working.load() == 0; }));
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(flag_at_worker_start.load(), 1);
  // Idle again: the next click starts a job.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(start_job(window_, [&] { ran = true; }));
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
}

TEST_F(StartJob, ManyQuickClicksStartOneJob) {
  Gate finish;
  std::atomic<int> started{0};
  int accepted = 0;
  for (int i = 0; i < 50; ++i)
    accepted += start_job(window_, [&] {
      ++started;
      finish.wait();
    });
  EXPECT_EQ(accepted, 1);
  finish.open();
  ASSERT_TRUE(eventually([] { return g_working.load() == 0; }));
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(window_.shown().size(), 49u);
}

TEST_F(StartJob, UnhandledFailureShowsErrMessageThenReleasesTheFlag) {
  window_.hold_errors = true;
  ASSERT_TRUE(start_job(window_, [] { throw std::runtime_error("无法创建文件夹 /x/y"); }));
  ASSERT_TRUE(eventually([&] { return !window_.shown().empty(); }));
  // While the box is open the program is still busy.
  EXPECT_EQ(g_working.load(), 1);
  EXPECT_FALSE(start_job(window_, [] {}));
  window_.error_box_closed.open();
  ASSERT_TRUE(eventually([] { return g_working.load() == 0; }));
  const auto shown = window_.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].kind, MessageBox::Error);
  EXPECT_EQ(shown[0].title, "Err Message:");
  EXPECT_NE(shown[0].message.find("无法创建文件夹 /x/y"), std::string::npos) << shown[0].message;
  EXPECT_EQ(shown[0].flag_while_shown, 1);
  EXPECT_EQ(shown[1].title, "Message:");
}

TEST_F(StartJob, FailureReasonsAreShownAsValidText) {
  struct Case {
    std::function<void()> worker;
    std::string expected_part;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error(""); }, "未知错误"},
      {[] { throw 42; }, "未知错误"},
      {[] { throw std::runtime_error("bad name \xff\xfe.xlsx"); }, "bad name "},
  };
  for (const Case& c : cases) {
    FakeWindow window;
    ASSERT_TRUE(start_job(window, c.worker));
    ASSERT_TRUE(eventually([] { return g_working.load() == 0; }));
    const auto shown = window.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Err Message:");
    EXPECT_TRUE(platform::is_valid_utf8(shown[0].message));
    EXPECT_NE(shown[0].message.find(c.expected_part), std::string::npos) << shown[0].message;
  }
}

TEST_F(StartJob, WindowGoneJustReleasesTheFlag) {
  ASSERT_TRUE(start_job(window_, [] { throw WindowGone(); }));
  ASSERT_TRUE(eventually([] { return g_working.load() == 0; }));
  EXPECT_TRUE(window_.shown().empty());
}

TEST_F(StartJob, ErrorBoxThatCannotBeShownStillReleasesTheFlag) {
  window_.throw_gone = true;
  ASSERT_TRUE(start_job(window_, [] { throw std::runtime_error("disk full"); }));
  ASSERT_TRUE(eventually([] { return g_working.load() == 0; }));
  EXPECT_EQ(window_.shown().size(), 1u);
}

TEST_F(StartJob, WorkerThatReturnsAfterItsOwnMessageLeavesTheProgramIdle) {
  // A handled failure: the worker shows its box and returns; the flag is released after.
  ASSERT_TRUE(start_job(window_, [this] {
    window_.show_message(MessageBox::Error, "Err Message:", "源文件夹不存在");
  }));
  ASSERT_TRUE(eventually([] { return g_working.load() == 0; }));
  const auto shown = window_.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].flag_while_shown, 1);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(start_job(window_, [&] { ran = true; }));
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
}

TEST_F(StartJob, ProgressBarIsEmptyOnceTheJobHasEnded) {
  using Steps = std::vector<std::pair<std::size_t, std::size_t>>;
  // A job that ends normally and one that fails: either way the bar is empty after.
  ASSERT_TRUE(start_job(window_, [this] { window_.set_progress(1, 3); }));
  ASSERT_TRUE(eventually([] { return g_working.load() == 0; }));
  EXPECT_EQ(window_.progress(), (Steps{{1, 3}, {0, 0}}));
  ASSERT_TRUE(start_job(window_, [this] {
    window_.set_progress(2, 5);
    throw std::runtime_error("disk full");
  }));
  ASSERT_TRUE(eventually([] { return g_working.load() == 0; }));
  EXPECT_EQ(window_.progress(), (Steps{{1, 3}, {0, 0}, {2, 5}, {0, 0}}));
}

}  // namespace
}  // namespace tabulor::jobs
