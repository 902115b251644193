/*
 * Turns typed range text into rectangles with 1-based, inclusive bounds. The text is normalised,
 * split at commas, and each item is then tried as a column span, a row span and a pair of cells,
 * in that order. Both ends must be of the same kind, and an item that fits no form is NotARange.
 * Errors travel as return values, and the first one discards the rectangles gathered so far.
 */
#include "merge/cell_ranges.h"

#include <cstdint>

#include "platform/text.h"

namespace tabulor::merge {
namespace {

using platform::decimal_digit_value;
using platform::is_letter;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool all_letters(std::u32string_view text) {
  // Empty text counts as neither letters nor digits, so an empty item, or the missing end in
  // "A1:", matches no form and becomes NotARange.
  if (text.empty()) return false;
  for (char32_t cp : text) {
    if (!is_letter(cp)) return false;
  }
  return true;
}

bool all_digits(std::u32string_view text) {
  if (text.empty()) return false;
  for (char32_t cp : text) {
    if (decimal_digit_value(cp) < 0) return false;
  }
  return true;
}

bool is_ascii_letter(char32_t cp) { return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z'); }

// Column number of 1-3 ASCII letters within the xlsx limit.
std::optional<std::uint32_t> column_of(std::u32string_view letters) {
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  std::uint32_t col = 0;
  for (char32_t cp : letters) {
    if (!is_ascii_letter(cp)) return std::nullopt;
    const char32_t upper = cp >= U'a' ? cp - (U'a' - U'A') : cp;
    // Letters are digits from 1 to 26 with no zero: "AB" is 1 * 26 + 2 = 28, and "XFD" is 24 * 676
    // + 6 * 26 + 4 = 16384.
    col = col * 26 + static_cast<std::uint32_t>(upper - U'A' + 1);
  }
  if (col > xlsx::kMaxCols) return std::nullopt;
  return col;
}

// Row number of decimal digits of any script, 1 to the xlsx limit.
std::optional<std::uint32_t> row_of(std::u32string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t row = 0;
  for (char32_t cp : digits) {
    const int value = decimal_digit_value(cp);
    if (value < 0) return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(value);
    if (row > xlsx::kMaxRows) return std::nullopt;  // stops before any overflow
  }
  // Leading zeros are accepted, so "007" is row 7, but a number made of zeros alone names no row.
  if (row == 0) return std::nullopt;
  return static_cast<std::uint32_t>(row);
}

struct CellRef {
  std::uint32_t row;
  std::uint32_t col;
};

// A cell reference (column letters followed by a row number): the reference, BadReference when the
// text is not shaped like one, NotARange when it is but names a cell beyond the sheet's limits.
std::optional<RangeError> parse_cell(std::u32string_view text, CellRef& out) {
  std::size_t letters = 0;
  while (letters < text.size() && is_ascii_letter(text[letters])) ++letters;
  const std::u32string_view col_part = text.substr(0, letters);
  const std::u32string_view row_part = text.substr(letters);
  // Shape is judged before limits: "A1B2" and "ABCD1" are BadReference, while "A0" and "XFE1" have
  // the right shape and fail below as NotARange. out is written only on success.
  if (letters == 0 || letters > 3 || !all_digits(row_part)) return RangeError::BadReference;
  const auto col = column_of(col_part);
  const auto row = row_of(row_part);
  if (!col || !row) return RangeError::NotARange;
  out = {*row, *col};
  return std::nullopt;
}

RangeResolution failure(RangeError error) { return {{}, error}; }

}  // namespace

std::string_view range_error_message(RangeError error) {
  return error == RangeError::BadReference ? kBadReferenceMessage : kNotARangeMessage;
}

std::string normalize_range_text(std::string_view entry_text) {
  // Only the outer ends are trimmed here; spaces around commas and colons stay until
  // resolve_range_item trims each piece.
  std::string text = platform::trim_unicode_space(entry_text);
  replace_all(text, "\xEF\xBC\x9A", ":");  // U+FF1A full-width colon
  replace_all(text, "\xEF\xBC\x8C", ",");  // U+FF0C full-width comma
  return text;
}

std::vector<std::string> split_range_items(std::string_view normalized_text) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = normalized_text.find(',', begin);
    if (comma == std::string_view::npos) {
      // After a trailing comma begin equals the text's length, which substr accepts, giving the
      // last empty item.
      items.emplace_back(normalized_text.substr(begin));
      return items;
    }
    items.emplace_back(normalized_text.substr(begin, comma - begin));
    begin = comma + 1;
  }
}

RangeResolution resolve_range_item(std::string_view item, const xlsx::Rect& used_range) {
  // Start is the first piece before a colon; the end is the second piece only when there
  // are exactly two (with three or more, everything after the first colon is ignored).
  const std::size_t colon = item.find(':');
  const std::string start_text =
      platform::trim_unicode_space(colon == std::string_view::npos ? item : item.substr(0, colon));
  // Without a usable second piece the item spans from start to itself: "B" is column B alone, and
  // "A1:C3:E5" is the single cell A1.
  std::string end_text = start_text;
  if (colon != std::string_view::npos && item.find(':', colon + 1) == std::string_view::npos) {
    end_text = platform::trim_unicode_space(item.substr(colon + 1));
  }
  const std::u32string start = platform::to_u32(start_text);
  const std::u32string end = platform::to_u32(end_text);

  // Letters of any script enter this branch, but column_of takes ASCII only, so other letters end
  // as NotARange.
  if (all_letters(start) && all_letters(end)) {
    const auto first = column_of(start);
    const auto last = column_of(end);
    if (!first || !last || *last < *first) return failure(RangeError::NotARange);
    // With used rows 1 to 40, "B:D" becomes rows 1 to 40 of columns 2 to 4.
    return {{xlsx::Rect{used_range.first_row, used_range.last_row, *first, *last}}, std::nullopt};
  }
  if (all_digits(start) && all_digits(end)) {
    const auto first = row_of(start);
    const auto last = row_of(end);
    if (!first || !last || *last < *first) return failure(RangeError::NotARange);
    return {{xlsx::Rect{*first, *last, used_range.first_col, used_range.last_col}}, std::nullopt};
  }
  // Looks only at the first and last characters, so that a malformed reference such as "A1B2"
  // still reaches parse_cell and gets the more specific BadReference message.
  const auto cell_shaped = [](std::u32string_view text) {
    return !text.empty() && is_letter(text.front()) && decimal_digit_value(text.back()) >= 0;
  };
  if (cell_shaped(start) && cell_shaped(end)) {
    CellRef from{};
    CellRef to{};
    if (const auto error = parse_cell(start, from)) return failure(*error);
    if (const auto error = parse_cell(end, to)) return failure(*error);
    // Reversed corners are refused, not swapped: "C3:A1" is an error, and so is "A3:C1", where
    // only the rows run backwards.
    if (to.row < from.row || to.col < from.col) return failure(RangeError::NotARange);
    return {{xlsx::Rect{from.row, to.row, from.col, to.col}}, std::nullopt};
  }
  return failure(RangeError::NotARange);
}

RangeResolution resolve_ranges(const std::vector<std::string>& items, const xlsx::Rect& used_range) {
  RangeResolution all;
  all.rects.reserve(items.size());
  for (const std::string& item : items) {
    RangeResolution one = resolve_range_item(item, used_range);
    if (one.error) return failure(*one.error);
    // A result without an error holds exactly one rectangle, so front() is valid and the
    // rectangles stay in step with the items.
    all.rects.push_back(one.rects.front());
  }
  return all;
}

}  // namespace tabulor::merge
