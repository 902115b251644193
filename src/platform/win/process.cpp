// Starting a program by CreateProcessW; whether a process runs by OpenProcess.
#include "platform/process.h"

#include <windows.h>

#include "platform/paths.h"

namespace tabulor::platform {

// A non-empty list must begin with the program's own name, since the executable's path joins the
// command line only when the list is empty.
bool start_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::string command_line;
  if (arguments.empty()) command_line = quote_windows_argument(path_to_utf8(executable));
  for (const std::string& argument : arguments) {
    if (!command_line.empty()) command_line += ' ';
    command_line += quote_windows_argument(argument);
  }
  // CreateProcessW may write into the command line it is given, so it gets a mutable buffer.
  std::wstring wide = path_from_utf8(command_line).native();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(system_path(executable).c_str(), wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  // Closing both handles leaves the new process running; keeping them would leak them.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

unsigned long current_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

bool process_running(unsigned long id) {
  if (id == 0) return false;
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  // A process of another user that may not be opened still runs.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  // An exited process can still be opened while someone holds a handle to it, so a zero wait asks
  // whether it has ended: WAIT_TIMEOUT means not yet.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace tabulor::platform
