// Column letters of cell references ("A", ..., "XFD"), for the reader, the writer and the
// merge's cell ranges alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xlsx/value.h"

namespace tabulor::xlsx {

// "A" -> 1, "XFD" -> 16384, case-insensitive; nullopt when the text is not 1-3 ASCII
// letters naming a column within the xlsx limit.
inline std::optional<std::uint32_t> column_number(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  std::uint32_t c = 0;
  for (char ch : letters) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') return std::nullopt;
    c = c * 26 + static_cast<std::uint32_t>(ch - 'A' + 1);
  }
  if (c > kMaxCols) return std::nullopt;
  return c;
}

// The letters of column col (from 1): A, ..., Z, AA, ...; "" for 0.
inline std::string column_letters(std::uint32_t col) {
  std::string out;
  while (col > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
    col = (col - 1) / 26;
  }
  return out;
}

}  // namespace tabulor::xlsx
