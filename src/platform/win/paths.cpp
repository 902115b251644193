// The wide command line, the running executable, the long form of paths and case folding
// on Windows.
#include "platform/paths.h"
#include "platform/native.h"

#include <algorithm>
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
      // Started by a long path, the program may be told it in the prefixed form, which the
      // program's own paths never carry (system_path adds it back where it is needed).
      return path_from_utf8(strip_long_path_prefix(path_to_utf8(std::filesystem::path(buffer))));
    }
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\..." or "\\server\...": a path that names its place without the working directory
// or the current drive, so that resolving it can only shorten it.
bool is_fully_qualified(const std::wstring& text) {
  if (text.size() >= 3 && text[1] == L':' && is_separator(text[2])) return true;
  return text.size() >= 2 && is_separator(text[0]) && is_separator(text[1]);
}

}  // namespace

std::filesystem::path system_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  // Already in the form the system takes literally: \\?\..., \\.\... (devices).
  if (text.size() >= 4 && text[0] == L'\\' && text[1] == L'\\' && (text[2] == L'?' || text[2] == L'.') &&
      text[3] == L'\\')
    return path;
  if (text.empty() || (text.size() < kLongPathLimit && is_fully_qualified(text))) return path;
  // The full form, as the system would resolve the path: against the working directory
  // (or the drive's), "." and ".." taken away, '/' made '\\', trailing dots and spaces of
  // the last name dropped. The \\?\ form is taken literally, so it must be given this way.
  std::wstring full(std::max<std::size_t>(text.size() + MAX_PATH, 2 * MAX_PATH), L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;  // not a path the system can resolve: let the call fail on it
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the terminating null when the buffer is too small
  }
  if (full.size() < kLongPathLimit) return path;
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    // A device ("\\.\COM1") is never prefixed; \\server\share becomes \\?\UNC\server\share.
    if (full.size() >= 3 && (full[2] == L'.' || full[2] == L'?')) return path;
    return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
  }
  return std::filesystem::path(L"\\\\?\\" + full);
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
