// The running executable and case folding on POSIX systems (Linux: /proc, ICU).
#include "platform/paths.h"
#include "platform/native.h"

#include <system_error>

#include <unicode/uchar.h>

namespace tabulor::platform {

std::filesystem::path own_executable_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "/proc/self/exe");
  return p;
}

// POSIX systems take a path of any length as it is.
std::filesystem::path system_path(const std::filesystem::path& path) { return path; }

char32_t native::fold_case(char32_t cp) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

}  // namespace tabulor::platform
