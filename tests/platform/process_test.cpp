// Starting another program: its arguments arrive unchanged whatever they hold, and a
// program that cannot start is reported, not half started.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/paths.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace tabulor::platform {
namespace {

namespace fs = std::filesystem;

using tabulor::testing::read_file;

TEST(StartProcess, TheArgumentsArriveUnchanged) {
  tabulor::testing::TempFolder folder;
  const fs::path out = folder.path() / path_from_utf8("参数 out.txt");
  // Spaces, quotes and backslashes in every combination the Windows command line has
  // rules for, an empty argument, Chinese, and what a shell would expand.
  const std::vector<std::string> arguments = {"args_probe",   path_to_utf8(out), "a b",      "",   "say \"hi\"",
                                              "C:\\my dir\\", "C:\\dir\\",       "a\\\\\"b", "\"", "tab\there",
                                              "中文 参数",    "$HOME",           "%PATH%",   "'*'"};
  ASSERT_TRUE(start_process(PLATFORM_ARGS_PROBE, arguments));
  // The probe writes its file in one go: once it has content, it has all of it.
  ASSERT_TRUE(testing::eventually([&] {
    std::error_code ec;
    return fs::file_size(out, ec) > 0 && !ec;
  }));
  EXPECT_EQ(read_file(out),
            "<a b><><say \"hi\"><C:\\my dir\\><C:\\dir\\><a\\\\\"b><\"><tab\there><中文 参数><$HOME><%PATH%><'*'>");
}

TEST(ProcessRunning, TellsThisProcessFromOneThatDoesNotExist) {
  EXPECT_TRUE(process_running(current_process_id()));
  // Beyond the highest id either system gives (Linux: at most 2^22; Windows: far lower).
  EXPECT_FALSE(process_running(2'000'000'000ul));
  EXPECT_FALSE(process_running(0));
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

}  // namespace
}  // namespace tabulor::platform
