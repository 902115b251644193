// GBK conversion and character classes by the Windows API (code page 936, GetStringTypeW).
#include "platform/text.h"
#include "platform/native.h"

#include <windows.h>

namespace tabulor::platform {

std::optional<std::string> utf8_to_gbk(std::string_view utf8) {
  if (utf8.empty()) return std::string();
  int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (wn <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(wn), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), wn);
  BOOL used_default = FALSE;
  int n = WideCharToMultiByte(936, 0, w.data(), wn, nullptr, 0, nullptr, &used_default);
  if (n <= 0 || used_default) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(936, 0, w.data(), wn, out.data(), n, nullptr, &used_default);
  if (used_default) return std::nullopt;
  return out;
}

std::optional<std::string> code_page_to_utf8(unsigned code_page, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > 0x3fffffff) return std::nullopt;
  const int size = static_cast<int>(bytes.size());
  std::wstring w;
  if (code_page == 1200) {  // UTF-16LE is no code page MultiByteToWideChar converts
    if (bytes.size() % 2) return std::nullopt;
    w.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < w.size(); ++i)
      w[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                  (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  } else {
    // Some code pages take no flags at all: those are converted without the check.
    DWORD flags = MB_ERR_INVALID_CHARS;
    int wn = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
    if (wn <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
      flags = 0;
      wn = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
    }
    if (wn <= 0) return std::nullopt;
    w.resize(static_cast<size_t>(wn));
    MultiByteToWideChar(code_page, flags, bytes.data(), size, w.data(), wn);
  }
  const int wn = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
  if (gbk.empty()) return std::string();
  int wn = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
  if (wn <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(wn), L'\0');
  MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), w.data(), wn);
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, out.data(), n, nullptr, nullptr);
  return out;
}

namespace {
// The value of a character Windows counts as a digit, or -1.
int windows_digit_value(char32_t cp) {
  if (cp > 0xFFFF) return -1;
  wchar_t in = static_cast<wchar_t>(cp);
  wchar_t out[4] = {};
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE1, &in, 1, &type) || !(type & C1_DIGIT)) return -1;
  if (FoldStringW(MAP_FOLDDIGITS, &in, 1, out, 4) == 1 && out[0] >= L'0' && out[0] <= L'9')
    return static_cast<int>(out[0] - L'0');
  return -1;
}
}  // namespace

int decimal_digit_value(char32_t cp) {
  if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
  // Windows' digits include superscript, subscript and circled ones, which are not
  // decimal digits. Decimal digits always come as a run of ten, 0 to 9 in code point
  // order; of the others only the subscripts do, and they have a block of their own.
  const int value = windows_digit_value(cp);
  if (value < 0) return -1;
  const char32_t zero = cp - static_cast<char32_t>(value);
  if (zero >= 0x2070 && zero <= 0x209F) return -1;
  for (int i = 0; i < 10; ++i) {
    if (windows_digit_value(zero + static_cast<char32_t>(i)) != i) return -1;
  }
  return value;
}

bool is_letter(char32_t cp) {
  if (cp > 0xFFFF) return false;
  wchar_t in = static_cast<wchar_t>(cp);
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE1, &in, 1, &type) && (type & C1_ALPHA) && !(type & C1_DIGIT);
}

// The characters of Unicode's White_Space property, listed.
bool native::is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace tabulor::platform
