// The conversion job with several applications at once, each on a thread of its own: the
// user sees what the one-application job shows, in list order, whatever order the
// applications finish their files in. A scripted application stands in for LibreOffice;
// each instance has its own state, as separate LibreOffice processes do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/conversion_job.h"
#include "convert/conversion_texts.h"
#include "jobs/job_runner.h"
#include "jobs/wait_point.h"
#include "platform/paths.h"
#include "support.h"
#include "support/eventually.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace tabulor::convert {
namespace {

using namespace std::chrono_literals;

using jobs::MessageBox;
using tabulor::testing::EventLog;
using tabulor::testing::eventually;
using tabulor::testing::read_file;
using tabulor::testing::RecordingWindow;
using tabulor::testing::result_count;
using tabulor::testing::TempFolder;
using tabulor::testing::write_file;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

std::string utf8(const fs::path& path) { return platform::path_to_utf8(path); }

// Shared by every instance: what fails, what is held, and what happened.
struct PoolScript {
  EventLog log;
  std::string hold_open;   // the file name whose open waits until its instance is ended
  std::string crash_open;  // the file name whose open makes its instance fail
  std::chrono::milliseconds open_time{2};
  int good_starts = -1;  // how many starts succeed; the later ones fail (-1: every one)
  // The first file of each instance is held until this many instances have been started
  // (for at most 10 s): while one instance has a file, the files left for the others do
  // not depend on how the threads happen to run, so neither does how many are started.
  int first_opens_wait_for = 0;
  jobs::WaitPoint starts;  // woken at each start
  std::atomic<int> started{0};
  std::atomic<int> released{0};
  std::atomic<int> interrupts{0};
  std::atomic<int> wrong_thread{0};  // calls made on a thread other than the creating one
  std::mutex mutex;
  std::set<int> instances_used;
  std::map<int, std::string> first_open;  // of each instance, the file name it opened first
};

class PoolApplication;

class PoolWorkbook : public office::Workbook {
 public:
  PoolWorkbook(PoolApplication& app, std::string source) : app_(app), source_(std::move(source)) {}
  void save_as_xlsx(const fs::path& path) override;
  void close() override;

 private:
  PoolApplication& app_;
  std::string source_;
};

class PoolApplication : public office::Application {
 public:
  PoolApplication(PoolScript& script, int id) : script_(script), id_(id), thread_(std::this_thread::get_id()) {}
  ~PoolApplication() override { ++script_.released; }
  std::string name() const override { return "Scripted"; }
  void set_visible(bool) override { check(); }
  void set_display_alerts(bool) override { check(); }
  std::unique_ptr<office::Workbook> open(const fs::path& path) override {
    check();
    {
      std::lock_guard lock(script_.mutex);
      script_.instances_used.insert(id_);
      script_.first_open.try_emplace(id_, utf8(path.filename()));
    }
    script_.log.add("open " + utf8(path));
    const std::string name = utf8(path.filename());
    if (name == script_.hold_open) {
      jobs::WaitPoint::Lock lock = wait_.lock();
      wait_.wait_for(lock, 60s, [&] { return ended_; });
      throw office::Error("the application was ended");
    }
    if (name.find("bad") != std::string::npos) throw office::OpenError("damaged");
    if (name == script_.crash_open) throw office::Error("bridge disposed");
    if (!opened_) {
      opened_ = true;
      jobs::WaitPoint::Lock lock = script_.starts.lock();
      script_.starts.wait_for(lock, 10s, [&] { return script_.started.load() >= script_.first_opens_wait_for; });
    }
    // Some work, so that the instances overlap.
    std::this_thread::sleep_for(script_.open_time);
    return std::make_unique<PoolWorkbook>(*this, utf8(path));
  }
  void quit() override { check(); }
  void interrupt() override {
    ++script_.interrupts;
    jobs::WaitPoint::Lock lock = wait_.lock();
    ended_ = true;
    wait_.wake_all();
  }
  bool interruptible() const override { return true; }

  // Every call but interrupt() must come from the thread that made the application.
  void check() {
    if (std::this_thread::get_id() != thread_) ++script_.wrong_thread;
    jobs::WaitPoint::Lock lock = wait_.lock();
    if (ended_) throw office::Error("the application was ended");
  }

