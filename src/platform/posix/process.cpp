// Starting a program by posix_spawn, and the terminal test by isatty.
#include "platform/process.h"

#include <cstdio>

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

bool stderr_is_terminal() { return isatty(fileno(stderr)) != 0; }

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

}  // namespace tabulor::platform
