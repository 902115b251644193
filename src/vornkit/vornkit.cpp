#include "vornkit/vornkit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/paths.h"

namespace tabulor::vornkit {

void create_thread(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

namespace {

using Clock = std::chrono::steady_clock;

// What the timer's thread needs; shared with it, so the timer object may go away while a
// call is under way.
struct TimerState {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;      // between Start and Stop
  bool thread_alive = false;  // the timer's thread has not ended yet
  std::thread::id thread_id;
  Clock::time_point next;
  Clock::duration period{};
  bool one_shot = false;
  std::function<void()> callback;
};

void timer_loop(std::shared_ptr<TimerState> state) {
  std::unique_lock lock(state->mutex);
  while (state->running) {
    if (state->changed.wait_until(lock, state->next, [&] { return !state->running; })) break;
    if (Clock::now() < state->next) continue;  // woken early: wait on
    if (state->one_shot) state->running = false;
    // The next call is planned one period after this one's planned time, so the timer
    // keeps its pace; a call that overruns its period moves the next one to a full period
    // after its own end, so missed calls are dropped instead of fired in a burst.
    const Clock::time_point planned = state->next;
    lock.unlock();
    state->callback();
    lock.lock();
    if (state->next != planned) continue;  // restarted from within the call: new schedule
    const Clock::time_point now = Clock::now();
    state->next = planned + state->period;
    if (state->next <= now) state->next = now + state->period;
  }
  state->thread_alive = false;
  state->changed.notify_all();
}

class ThreadTimer final : public Timer {
 public:
  ThreadTimer(Clock::duration period, bool one_shot, std::function<void()> callback)
      : state_(std::make_shared<TimerState>()) {
    state_->period = period;
    state_->one_shot = one_shot;
    state_->callback = std::move(callback);
  }
  ~ThreadTimer() override { Stop(); }

  void Start() override {
    std::lock_guard lock(state_->mutex);
    if (state_->running) return;
    state_->running = true;
    state_->next = Clock::now() + state_->period;
    if (state_->thread_alive) {
      // Restarted while the thread is still in a call (or about to see the Stop): it
      // carries on with the new schedule.
      state_->changed.notify_all();
      return;
    }
    state_->thread_alive = true;
    std::thread t(timer_loop, state_);
    state_->thread_id = t.get_id();
    t.detach();
  }

  void Stop() override {
    std::lock_guard lock(state_->mutex);
    state_->running = false;
    state_->changed.notify_all();
  }

  bool IsRunning() const override {
    std::lock_guard lock(state_->mutex);
    return state_->running;
  }

  void StopAndWait() override {
    std::unique_lock lock(state_->mutex);
    state_->running = false;
    state_->changed.notify_all();
    if (state_->thread_alive && state_->thread_id == std::this_thread::get_id()) return;
    state_->changed.wait(lock, [&] { return !state_->thread_alive; });
  }

 private:
  std::shared_ptr<TimerState> state_;
};

}  // namespace

std::unique_ptr<Timer> create_timer(double period_seconds, bool one_shot, std::function<void()> callback) {
  if (!(period_seconds > 0) || period_seconds > 1e6) throw std::invalid_argument("timer period must be positive");
  if (!callback) throw std::invalid_argument("timer callback is empty");
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_seconds));
  return std::make_unique<ThreadTimer>(period, one_shot, std::move(callback));
}

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has_wanted_extension(const std::string& name, const std::vector<std::string>& lowered_exts) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = lower_ascii(std::string_view(name).substr(dot + 1));
  return std::find(lowered_exts.begin(), lowered_exts.end(), ext) != lowered_exts.end();
}

bool natural_less(const std::string& a, const std::string& b) { return platform::compare_names_natural(a, b) < 0; }

void list_folder(const std::filesystem::path& dir, const std::string& prefix, const std::vector<std::string>& exts,
                 std::vector<std::string>& out) {
  namespace fs = std::filesystem;
  std::vector<std::string> files, folders;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw fs::filesystem_error("cannot list folder", dir, ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = platform::path_to_utf8(entry.path().filename());
    if (name.starts_with("~$")) continue;
    std::error_code type_ec;
    const bool is_link = entry.is_symlink(type_ec);
    if (entry.is_directory(type_ec)) {
      if (!is_link) folders.push_back(name);
    } else if (entry.is_regular_file(type_ec)) {
      if (has_wanted_extension(name, exts)) files.push_back(name);
    }
  }
  if (ec) throw fs::filesystem_error("cannot list folder", dir, ec);
  std::sort(files.begin(), files.end(), natural_less);
  std::sort(folders.begin(), folders.end(), natural_less);
  for (const std::string& f : files) out.push_back(platform::join_path_text(prefix, f));
  for (const std::string& d : folders)
    list_folder(dir / platform::path_from_utf8(d), platform::join_path_text(prefix, d), exts, out);
}

}  // namespace

std::vector<std::string> get_files_list(std::string_view folder, const std::vector<std::string>& exts) {
  std::vector<std::string> lowered;
  for (const std::string& e : exts) lowered.push_back(lower_ascii(e));
  std::vector<std::string> out;
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : platform::path_from_utf8(folder);
  list_folder(dir, std::string(folder), lowered, out);
  return out;
}

bool include_excel_illegal_character(std::string_view text) {
  return text.find_first_of(":\\/?*[]") != std::string_view::npos;
}

}  // namespace tabulor::vornkit