 private:
  PoolScript& script_;
  const int id_;
  const std::thread::id thread_;
  jobs::WaitPoint wait_;
  bool ended_ = false;
  bool opened_ = false;
};

void PoolWorkbook::save_as_xlsx(const fs::path& path) {
  app_.check();
  std::ofstream(path) << "from " << source_;
}
void PoolWorkbook::close() { app_.check(); }

struct PoolFixture {
  TempFolder dir;
  fs::path src = dir.path() / "src";
  fs::path save = dir.path() / "save";
  PoolScript script;
  RecordingWindow window;
  ConversionRequest request{src, save};
  std::vector<std::string> names;

  // count files "f00.xls", "f01.xls", ...; those in bad get " bad" in their name.
  explicit PoolFixture(int count, std::set<int> bad = {}) {
    fs::create_directories(src);
    fs::create_directories(save);
    script.log.follow(window);
    for (int i = 0; i < count; ++i) {
      std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + (bad.contains(i) ? " bad" : "") + ".xls";
      write_file(src / name, name);
      names.push_back(name);
    }
  }

  ConversionEnvironment environment(std::size_t max_applications = 4) {
    ConversionEnvironment env = ConversionEnvironment::installed();
    env.max_applications = max_applications;
    env.start_application = [this]() -> std::unique_ptr<office::Application> {
      int id = 0;
      {
        jobs::WaitPoint::Lock lock = script.starts.lock();
        id = ++script.started;
      }
      script.starts.wake_all();
      if (script.good_starts >= 0 && id > script.good_starts) return nullptr;
      return std::make_unique<PoolApplication>(script, id);
    };
    env.missing_application_message = [] { return std::string("需要电子表格软件"); };
    return env;
  }

  // Gives file i a size of its own: the pool hands out the largest files first.
  void set_size(int i, std::size_t bytes) const { write_file(source(i), std::string(bytes, 'x')); }

  fs::path source(int i) const { return src / names[static_cast<std::size_t>(i)]; }
  fs::path result(int i) const { return save / (names[static_cast<std::size_t>(i)] + "x"); }

  // The names in the save folder, temporary ones included.
  std::set<std::string> saved_names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(save)) out.insert(utf8(entry.path().filename()));
    return out;
  }
  // The result names of the files before upto, without those skipped.
  std::set<std::string> results_of(int upto, const std::set<int>& skipped = {}) const {
    std::set<std::string> out;
    for (int i = 0; i < upto; ++i)
      if (!skipped.contains(i)) out.insert(utf8(result(i).filename()));
    return out;
  }

  // The status lines and progress of the window, which must follow the list.
  void expect_in_list_order(int upto) const {
    std::vector<std::string> statuses;
    for (const auto& line : script.log.lines_starting("status: ")) {
      if (result_count(line.substr(8)) < 0) statuses.push_back(line.substr(8));
    }
    ASSERT_EQ(statuses.size(), static_cast<std::size_t>(upto));
    for (int i = 0; i < upto; ++i) EXPECT_EQ(statuses[static_cast<std::size_t>(i)], utf8(source(i)));
    std::size_t last_done = 0;
    for (const auto& [done, total] : window.progress()) {
      if (total == 0) continue;
      EXPECT_EQ(total, names.size());
      EXPECT_GE(done, last_done);
      last_done = done;
    }
  }
};

TEST(ConversionPool, SeveralApplicationsConvertEveryFileEachOnItsOwnThread) {
  PoolFixture fx(35);
  fx.script.first_opens_wait_for = 4;
  run_conversion(fx.window, fx.request, {}, fx.environment());

  EXPECT_EQ(result_count(fx.window.status()), 35) << fx.window.status();
  for (int i = 0; i < 35; ++i) EXPECT_EQ(read_file(fx.result(i)), "from " + utf8(fx.source(i)));
  EXPECT_EQ(fx.saved_names(), fx.results_of(35, {}));
  fx.expect_in_list_order(35);
  EXPECT_TRUE(fx.window.messages().empty());
  // One application for every ten files, up to the limit: four, each converting files.
  EXPECT_EQ(fx.script.started.load(), 4);
  EXPECT_EQ(fx.script.instances_used.size(), 4u);
  EXPECT_EQ(fx.script.released.load(), fx.script.started.load());
  EXPECT_EQ(fx.script.wrong_thread.load(), 0);
}

