// What a LibreOffice instance leaves behind, for the tests that start the real one: its
// processes (found by the profile folder on their command line) and its profile folders.
// Linux only: the processes are read from /proc.
#pragma once

#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/temp_folder.h"

namespace tabulor::testing {

// The processes whose command line mentions text (an instance's profile folder). A
// process that has ended but is not yet reaped has no command line, so it is not listed.
inline std::vector<pid_t> processes_mentioning(const std::string& text) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while its command line is read: it then mentions nothing.
    std::string command_line;
    try {
      command_line = read_file(it->path() / "cmdline");
    } catch (const std::exception&) {
      continue;
    }
    if (command_line.find(text) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// The profile folders of LibreOffice instances made in folder.
inline std::vector<std::filesystem::path> libreoffice_profiles_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (platform::path_to_utf8(e.path().filename()).starts_with("tabulor-libreoffice-")) out.push_back(e.path());
  return out;
}

}  // namespace tabulor::testing
