/*
 * Escapes text for XML in one left-to-right pass. append_escaped copies runs of plain ASCII in
 * bulk, stops at the first byte plain_byte rejects, and then escapes that byte or validates the
 * multi-byte sequence it starts. xml_attr_escape makes a second pass over that result for the
 * characters that matter only in attributes.
 */
#include "xlsx/xml_escape.h"

namespace tabulor::xlsx::detail {

namespace {

// A printable character excluded here needs its own case in append_escaped, whose default would
// hex-escape it.
bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '_'; }

// Writes only the low 16 bits of v; 13 gives _x000D_.
void append_hex_escape(std::string& out, unsigned v) {
  static const char* hex = "0123456789ABCDEF";
  out += "_x";
  out.push_back(hex[(v >> 12) & 15]);
  out.push_back(hex[(v >> 8) & 15]);
  out.push_back(hex[(v >> 4) & 15]);
  out.push_back(hex[v & 15]);
  out.push_back('_');
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t j = i;
    while (j < n && plain_byte(static_cast<unsigned char>(s[j]))) ++j;
    out.append(s.data() + i, j - i);
    if (j == n) break;
    i = j;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\t': out.push_back('\t'); break;
        case '\n': out.push_back('\n'); break;
        case '_':
          // Only a complete escape pattern is protected: _x0041_ becomes _x005F_x0041_, which
          // decodes back to the original text.
          if (i + 6 < n && s[i + 1] == 'x' && is_hex(s[i + 2]) && is_hex(s[i + 3]) && is_hex(s[i + 4]) &&
              is_hex(s[i + 5]) && s[i + 6] == '_')
            out += "_x005F_";
          else
            out.push_back('_');
          break;
        default: append_hex_escape(out, c); break;  // other control characters, CR included
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: validate it.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    char32_t cp = len == 4 ? (c & 0x07) : len == 3 ? (c & 0x0F) : (c & 0x1F);
    // A stray continuation byte has len 0, and 0xC0 or 0xC1 could start only overlong forms. The
    // length test keeps the loop within s.
    bool ok = len >= 2 && c >= 0xC2 && c <= 0xF4 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, values past U+10FFFF and surrogates.
    if (ok &&
        ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Skipping one byte lets valid text resume at once: E2 82 41 gives two U+FFFD, then A.
      ++i;
      continue;
    }
    if (cp == 0xFFFE || cp == 0xFFFF)
      append_hex_escape(out, static_cast<unsigned>(cp));
    else
      out.append(s.data() + i, len);
    i += len;
  }
}

std::string xml_attr_escape(std::string_view s) {
  std::string out;
  std::string tmp;
  append_escaped(tmp, s);
  // Runs after append_escaped, so the ampersands added here are not escaped again.
  for (char c : tmp) {
    if (c == '"')
      out += "&quot;";
    else if (c == '\t')
      out += "&#9;";
    else if (c == '\n')
      out += "&#10;";
    else
      out.push_back(c);
  }
  return out;
}

bool needs_preserve(std::string_view s) {
  if (s.empty()) return false;
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return sp(s.front()) || sp(s.back());
}

}  // namespace tabulor::xlsx::detail
