// The job seam as a recording fake: every call a job makes is kept in order, questions
// are answered from a script, and the window can be made to have gone. Thread-safe, so a
// job on another thread and the test may use it at once.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs/job_window.h"

namespace tabulor::testing {

struct ShownMessage {
  jobs::MessageBox kind = jobs::MessageBox::Info;
  std::string title;
  std::string text;
  bool busy = false;  // what `busy` said while the box was up
  friend bool operator==(const ShownMessage&, const ShownMessage&) = default;
};

class RecordingWindow : public jobs::JobWindow {
 public:
  // Every call as a line, in order: "status: TEXT", "progress: DONE/TOTAL",
  // "box: TITLE | TEXT" (questions too), "notice: TEXT".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<ShownMessage> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // The notes set after a status text, in order (not among calls(): few tests care).
  std::vector<std::string> status_notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  // The status line now: the last text set, "" before any.
  std::string status() const {
    std::lock_guard lock(mutex_);
    return statuses_.empty() ? std::string() : statuses_.back();
  }
  std::vector<std::pair<std::size_t, std::size_t>> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<std::string> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }

  // The answers to the questions, in order. A question with none left fails the job with
  // std::logic_error, unless `default_answer` is set.
  void answer(std::initializer_list<bool> answers) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), answers);
  }
  void set_default_answer(bool answer) {
    std::lock_guard lock(mutex_);
    default_answer_ = answer;
    has_default_answer_ = true;
  }
  // From now on every call throws jobs::WindowGone, as after the window was destroyed.
  void set_gone(bool gone = true) {
    std::lock_guard lock(mutex_);
    gone_ = gone;
  }
  // Asked while each box is shown; its answer is kept with the box.
  void set_busy_probe(std::function<bool()> probe) {
    std::lock_guard lock(mutex_);
    busy_probe_ = std::move(probe);
  }
  // Called (outside the lock) after every call is recorded: lets a test act at one point
  // of a job, or log into a shared record.
  void set_on_call(std::function<void(const std::string& line)> on_call) {
    std::lock_guard lock(mutex_);
    on_call_ = std::move(on_call);
  }

  void set_status(std::string_view text) override {
    record("status: " + std::string(text), [&] { statuses_.emplace_back(text); });
  }
  void set_status_note(std::string_view note, std::string_view aside) override {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::string(note) + std::string(aside));
  }
  void set_progress(std::size_t done, std::size_t total) override {
    record("progress: " + std::to_string(done) + "/" + std::to_string(total),
           [&] { progress_.emplace_back(done, total); });
  }
  bool show_message(jobs::MessageBox kind, std::string_view title, std::string_view text) override {
    bool answer = true;
    record("box: " + std::string(title) + " | " + std::string(text), [&] {
      messages_.push_back({kind, std::string(title), std::string(text), busy_probe_ ? busy_probe_() : false});
      if (kind != jobs::MessageBox::YesNo && kind != jobs::MessageBox::OkCancel) return;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      } else if (has_default_answer_) {
        answer = default_answer_;
      } else {
        throw std::logic_error("unexpected question: " + std::string(text));
      }
    });
    return answer;
  }
  using jobs::JobWindow::show_message;
  void show_update_notice(std::string_view text) override {
    record("notice: " + std::string(text), [&] { notices_.emplace_back(text); });
  }

 private:
  template <typename Keep>
  void record(std::string line, Keep&& keep) {
    std::function<void(const std::string&)> on_call;
    {
      std::lock_guard lock(mutex_);
      if (gone_) throw jobs::WindowGone();
      calls_.push_back(line);
      keep();
      on_call = on_call_;
    }
    if (on_call) on_call(line);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<ShownMessage> messages_;
  std::vector<std::string> statuses_;
  std::vector<std::string> notes_;
  std::vector<std::pair<std::size_t, std::size_t>> progress_;
  std::vector<std::string> notices_;
  std::deque<bool> answers_;
  bool default_answer_ = false;
  bool has_default_answer_ = false;
  bool gone_ = false;
  std::function<bool()> busy_probe_;
  std::function<void(const std::string&)> on_call_;
};

}  // namespace tabulor::testing
