// Starting a program by CreateProcessW, and the console test by _isatty.
#include "platform/process.h"

#include <cstdio>

#include <io.h>
#include <windows.h>

#include "platform/paths.h"

namespace tabulor::platform {

bool start_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::string command_line;
  if (arguments.empty()) command_line = quote_windows_argument(path_to_utf8(executable));
  for (const std::string& argument : arguments) {
    if (!command_line.empty()) command_line += ' ';
    command_line += quote_windows_argument(argument);
  }
  std::wstring wide = path_from_utf8(command_line).native();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(system_path(executable).c_str(), wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

unsigned long current_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

}  // namespace tabulor::platform
