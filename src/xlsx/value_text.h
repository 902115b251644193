// The texts of cell values and references: unsigned and decimal numbers, ISO 8601 dates
// of t="d" cells, "AB12" references. The number parsers are on the hot path of every
// cell, so they are inline.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "xlsx/value.h"

namespace tabulor::xlsx::detail {

inline bool parse_uint(std::string_view s, std::uint64_t& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  if (s.empty()) return false;
  // Up to 19 digits cannot overflow: the usual case, done by hand.
  if (s.size() <= 19) {
    std::uint64_t v = 0;
    for (const char ch : s) {
      const unsigned d = static_cast<unsigned>(ch - '0');
      if (d > 9) return false;
      v = v * 10 + d;
    }
    out = v;
    return true;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

inline bool parse_double(std::string_view s, double& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  if (s.empty()) return false;
  // The common case, done by hand: an integer or decimal whose digits make an integer of
  // at most 2^53 with at most 22 of them after the point. Both the digits and the power of
  // ten are exact doubles, so one division rounds correctly, as from_chars would.
  {
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '-') neg = true, i = 1;
    std::uint64_t v = 0;
    std::size_t digits = 0, frac = 0;
    bool dot = false, ok = i < s.size();
    for (std::size_t k = i; k < s.size() && ok; ++k) {
      const char ch = s[k];
      if (ch >= '0' && ch <= '9') {
        if (++digits > 19) {
          ok = false;
          break;
        }
        v = v * 10 + static_cast<unsigned>(ch - '0');
        frac += dot;
      } else if (ch == '.' && !dot) {
        dot = true;
      } else {
        ok = false;
      }
    }
    if (ok && digits >= 1 && v <= (std::uint64_t{1} << 53) && frac <= 22) {
      static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      const double m = static_cast<double>(v) / kPow10[frac];
      out = neg ? -m : m;
      return true;
    }
  }
  if (s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  return std::isfinite(out);
}

// Cell reference "AB12" -> column and row; either is 0 when absent or invalid.
inline void parse_ref(std::string_view r, std::uint32_t& col, std::uint32_t& row) {
  const char* p = r.data();
  const char* const e = p + r.size();
  const char* const letters_end = r.size() > 4 ? p + 4 : e;
  std::uint32_t c = 0;
  for (; p < letters_end; ++p) {
    const unsigned u = (static_cast<unsigned char>(*p) | 0x20u) - 'a';  // either case
    if (u > 25) break;
    c = c * 26 + u + 1;
  }
  col = 0;
  row = 0;
  const char* const digits_end = e - p > 8 ? p + 8 : e;
  std::uint32_t rv = 0;
  for (; p < digits_end; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d > 9) break;
    rv = rv * 10 + d;
  }
  if (p != e) return;
  col = (c >= 1 && c <= kMaxCols) ? c : 0;
  row = (rv >= 1 && rv <= kMaxRows) ? rv : 0;
}

// Whether a cell reference is letters and digits naming a place past XFD1048576 (a
// column past XFD or a row past 1,048,576). Row 0 ("A0") is not: some writers number rows
// from 0 and other readers take such rows in.
inline bool ref_beyond_sheet(std::string_view r) {
  std::size_t letters = 0;
  std::uint64_t col = 0, row = 0;
  while (letters < r.size() && ((static_cast<unsigned char>(r[letters]) | 0x20u) - 'a') <= 25u) {
    if (col <= kMaxCols) col = col * 26 + ((static_cast<unsigned char>(r[letters]) | 0x20u) - 'a') + 1;
    ++letters;
  }
  if (letters == 0 || letters == r.size()) return false;
  for (std::size_t k = letters; k < r.size(); ++k) {
    const unsigned d = static_cast<unsigned>(r[k] - '0');
    if (d > 9) return false;
    if (row <= kMaxRows) row = row * 10 + d;
  }
  return col > kMaxCols || row > kMaxRows;
}

// ISO 8601 text of a t="d" cell -> 1900-system serial and what it shows. Strict: a day
// the month does not have (2024-02-30), a time past 24:00:00 or a zone offset (+08:00:
// the cell would stand for another local time than its text) is not a date; "Z" is taken
// as the plain time it names.
bool parse_iso_date(std::string_view s, double& serial, DateKind& kind);

}  // namespace tabulor::xlsx::detail
