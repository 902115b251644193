#include "convert/leftovers.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace tabulor::convert {

namespace fs = std::filesystem;

namespace {

// LibreOffice's temporary file of a store, "lu<letters and digits>.tmp".
bool is_libreoffice_temporary(std::string_view name) {
  if (name.size() <= 6 || !name.starts_with("lu") || !name.ends_with(".tmp")) return false;
  for (const char c : name.substr(2, name.size() - 6))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace

void remove_leftovers_of_killed_runs(const fs::path& folder) {
  using clock = std::chrono::system_clock;
  constexpr auto kSameStore = std::chrono::seconds(5);
  std::vector<clock::time_point> killed_stores;
  std::vector<fs::path> store_temporaries;
  std::error_code ec;
  for (const platform::FolderEntry& entry : platform::list_folder(folder, ec)) {
    const fs::path path = folder / entry.name;
    std::string name;
    try {
      name = platform::path_to_utf8(entry.name);
    } catch (const std::exception&) {
      continue;  // a name that is not Unicode is none of ours
    }
    std::error_code file_ec;
    if (is_libreoffice_temporary(name)) {
      store_temporaries.push_back(path);
    } else if (const unsigned long owner = platform::owner_in_name(name, kTemporaryPrefix, '_'); owner != 0) {
      platform::remove_if_abandoned(path, owner);
    } else if (const unsigned long lock_owner = platform::owner_in_name(name, kLockOfTemporaryPrefix, '_');
               lock_owner != 0 && name.ends_with("#")) {
      const clock::time_point made = platform::last_write_time(path, file_ec);
      if (platform::remove_if_abandoned(path, lock_owner) && !file_ec) killed_stores.push_back(made);
    }
  }
  for (const fs::path& temporary : store_temporaries) {
    std::error_code file_ec;
    const fs::file_status st = platform::symlink_status(temporary, file_ec);
    if (!fs::is_regular_file(st) || platform::file_size(temporary, file_ec) != 0 || file_ec) continue;
    const clock::time_point made = platform::last_write_time(temporary, file_ec);
    if (file_ec) continue;
    const bool of_a_killed_store = std::any_of(killed_stores.begin(), killed_stores.end(), [&](clock::time_point t) {
      return made > t - kSameStore && made < t + kSameStore;
    });
    if (of_a_killed_store) platform::remove(temporary, file_ec);
  }
}

}  // namespace tabulor::convert
