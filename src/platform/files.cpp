#include "platform/files.h"

namespace tabulor::platform {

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
