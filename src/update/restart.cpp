#include "update/restart.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
extern char** environ;
#endif

#include "platform/paths.h"

namespace tabulor::update {

std::string quote_windows_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');  // the backslashes before a quote, doubled, then \"
      out += '"';
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      out += c;
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, '\\');  // before the closing quote they must be doubled
  out += '"';
  return out;
}

#ifdef _WIN32

bool start_new_instance(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::string command_line;
  for (const std::string& argument : arguments) {
    if (!command_line.empty()) command_line += ' ';
    command_line += quote_windows_argument(argument);
  }
  std::wstring wide = platform::path_from_utf8(command_line).native();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(executable.c_str(), wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

#else

bool start_new_instance(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = arguments;
  if (words.empty()) words.push_back(platform::path_to_utf8(executable));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The new instance starts with no signal blocked, whatever this thread blocks.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec as its result, so 0 means the new program runs.
  const int rc = posix_spawn(&pid, executable.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return rc == 0;
}

#endif

bool restart_program(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const std::function<void()>& destroy_window) {
  if (!start_new_instance(executable, arguments)) return false;
  destroy_window();
  return true;
}

}  // namespace tabulor::update