TEST(ConversionPool, TheNumberOfApplicationsFollowsTheListAndTheLimit) {
  struct Case {
    int files;
    std::size_t limit;
    int applications;
  };
  for (const Case c :
       {Case{10, 4, 1}, Case{11, 4, 2}, Case{25, 4, 3}, Case{60, 4, 4}, Case{60, 2, 2}, Case{60, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.files) + " files, limit " + std::to_string(c.limit));
    PoolFixture fx(c.files);
    fx.script.first_opens_wait_for = c.applications;
    run_conversion(fx.window, fx.request, {}, fx.environment(c.limit));
    EXPECT_EQ(result_count(fx.window.status()), c.files);
    EXPECT_EQ(fx.script.started.load(), c.applications);
  }
}

// A big workbook handed out late would keep one instance busy long after the others have
// finished: the largest file goes first, to whichever instance takes a file first, while
// the user still sees every file settled in list order.
TEST(ConversionPool, TheLargestFileIsHandedOutFirstAndSettledInItsTurn) {
  PoolFixture fx(13);
  fx.set_size(12, 64 * 1024);
  fx.set_size(5, 16 * 1024);
  run_conversion(fx.window, fx.request, {}, fx.environment(2));

  EXPECT_EQ(result_count(fx.window.status()), 13) << fx.window.status();
  EXPECT_EQ(fx.saved_names(), fx.results_of(13));
  fx.expect_in_list_order(13);
  std::set<std::string> firsts;
  for (const auto& [id, name] : fx.script.first_open) firsts.insert(name);
  EXPECT_THAT(firsts, Contains(fx.names[12]));
  EXPECT_EQ(read_file(fx.result(12)), "from " + utf8(fx.source(12)));
}

// An instance that fails on a file is replaced while the files left repay a fresh start;
// near the end of the list the others finish them sooner, and it is not. The files are
// handed out in list order here (each is smaller than the one before).
TEST(ConversionPool, ALostInstanceIsReplacedOnlyWhileTheFilesLeftRepayAStart) {
  struct Case {
    const char* name;
    int crash;  // the file whose open makes its instance fail
    int started;
  };
  for (const Case c : {Case{"lost on the first file", 0, 4}, Case{"lost with five files left", 24, 3}}) {
    SCOPED_TRACE(c.name);
    PoolFixture fx(30);
    for (int i = 0; i < 30; ++i) fx.set_size(i, static_cast<std::size_t>(2000 - 10 * i));
    fx.script.crash_open = fx.names[static_cast<std::size_t>(c.crash)];
    // The other instances hold their first file until every instance expected has started:
    // when the first file fails, the files left are all but the three taken.
    fx.script.first_opens_wait_for = c.started;
    fx.window.answer({true});
    run_conversion(fx.window, fx.request, {}, fx.environment(3));

    ASSERT_EQ(fx.window.messages().size(), 1u);
    EXPECT_EQ(fx.window.messages()[0].text, skip_question(utf8(fx.source(c.crash)), kReasonApplication));
    EXPECT_EQ(result_count(fx.window.status()), 29) << fx.window.status();
    EXPECT_EQ(fx.saved_names(), fx.results_of(30, {c.crash}));
    fx.expect_in_list_order(30);
    EXPECT_EQ(fx.script.started.load(), c.started);
    EXPECT_EQ(fx.script.released.load(), fx.script.started.load());
  }
}

