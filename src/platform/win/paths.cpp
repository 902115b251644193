// The wide command line, the running executable and case folding on Windows.
#include "platform/native.h"
#include "platform/paths.h"

#include <system_error>

#include <windows.h>

namespace tabulor::platform {

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(path_to_utf8(std::filesystem::path(argv[i])));
  return args;
}

std::filesystem::path own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "GetModuleFileNameW");
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Windows' own lower-casing; characters beyond the BMP keep their case.
char32_t native::fold_case(char32_t cp) {
  wchar_t w = static_cast<wchar_t>(cp);
  if (cp < 0x10000) {
    CharLowerBuffW(&w, 1);
    return static_cast<char32_t>(w);
  }
  return cp;
}

}  // namespace tabulor::platform
