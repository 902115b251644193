// Starting another program: its arguments arrive unchanged whatever they hold, and a
// program that cannot start is reported, not half started.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/paths.h"
#include "support/temp_folder.h"
#include "support/eventually.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace tabulor::platform {
namespace {

namespace fs = std::filesystem;

using tabulor::testing::read_file;

TEST(StartProcess, TheArgumentsArriveUnchanged) {
  tabulor::testing::TempFolder folder;
  const fs::path out = folder.path() / path_from_utf8("参数 out.txt");
  // Spaces, quotes and backslashes in every combination the Windows command line has
  // rules for, an empty argument, Chinese, and what a shell would expand.
  const std::vector<std::string> arguments = {
      "args_probe", path_to_utf8(out), "a b", "", "say \"hi\"", "C:\\my dir\\", "C:\\dir\\", "a\\\\\"b",
      "\"", "tab\there", "中文 参数", "$HOME", "%PATH%", "'*'"};
  ASSERT_TRUE(start_process(PLATFORM_ARGS_PROBE, arguments));
  // The probe writes its file in one go: once it has content, it has all of it.
  ASSERT_TRUE(testing::eventually([&] {
    std::error_code ec;
    return fs::file_size(out, ec) > 0 && !ec;
  }));
  EXPECT_EQ(read_file(out),
            "<a b><><say \"hi\"><C:\\my dir\\><C:\\dir\\><a\\\\\"b><\"><tab\there><中文 参数><$HOME><%PATH%><'*'>");
}

TEST(StartProcess, AProgramThatCannotStartIsReported) {
  tabulor::testing::TempFolder folder;
  std::vector<fs::path> cannot_start = {folder.path() / "missing", folder.path()};
#ifndef _WIN32
  const fs::path not_executable = folder.path() / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  cannot_start.push_back(not_executable);
#endif
  for (const fs::path& executable : cannot_start) {
    EXPECT_FALSE(start_process(executable, {path_to_utf8(executable)})) << executable;
    EXPECT_FALSE(start_process(executable, {})) << executable;
  }
}

#ifndef _WIN32
TEST(StderrIsTerminal, TellsATerminalFromAFile) {
  tabulor::testing::TempFolder folder;
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  std::fflush(stderr);

  const int file = open((folder.path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  const bool file_is_terminal = stderr_is_terminal();

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  bool pty_is_terminal = false;
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (terminal >= 0) {
      dup2(terminal, STDERR_FILENO);
      pty_is_terminal = stderr_is_terminal();
      close(terminal);
    }
  }

  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  if (master >= 0) close(master);
  EXPECT_FALSE(file_is_terminal);
  EXPECT_TRUE(pty_is_terminal);
}
#endif

}  // namespace
}  // namespace tabulor::platform
