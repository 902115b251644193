// Pieces shared by the conversion tests: one log that the window and a stand-in
// application write into from any thread, and the result line's count.
#pragma once

#include <algorithm>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/recording_window.h"

namespace tabulor::testing {

// The events of a job, in the order they happened: the window's calls ("status: ...",
// "box: TITLE | TEXT", "progress: 1/3") and those of a stand-in application ("open ...").
class EventLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Makes window write every call it records into this log too.
  void follow(RecordingWindow& window) {
    window.set_on_call([this](const std::string& line) { add(line); });
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines())
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }
  int count(std::string_view line) const {
    const auto all = lines();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
  }
  // Where line first occurs; lines().size() when it does not.
  std::size_t position(std::string_view line) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::find(all.begin(), all.end(), line) - all.begin());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The number of files in the result line "成功转换N个文件，耗时S秒!", or -1 when status is not one.
inline int result_count(const std::string& status) {
  static const std::regex pattern(R"(成功转换(\d+)个文件，耗时\d+\.\d\d?秒!)");
  std::smatch m;
  return std::regex_match(status, m, pattern) ? std::stoi(m[1]) : -1;
}

}  // namespace tabulor::testing
