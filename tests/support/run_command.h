// Running a shell command from a test: its exit status and what it printed. Under Wine the
// command runs on the Linux host (where openpyxl and the other tools are), through the
// host bridge of the Windows checks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tabulor::testing {

struct CommandResult {
  int exit_code = -1;  // -1 when the command could not be run or did not exit normally
  std::string output;  // standard output, and standard error when asked for
};

enum class Stderr { ToTestLog, Captured };

// Runs command with /bin/sh (on the host under Wine).
CommandResult run_command(const std::string& command, Stderr stderr_goes = Stderr::ToTestLog);

// One word quoted for the shell: in single quotes, a single quote inside as '\''.
std::string shell_quote(std::string_view word);
// A path as its UTF-8 text, quoted. On Windows a path without a drive names a host folder
// (the source tree and the shared corpus under Wine) and is given with '/' separators.
std::string shell_quote(const std::filesystem::path& path);

}  // namespace tabulor::testing