// Every instance gone for want of a fresh start while files earlier in the list are still
// untaken (the large ones went first): the job is told so at the first of them and shows
// the missing application message, rather than waiting for ever.
TEST(ConversionPool, WhenNoInstanceIsLeftTheUntakenFilesGetTheMissingApplicationMessage) {
  PoolFixture fx(30);
  for (int i = 0; i < 30; ++i) fx.set_size(i, static_cast<std::size_t>(1000 + 10 * i));
  fx.script.good_starts = 1;
  fx.script.crash_open = fx.names[20];
  jobs::JobRunner runner(fx.window);
  auto claim = runner.claim();
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(runner.start(std::move(*claim), [&fx, env = fx.environment(2)](std::stop_token stop) {
    run_conversion(fx.window, fx.request, std::move(stop), env);
  }));
  const bool ended = eventually([&] { return !runner.busy(); }, 20s);
  runner.stop_and_join();
  ASSERT_TRUE(ended) << "the job still waits";

  const auto boxes = fx.window.messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "需要电子表格软件");
  EXPECT_EQ(fx.window.status(), utf8(fx.source(0)));
  EXPECT_TRUE(fx.saved_names().empty());
  EXPECT_EQ(fx.script.released.load(), 1);
}

// Questions about failed files, answered: each is asked in its turn, after every earlier
// file is settled; "No" keeps nothing after the file asked about.
TEST(ConversionPool, QuestionsComeInListOrderAndNoKeepsNothingAfterIt) {
  struct Case {
    const char* name;
    std::set<int> bad;
    std::initializer_list<bool> answers;
    int ends_at;  // the file whose "No" ends the job; -1 when every answer is "Yes"
  };
  const Case cases[] = {
      {"two skipped", {3, 17}, {true, true}, -1},
      {"No to the first", {7}, {false}, 7},
      {"Yes then No", {2, 20}, {true, false}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolFixture fx(30, c.bad);
    fx.window.answer(c.answers);
    run_conversion(fx.window, fx.request, {}, fx.environment());

    const auto boxes = fx.window.messages();
    ASSERT_EQ(boxes.size(), c.answers.size());
    for (int i : c.bad) {
      SCOPED_TRACE(i);
      // The question names the file and why it was not converted.
      const std::string box = "box: Err Message: | " + skip_question(utf8(fx.source(i)), kReasonOpen);
      // The question for file i comes after its status and after every earlier file's
      // progress, and before any later file's status.
      const std::size_t box_at = fx.script.log.position(box);
      ASSERT_LT(box_at, fx.script.log.lines().size());
      EXPECT_LT(fx.script.log.position("status: " + utf8(fx.source(i))), box_at);
      EXPECT_LT(fx.script.log.position("progress: " + std::to_string(i) + "/30"), box_at);
      if (i + 1 < 30) {
        EXPECT_GT(fx.script.log.position("status: " + utf8(fx.source(i + 1))), box_at);
      }
    }
    if (c.ends_at < 0) {
      EXPECT_EQ(result_count(fx.window.status()), 30 - static_cast<int>(c.bad.size()));
      EXPECT_EQ(fx.saved_names(), fx.results_of(30, c.bad));
      fx.expect_in_list_order(30);
    } else {
      // Whatever the other applications had converted beyond it is gone, and so are
      // their temporary results.
      EXPECT_EQ(fx.window.status(), utf8(fx.source(c.ends_at)));
      EXPECT_EQ(fx.saved_names(), fx.results_of(c.ends_at, c.bad));
      fx.expect_in_list_order(c.ends_at + 1);
    }
    EXPECT_EQ(fx.script.released.load(), fx.script.started.load());
    EXPECT_EQ(fx.script.wrong_thread.load(), 0);
  }
}

TEST(ConversionPool, AFileThatTakesTooLongInOneApplicationIsAskedAboutInItsTurn) {
  PoolFixture fx(30);
  fx.script.hold_open = fx.names[12];
  fx.window.answer({true});
  ConversionEnvironment env = fx.environment();
  env.file_time_limit = 300ms;
  run_conversion(fx.window, fx.request, {}, env);

  const auto boxes = fx.window.messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, MessageBox::YesNo);
  EXPECT_EQ(boxes[0].text, skip_question(utf8(fx.source(12)), timed_out_reason(300ms)));
  EXPECT_LT(fx.script.log.position("progress: 12/30"), fx.script.log.position("box: Err Message: | " + boxes[0].text));
  EXPECT_EQ(result_count(fx.window.status()), 29) << fx.window.status();
  EXPECT_EQ(fx.saved_names(), fx.results_of(30, {12}));
  fx.expect_in_list_order(30);
  // The application that held the file was ended at the limit and a fresh one took its
  // place; the others went on.
  EXPECT_GE(fx.script.interrupts.load(), 1);
  EXPECT_GE(fx.script.started.load(), 2);
  EXPECT_EQ(fx.script.released.load(), fx.script.started.load());
  EXPECT_EQ(fx.script.wrong_thread.load(), 0);
}

