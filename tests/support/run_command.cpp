#include "support/run_command.h"

#include <array>
#include <cstdio>

#include "platform/paths.h"

#ifdef _WIN32
#include "windows/host_command.h"
#else
#include <sys/wait.h>
#endif

namespace tabulor::testing {

CommandResult run_command(const std::string& command, Stderr stderr_goes) {
  const std::string line = stderr_goes == Stderr::Captured ? "{ " + command + "; } 2>&1" : command;
  CommandResult result;
#ifdef _WIN32
  result.exit_code = run_host_command(line, result.output);
#else
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  result.exit_code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return result;
}

std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string shell_quote(const std::filesystem::path& path) {
  std::string text = platform::path_to_utf8(path);
#ifdef _WIN32
  // A path without a drive ("/home/me/shared\\corpus", a host folder as Wine sees it) is the
  // host's already: only its separators change. One with a drive is left to the host
  // bridge, which maps the drive to its host folder.
  if (!(text.size() >= 2 && text[1] == ':')) {
    for (char& c : text)
      if (c == '\\') c = '/';
  }
#endif
  return shell_quote(std::string_view(text));
}

}  // namespace tabulor::testing
