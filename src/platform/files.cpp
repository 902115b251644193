#include "platform/files.h"

#include "platform/native.h"

namespace tabulor::platform {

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
  if (digits == 0 || digits >= name.size() || name[digits] != separator || id > 0xFFFFFFFFul) return 0;
  return id;
}

}  // namespace tabulor::platform
