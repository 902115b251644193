// Shared pieces of the conversion tests: a recording window, temporary folders, running
// a command, reading a file.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jobs/jobs.h"
#include "support/eventually.h"
#include "jobs/window_access.h"
#include "platform/paths.h"

namespace tabulor::testing {

namespace fs = std::filesystem;

// One event of the window, or of a fake application, in the order they happened.
using EventLog = std::vector<std::string>;

// The window as the job sees it. Every call is logged ("status: ...", "box: title | text",
// "progress: 1/3"); questions take their answers from `answers` (Yes when it runs dry).
class RecordingWindow : public jobs::WindowAccess {
 public:
  explicit RecordingWindow(std::string src = {}, std::string save = {}) {
    vars["sVarLblSrcFolder"] = std::move(src);
    vars["sVarLblSaveFolder"] = std::move(save);
  }

  std::string get_var(std::string_view name) override {
    std::lock_guard lock(mutex);
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  }
  bool get_bool_var(std::string_view name) override { return get_var(name) == "1"; }
  void set_var(std::string_view name, std::string_view value) override {
    std::lock_guard lock(mutex);
    vars[std::string(name)] = std::string(value);
    if (name == "sVarLblShowFilePath") log("status: " + std::string(value));
  }
  std::string widget_text(std::string_view) override { return {}; }
  void set_widget_option(std::string_view, std::string_view, std::string_view) override {}

  bool show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) override {
    bool answer = true;
    {
      std::lock_guard lock(mutex);
      log("box: " + std::string(title) + " | " + std::string(message));
      boxes.push_back({kind, std::string(title), std::string(message), jobs::g_working.load()});
      if (kind == jobs::MessageBox::YesNo && !answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
    }
    return answer;
  }
  void set_progress(std::size_t done, std::size_t total) override {
    std::lock_guard lock(mutex);
    log("progress: " + std::to_string(done) + "/" + std::to_string(total));
  }

  struct Box {
    jobs::MessageBox kind;
    std::string title;
    std::string text;
    int flag_while_shown;
  };

  std::string status() { return get_var("sVarLblShowFilePath"); }

  std::vector<Box> boxes_shown() {
    std::lock_guard lock(mutex);
    return boxes;
  }

  // The shared log: a fake application may write into it too.
  EventLog* events = &own_events;
  std::deque<bool> answers;
  std::map<std::string, std::string> vars;
  std::recursive_mutex mutex;

 private:
  void log(std::string line) { events->push_back(std::move(line)); }
  EventLog own_events;
  std::vector<Box> boxes;
};

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (;;) {
      path_ = fs::temp_directory_path() / ("tabulor-conv-" + std::to_string(rd()) + std::to_string(rd()));
      if (fs::create_directory(path_)) break;  // false: the name was taken, try another
    }
    fs::permissions(path_, fs::perms::owner_all);
  }
  ~TempDir() {
    std::error_code ec;
    // Folders made read-only by a test must be writable again to be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return tabulor::platform::path_to_utf8(path_); }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifndef _WIN32
struct CommandResult {
  int exit_code = -1;
  std::string out;  // stdout and stderr together
};

// Runs a shell command line and collects what it prints.
inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.out.append(buf.data(), n);
  int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Quotes one word for the shell.
inline std::string sh_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

#endif


}  // namespace tabulor::testing
