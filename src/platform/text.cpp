/*
 * Checks and decodes UTF-8 by hand and builds trimming on that: the text becomes code points, is
 * cut at both ends and is encoded again. One decoder serves both the strict check, which stops at
 * the first bad sequence, and the lenient conversion, which puts in U+FFFD and goes on. Formatting
 * seconds and lowering ASCII letters stand apart from this. No state is kept between calls.
 */
#include "platform/text.h"

#include <cmath>

#include "platform/native.h"
#include "platform/utf8.h"

namespace tabulor::platform {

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
  // Refuses longer forms than needed: C0 80 would decode to 0, which fits in one byte.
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
      // Only one byte is skipped, so a good character after a broken start is kept: E4 41 gives
      // U+FFFD and then A.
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

std::string trim_unicode_space(std::string_view text) {
  std::u32string u = to_u32(text);
  size_t b = 0, e = u.size();
  while (b < e && native::is_white_space(u[b])) ++b;
  while (e > b && native::is_white_space(u[e - 1])) --e;
  return to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string format_seconds(double seconds) {
  if (!(seconds >= 0)) seconds = 0;  // also NaN
  // Rounding comes before the split so that it carries: 1.999 becomes 200 hundredths and "2.0",
  // not a fraction of 100. One decimal always stays, and 1.25 keeps both.
  const long long hundredths = std::llround(seconds * 100.0);
  const long long whole = hundredths / 100;
  const int fraction = static_cast<int>(hundredths % 100);
  std::string text = std::to_string(whole) + ".";
  text += static_cast<char>('0' + fraction / 10);
  if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tabulor::platform
