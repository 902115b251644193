/*
 * Builds names that carry a process id and deletes files whose maker has ended or whose store
 * failed. SofficeProcess sweeps before it makes its own profile folder and builds its pipe name
 * from the same token, so names and sweep must keep one format. Removals that fail are not
 * reported.
 */
#include "office/libreoffice/leftovers.h"

#include <unistd.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/process.h"

namespace tabulor::office {

namespace fs = std::filesystem;

std::string unique_token() {
  std::random_device rd;
  const std::uint64_t bits = (std::uint64_t{rd()} << 32) ^ rd();
  return std::to_string(getpid()) + "_" + std::to_string(bits);
}

std::string pipe_socket_name(const std::string& pipe_name) {
  return "OSL_PIPE_" + std::to_string(getuid()) + "_" + pipe_name;
}

std::vector<fs::path> pipe_folders() {
  std::vector<fs::path> out = {"/tmp"};
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  // A failed comparison also returns false, so the folder is then listed, at worst twice.
  if (!ec && !fs::equivalent(temp, out[0], ec)) out.push_back(temp);
  return out;
}

void remove_what_ended_programs_left(const fs::path& profile_parent) {
  // For user 1000 this is "OSL_PIPE_1000_tabulor_"; the process id follows, up to the next '_'.
  const std::string pipe_prefix = pipe_socket_name("tabulor_");
  for (const fs::path& folder : pipe_folders()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const unsigned long owner = platform::owner_in_name(entry.path().filename().string(), pipe_prefix, '_');
      std::error_code type_ec;
      // An id since reused by another process counts as running, so its socket stays for a later
      // sweep.
      if (owner != 0 && !platform::process_running(owner) && entry.is_socket(type_ec))
        fs::remove(entry.path(), type_ec);
    }
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(profile_parent, ec)) {
    const unsigned long owner = platform::owner_in_name(entry.path().filename().string(), kProfilePrefix, '-');
    std::error_code type_ec;
    // is_directory() follows links, so links need their own test.
    if (owner != 0 && !platform::process_running(owner) && entry.is_directory(type_ec) && !entry.is_symlink(type_ec))
      fs::remove_all(entry.path(), type_ec);
  }
}

void remove_store_leftovers(const fs::path& stored, fs::file_time_type since) {
  std::error_code ec;
  // For "a.xlsx" this is ".~lock.a.xlsx#".
  fs::remove(stored.parent_path() / (".~lock." + stored.filename().string() + "#"), ec);
  for (const auto& entry : fs::directory_iterator(stored.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("lu") || !name.ends_with(".tmp")) continue;
    std::error_code file_ec;
    // A file whose time cannot be read is kept.
    if (entry.is_regular_file(file_ec) && entry.last_write_time(file_ec) >= since && !file_ec)
      fs::remove(entry.path(), file_ec);
  }
}

}  // namespace tabulor::office
