// Helpers of the merge tests: a temporary folder of their own per test, workbooks made and
// read back by openpyxl through book_tool.py.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"

#ifdef _WIN32
#include "../windows/host_command.h"
#endif

namespace tabulor::merge::testing {

namespace fs = std::filesystem;

inline const std::string kBookTool = std::string(TABULOR_SOURCE_DIR) + "/tests/merge/book_tool.py";

// Runs a shell command, returns its standard output; fails the test on a non-zero exit.
inline std::string run_command(const std::string& command) {
  std::string out;
#ifdef _WIN32
  // Under Wine the command runs on the Linux host, where openpyxl is.
  const int host_status = tabulor::testing::run_host_command(command, out);
  EXPECT_EQ(host_status, 0) << command << "\n" << out;
#else
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << out;
#endif
  return out;
}

inline std::string quoted(const fs::path& path) { return "'" + platform::path_to_utf8(path) + "'"; }

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh folder under the system's temporary folder, named after the running test.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fs::temp_directory_path() / ("tabulor-merge-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the workbooks that description (book_tool.py's JSON) describes into folder.
inline void make_books(const fs::path& folder, const std::string& description) {
  const fs::path description_file = folder / ".books.json";
  fs::create_directories(folder);
  std::ofstream(description_file) << description;
  run_command("/usr/bin/python3 " + kBookTool + " make " + quoted(description_file) + " " + quoted(folder));
  fs::remove(description_file);
}

// Every sheet of a workbook as openpyxl reads it: "#sheet TITLE", then one JSON line a row.
inline std::vector<std::string> dump_book(const fs::path& book) {
  return lines_of(run_command("/usr/bin/python3 " + kBookTool + " dump " + quoted(book)));
}

}  // namespace tabulor::merge::testing
