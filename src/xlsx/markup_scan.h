// Helpers of the scanners that read the usual shape of cells and shared strings straight
// from the XML parser's buffer. They accept a strict subset of what the generic parser
// reads; on anything else (or at the end of the bytes at hand) they give up without
// consuming anything, and the generic parser reads that element and reports any fault.
#pragma once

#include <cstring>
#include <string_view>

namespace tabulor::xlsx::detail {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool tag_name_end(char c) { return is_ws(c) || c == '>' || c == '/'; }
inline const char* skip_ws(const char* p, const char* e) {
  while (p < e && is_ws(*p)) ++p;
  return p;
}
inline bool at(const char* p, const char* e, std::string_view lit) {
  return static_cast<std::size_t>(e - p) >= lit.size() && std::memcmp(p, lit.data(), lit.size()) == 0;
}

// The first c in [p, e), or nullptr; the values and texts of cells are mostly a few bytes,
// so those are looked at before calling memchr.
inline const char* find_char(const char* p, const char* e, char c) {
  const char* const stop = e - p > 16 ? p + 16 : e;
  for (; p < stop; ++p)
    if (*p == c) return p;
  return p < e ? static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(e - p))) : nullptr;
}

// The attributes of a start tag, from just after its name to the end of the tag, each
// given to fn(name, undecoded value). Returns the position after the tag, or nullptr.
template <typename Fn>
const char* scan_attrs(const char* p, const char* e, bool& self_closing, Fn&& fn) {
  for (;;) {
    const char* const before = p;
    p = skip_ws(p, e);
    if (p >= e) return nullptr;
    if (*p == '>') {
      self_closing = false;
      return p + 1;
    }
    if (*p == '/') {
      if (p + 1 >= e || p[1] != '>') return nullptr;
      self_closing = true;
      return p + 2;
    }
    if (p == before) return nullptr;
    const char* const nb = p;
    while (p < e && *p != '=' && !tag_name_end(*p)) ++p;
    if (p >= e || *p != '=' || p == nb) return nullptr;
    const std::string_view name(nb, static_cast<std::size_t>(p - nb));
    ++p;
    if (p >= e || (*p != '"' && *p != '\'')) return nullptr;
    const char quote = *p++;
    const char* const ve = find_char(p, e, quote);
    if (!ve) return nullptr;
    fn(name, std::string_view(p, static_cast<std::size_t>(ve - p)));
    p = ve + 1;
  }
}

// Text up to the next '<', which must start the end tag `close`. Returns the position
// after the end tag, or nullptr.
inline const char* scan_text(const char* p, const char* e, std::string_view close, std::string_view& text) {
  const char* const lt = find_char(p, e, '<');
  if (!lt || !at(lt, e, close)) return nullptr;
  text = std::string_view(p, static_cast<std::size_t>(lt - p));
  return lt + close.size();
}

inline bool plain_text(std::string_view t) {
  for (const char c : t)
    if (c == '&' || c == '\r') return false;
  return true;
}

// scan_text for a value, telling as well whether it is plain_text; one pass over the
// few bytes a value usually has.
inline const char* scan_value(const char* p, const char* e, std::string_view close, std::string_view& text,
                              bool& plain) {
  const char* const stop = e - p > 24 ? p + 24 : e;
  bool special = false;
  const char* q = p;
  for (; q < stop && *q != '<'; ++q) special |= (*q == '&') | (*q == '\r');
  if (q == stop) {
    q = q < e ? static_cast<const char*>(std::memchr(q, '<', static_cast<std::size_t>(e - q))) : nullptr;
    if (!q) return nullptr;
    special |= !plain_text(std::string_view(stop, static_cast<std::size_t>(q - stop)));
  }
  if (!at(q, e, close)) return nullptr;
  text = std::string_view(p, static_cast<std::size_t>(q - p));
  plain = !special;
  return q + close.size();
}

}  // namespace tabulor::xlsx::detail
