// Starting the new instance: arguments arrive unchanged, and a failed start keeps this one.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/paths.h"
#include "support.h"
#include "support/eventually.h"
#include "update/restart.h"

namespace tabulor::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// /bin/sh as the new instance, and a file without its execute bit: POSIX only.
#ifndef _WIN32
TEST(Restart, TheNewInstanceGetsTheSameArguments) {
  test::TempFolder dir;
  const fs::path out = dir / "args.txt";
  int destroyed = 0;
  const std::vector<std::string> arguments = {
      "sh",
      "-c",
      "printf '<%s>' \"$0\" \"$@\" > '" + tabulor::platform::path_to_utf8(out) + "'",
      "/程序/Tabulor",
      "a b",
      "",
      "$HOME",
      "'\""};
  ASSERT_TRUE(restart_program("/bin/sh", arguments, [&] { ++destroyed; }));
  EXPECT_EQ(destroyed, 1);
  // The new instance writes the file once it runs.
  const std::string expected = "</程序/Tabulor><a b><><$HOME><'\">";
  EXPECT_TRUE(tabulor::testing::eventually([&] { return test::read_file(out) == expected; }, 10s))
      << test::read_file(out);
}

TEST(Restart, AProgramThatCannotStartLeavesTheWindowAlone) {
  test::TempFolder dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  fs::permissions(dir / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  int destroyed = 0;
  for (const fs::path& exe : {dir / "missing", dir / "not-executable", dir.path()}) {
    EXPECT_FALSE(restart_program(exe, {tabulor::platform::path_to_utf8(exe)}, [&] { ++destroyed; })) << exe;
  }
  EXPECT_EQ(destroyed, 0);
}

#endif

TEST(Restart, WindowsCommandLineQuoting) {
  struct Case {
    std::string argument, quoted;
  } cases[] = {
      {"Tabulor.exe", "Tabulor.exe"},
      {"", "\"\""},
      {"C:\\Program Files\\Tabulor\\Tabulor.exe", "\"C:\\Program Files\\Tabulor\\Tabulor.exe\""},
      {"C:\\dir\\", "C:\\dir\\"},              // no quotes needed, backslashes stay single
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // a backslash before the closing quote doubles
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},  // backslash then quote: 2n+1 backslashes
      {"tab\there", "\"tab\there\""},
      {"中文 参数", "\"中文 参数\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

}  // namespace
}  // namespace tabulor::update
