// Helpers shared by the workbook tests: private temp folders and running Debian's Python.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/paths.h"

#ifdef _WIN32
#include "../windows/host_command.h"
#else
#include <sys/wait.h>
#endif

namespace tabulor::xlsx::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tabulor-xlsx-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / tabulor::platform::path_from_utf8(name); }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; returns its exit status and puts its standard output in out.
// Under Wine the command runs on the Linux host, where Python and LibreOffice are.
inline int run_command(const std::string& cmd, std::string& out) {
#ifdef _WIN32
  return tabulor::testing::run_host_command(cmd, out);
#else
  out.clear();
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
}

inline std::string quote(const std::filesystem::path& p) {
  std::string s = tabulor::platform::path_to_utf8(p), out = "'";
#ifdef _WIN32
  // A path without a drive ("/work/main\\tests", the host's own folders as Wine sees them)
  // is the host's already: only its separators change. One with a drive is left to the
  // host bridge, which maps the drive to its host folder.
  if (!(s.size() >= 2 && s[1] == ':'))
    for (char& c : s)
      if (c == '\\') c = '/';
#endif
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

}  // namespace tabulor::xlsx::testing
