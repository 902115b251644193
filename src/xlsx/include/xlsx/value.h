// A cell value as the reader gives it and the writer takes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "xlsx/number_format.h"

namespace tabulor::xlsx {

enum class ValueType : std::uint8_t {
  Empty,
  Number,
  Text,
  Boolean,
  Error,     // text holds the error code as Excel shows it: "#N/A", "#DIV/0!", ...
  DateTime,  // number holds the serial in the 1900 date system; date_kind says what it shows
};

// What part of a date-time value the source format shows. A date-time without a number
// format of its own (an ISO date cell) is written with one picked from it ("yyyy-mm-dd",
// "hh:mm:ss" or "yyyy-mm-dd hh:mm:ss").
enum class DateKind : std::uint8_t { Date, Time, DateTime };

struct CellValue {
  ValueType type = ValueType::Empty;
  DateKind date_kind = DateKind::Date;
  bool boolean = false;
  // Number and DateTime: the source cell's number format (kGeneralFormat when it has
  // none); Text: the source cell's format when it has a section that shows texts (such as
  // @ or "客户："@), else kGeneralFormat; ignored for other types. Not part of the value:
  // == does not compare it.
  FormatId format = kGeneralFormat;
  double number = 0.0;
  std::string text;

  static CellValue empty() { return {}; }
  static CellValue of_number(double v, FormatId format = kGeneralFormat) {
    CellValue c;
    c.type = ValueType::Number;
    c.number = v;
    c.format = format;
    return c;
  }
  static CellValue of_text(std::string_view s, FormatId format = kGeneralFormat) {
    CellValue c;
    c.type = ValueType::Text;
    c.text = s;
    c.format = format;
    return c;
  }
  static CellValue of_bool(bool b) {
    CellValue c;
    c.type = ValueType::Boolean;
    c.boolean = b;
    return c;
  }
  static CellValue of_error(std::string_view code) {
    CellValue c;
    c.type = ValueType::Error;
    c.text = code;
    return c;
  }
  // serial: days since the 1900 epoch as Excel counts them (1 = 1900-01-01, with the
  // phantom 1900-02-29 at 60), fraction = time of day.
  static CellValue of_datetime(double serial, DateKind kind, FormatId format = kGeneralFormat) {
    CellValue c;
    c.type = ValueType::DateTime;
    c.number = serial;
    c.date_kind = kind;
    c.format = format;
    return c;
  }

  bool is_empty() const { return type == ValueType::Empty; }
  friend bool operator==(const CellValue& a, const CellValue& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
      case ValueType::Empty: return true;
      case ValueType::Number: return a.number == b.number;
      case ValueType::Text:
      case ValueType::Error: return a.text == b.text;
      case ValueType::Boolean: return a.boolean == b.boolean;
      case ValueType::DateTime: return a.number == b.number && a.date_kind == b.date_kind;
    }
    return false;
  }
};

// 1-based, both ends inclusive.
struct Rect {
  std::uint32_t first_row = 1;
  std::uint32_t last_row = 1;
  std::uint32_t first_col = 1;
  std::uint32_t last_col = 1;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The days between the starts of the two date systems: 1904-01-01, day 0 of the 1904
// system (date1904 workbooks, from old Mac Excel), is day 1462 of the 1900 system that
// the values carry.
inline constexpr double kDays1900To1904 = 1462;

inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxCols = 16384;
inline constexpr std::size_t kMaxCellChars = 32767;

namespace detail {

// The UTF-16 code units that the eight bytes of w start: one for each byte that begins a
// character (any but 10xxxxxx), one more for each that begins one beyond the BMP (11110xxx
// and above). Counted a word at a time: a text of a megabyte is looked at for each cell.
inline unsigned utf16_units_begun(std::uint64_t w) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  // The flags stand in the top bit of each byte: moved to its lowest and summed into the
  // top byte by one multiplication (a count instruction is not in every x86-64).
  const auto flags = [](std::uint64_t x) { return static_cast<unsigned>((((x & kHigh) >> 7) * kOnes) >> 56); };
  const std::uint64_t continuation = w & ~(w << 1);
  const std::uint64_t beyond_bmp = w & (w << 1) & (w << 2) & (w << 3);
  return 8 - flags(continuation) + flags(beyond_bmp);
}

// How far text can be counted a word at a time from the start while the units stay within
// the limit (a word begins sixteen at most); units counted so far.
inline std::size_t count_whole_words(std::string_view text, std::size_t& units) {
  std::size_t i = 0;
  units = 0;
  while (i + 8 <= text.size() && units + 16 <= kMaxCellChars) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    units += utf16_units_begun(w);
    i += 8;
  }
  return i;
}

}  // namespace detail

// True when a UTF-8 text holds more UTF-16 code units (what Excel counts) than a cell can.
// Bytes are never fewer than code units, so short texts are settled by their size alone,
// and a long one by its first bytes (four at most a unit).
inline bool too_long_for_a_cell(std::string_view text) {
  if (text.size() <= kMaxCellChars) return false;
  std::size_t units = 0;
  for (std::size_t i = detail::count_whole_words(text, units); i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;  // a code point beyond the BMP takes two units
    if (units > kMaxCellChars) return true;
  }
  return false;
}

// The bytes of a UTF-8 text that hold its first kMaxCellChars UTF-16 code units, never
// half of a pair (a code point beyond the BMP that would take the last unit alone stays out).
inline std::size_t cell_limit_prefix(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = detail::count_whole_words(text, units); i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c >= 0xF0 ? 2 : 1;
    if (units + need > kMaxCellChars) return i;
    units += need;
  }
  return text.size();
}

// What a sheet read keeps of a text: the text, or for one longer than a cell holds its
// part a cell keeps and the character after it, which tells it is too long and where it
// is cut (both as of the whole text). A workbook whose thousands of cells show one text of
// a megabyte is then read in proportion to what the result holds of it.
inline std::string_view text_as_read(std::string_view text) {
  if (!too_long_for_a_cell(text)) return text;
  std::size_t end = cell_limit_prefix(text) + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return text.substr(0, end);
}

// The positions 0, 1, 2, ... of a row given whole: the columns of a dense SparseRow.
inline constexpr std::array<std::uint32_t, kMaxCols> kRowPositions = [] {
  std::array<std::uint32_t, kMaxCols> positions{};
  for (std::uint32_t k = 0; k < kMaxCols; ++k) positions[k] = k;
  return positions;
}();

// One row of values given by the cells it holds: values[i] stands at position columns[i]
// (from 0, ascending, each below width) and every other of its width positions is empty.
// A row with two cells far apart costs two values however wide it is; the values given
// may be empty too.
struct SparseRow {
  std::span<const CellValue> values;
  std::span<const std::uint32_t> columns;
  std::size_t width = 0;

  // A row given by all its positions, left to right; at most kMaxCols of them.
  static SparseRow dense(std::span<const CellValue> row) {
    return SparseRow{row, std::span<const std::uint32_t>(kRowPositions).first(row.size()), row.size()};
  }
};

}  // namespace tabulor::xlsx
