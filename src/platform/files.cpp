/*
 * Names temporary files after the process that makes them, so that a later run can find and remove
 * those whose maker has gone. The suffix written here is read back by the owner parser, and the
 * cleanup of a target's folder relies on the two agreeing on digits followed by a hyphen.
 * Separately, system error codes are reduced to a few file faults.
 */
#include "platform/files.h"

#include <chrono>

#include "platform/native.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tabulor::platform {

namespace fs = std::filesystem;

std::string atomic_temporary_suffix(unsigned number) {
  return ".tmp" + std::to_string(current_process_id()) + "-" + std::to_string(number);
}

int remove_abandoned_atomic_temporaries(const fs::path& target) {
  const std::string prefix = path_to_utf8(target.filename()) + ".tmp";
  std::error_code ec;
  const std::vector<FolderEntry> entries = list_folder(target.parent_path().empty() ? "." : target.parent_path(), ec);
  int removed = 0;
  for (const FolderEntry& entry : entries) {
    if (entry.kind != EntryKind::File) continue;
    const std::string name = path_to_utf8(entry.name);
    // A bare ".tmp" with nothing after it carries neither owner nor number, so it is kept.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const fs::path path = target.parent_path() / entry.name;
    if (const unsigned long owner = owner_in_name(name, prefix, '-'); owner != 0) {
      removed += remove_if_abandoned(path, owner) ? 1 : 0;
      continue;
    }
    // The earlier form: ".tmp" and digits only.
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    // Digits alone name no owner to check, so age decides: a file under an hour old, or whose time
    // cannot be read, stays.
    const auto written = platform::last_write_time(path, ec);
    if (ec || std::chrono::system_clock::now() - written < std::chrono::hours(1)) continue;
    removed += platform::remove(path, ec) ? 1 : 0;
  }
  return removed;
}

// Comparing with std::errc matches by portable condition, not by raw system number.
FileFault generic_fault_of(const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return FileFault::NoAccess;
  if (error == std::errc::filename_too_long) return FileFault::PathTooLong;
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return FileFault::NotFound;
  if (error == std::errc::no_space_on_device || error == std::errc::file_too_large) return FileFault::DiskFull;
  return FileFault::Other;
}

unsigned long owner_in_name(std::string_view name, std::string_view prefix, char separator) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  unsigned long id = 0;
  std::size_t digits = 0;
  // Ten digits hold any process id of either system (32 bits at most).
  for (; digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9'; ++digits)
    id = id * 10 + static_cast<unsigned long>(name[digits] - '0');
  // For prefix "a.tmp" and '-', "a.tmp1234-7" gives 1234; an eleventh digit fails the separator
  // test and gives 0, meaning no owner.
  if (digits == 0 || digits >= name.size() || name[digits] != separator || id > 0xFFFFFFFFul) return 0;
  return id;
}

}  // namespace tabulor::platform
