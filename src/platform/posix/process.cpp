// Starting a program by posix_spawn; whether a process runs by kill(pid, 0) and /proc.
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/paths.h"

extern char** environ;

namespace tabulor::platform {

bool start_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = arguments;
  if (words.empty()) words.push_back(path_to_utf8(executable));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The new process starts with no signal blocked, whatever this thread blocks.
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

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

bool process_running(unsigned long id) {
  const auto pid = static_cast<pid_t>(id);
  if (pid <= 0 || static_cast<unsigned long>(pid) != id) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(id) + "/stat").c_str(), "r");
  if (stat == nullptr) return true;  // no /proc: the signal test is all there is
  // "pid (name) S ...": the state follows the last ')'.
  std::string text(512, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), stat));
  std::fclose(stat);
  const std::size_t close = text.rfind(')');
  const char state = close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
  return state != 'Z' && state != 'X';
}

}  // namespace tabulor::platform
