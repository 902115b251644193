#include "platform/text.h"

#include "platform/utf8.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <unicode/uchar.h>
#endif

namespace tabulor::platform {

namespace {

#ifndef _WIN32
// One-shot iconv conversion; nullopt on any unconvertible or invalid input.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  bool ok = true;
  while (src_left > 0) {
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        size_t used = static_cast<size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dst_left = out.size() - used;
        continue;
      }
      ok = false;
      break;
    }
    if (r != 0) {  // irreversible conversions would silently change the text
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}
#endif

}  // namespace

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not a valid,
// shortest-form sequence of a Unicode scalar value.
static size_t decode_one(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode_one(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode_one(s, i, cp);
    if (n == 0) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

#ifdef _WIN32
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

static bool is_space_cp(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}
#else
std::optional<std::string> utf8_to_gbk(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  return convert("GBK", "UTF-8", utf8);
}

std::optional<std::string> gbk_to_utf8(std::string_view gbk) { return convert("UTF-8", "GBK", gbk); }

int decimal_digit_value(char32_t cp) {
  if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
  if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(cp));
}

bool is_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)) && decimal_digit_value(cp) < 0; }

static bool is_space_cp(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }
#endif

std::string trim_unicode_space(std::string_view text) {
  std::u32string u = to_u32(text);
  size_t b = 0, e = u.size();
  while (b < e && is_space_cp(u[b])) ++b;
  while (e > b && is_space_cp(u[e - 1])) --e;
  return to_utf8(std::u32string_view(u).substr(b, e - b));
}

}  // namespace tabulor::platform