TEST(ConversionPool, AStopWhileApplicationsWorkEndsTheJobQuietlyAndLeavesNoTemporaryFile) {
  PoolFixture fx(30);
  fx.script.hold_open = fx.names[5];
  jobs::JobRunner runner(fx.window);
  auto claim = runner.claim();
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(runner.start(std::move(*claim), [&fx, env = fx.environment()](std::stop_token stop) {
    run_conversion(fx.window, fx.request, std::move(stop), env);
  }));
  // The job waits for file 5, which one application holds.
  ASSERT_TRUE(eventually([&] { return fx.script.log.count("open " + utf8(fx.source(5))) == 1; }));
  ASSERT_TRUE(eventually([&] { return fx.script.log.count("status: " + utf8(fx.source(5))) == 1; }));
  const auto asked = std::chrono::steady_clock::now();
  runner.stop_and_join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);

  EXPECT_TRUE(fx.window.messages().empty());
  EXPECT_EQ(fx.window.status(), utf8(fx.source(5)));
  EXPECT_EQ(fx.saved_names(), fx.results_of(5, {}));
  EXPECT_EQ(fx.script.released.load(), fx.script.started.load());
  EXPECT_EQ(fx.script.wrong_thread.load(), 0);
  EXPECT_EQ(fx.script.log.lines().back(), "progress: 0/0");
  EXPECT_FALSE(runner.busy());
}

// A system out of threads: the files of the threads it would not start go to those it
// did, or with none to the job's own thread, and the user sees the same as ever.
TEST(ConversionPool, AThreadThatCannotStartLeavesItsFilesToTheOthersOrToTheJobThread) {
  for (const int good_threads : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(good_threads) + " threads start");
    PoolFixture fx(30, {4});
    fx.window.answer({true});
    ConversionEnvironment env = fx.environment(3);
    std::atomic<int> attempts{0};
    env.start_thread = [&attempts, good_threads](std::function<void()> body) {
      if (attempts.fetch_add(1) >= good_threads)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    run_conversion(fx.window, fx.request, {}, env);

    // After the first refusal no more are tried.
    EXPECT_EQ(attempts.load(), std::min(good_threads + 1, 3));
    ASSERT_EQ(fx.window.messages().size(), 1u);
    EXPECT_EQ(fx.window.messages()[0].text, skip_question(utf8(fx.source(4)), kReasonOpen));
    EXPECT_EQ(result_count(fx.window.status()), 29) << fx.window.status();
    for (int i = 0; i < 30; ++i) {
      if (i == 4) continue;
      EXPECT_EQ(read_file(fx.result(i)), "from " + utf8(fx.source(i)));
    }
    EXPECT_EQ(fx.saved_names(), fx.results_of(30, {4}));
    fx.expect_in_list_order(30);
    // One application for each thread that started, or the job thread's one.
    EXPECT_EQ(fx.script.started.load(), std::max(good_threads, 1));
    EXPECT_EQ(fx.script.released.load(), fx.script.started.load());
    EXPECT_EQ(fx.script.wrong_thread.load(), 0);
  }
}

TEST(ConversionPool, NoApplicationShowsTheMissingApplicationMessageOnce) {
  PoolFixture fx(30);
  ConversionEnvironment env = fx.environment();
  env.start_application = [&fx]() -> std::unique_ptr<office::Application> {
    ++fx.script.started;
    return nullptr;
  };
  run_conversion(fx.window, fx.request, {}, env);
  const auto boxes = fx.window.messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "需要电子表格软件");
  EXPECT_TRUE(fx.saved_names().empty());
  EXPECT_EQ(fx.script.log.lines_starting("status: ").size(), 0u);
}

}  // namespace
}  // namespace tabulor::convert
