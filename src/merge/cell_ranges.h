// The cell-range list that the user types into the range entry ("A1:C3,E:F", "2:40",
// full-width separators welcome): how the text becomes range items when the options are
// read, and how each item becomes a rectangle of one sheet during the merge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/merge_texts.h"
#include "xlsx/value.h"

namespace tabulor::merge {

enum class RangeError { BadReference, NotARange };

// The sentence of an error (kBadReferenceMessage, kNotARangeMessage of merge_texts.h).
std::string_view range_error_message(RangeError error);

// The entry's text with Unicode white space trimmed at both ends (U+3000 included) and the
// full-width colon and comma replaced by their ASCII forms.
std::string normalize_range_text(std::string_view entry_text);

// The items between the commas of a normalised text, untrimmed and in order. An empty
// text gives one empty item; doubled or outer commas give empty items.
std::vector<std::string> split_range_items(std::string_view normalized_text);

// The rectangles of every item against a sheet whose used range is used_range, one per
// item in item order, or the error of the first item that has one (later items are not
// looked at). Column spans take the used rows, row spans the used columns; a rectangle
// is exactly what was typed, even where it reaches below the last stored row.
struct RangeResolution {
  std::vector<xlsx::Rect> rects;
  std::optional<RangeError> error;
};
RangeResolution resolve_ranges(const std::vector<std::string>& items, const xlsx::Rect& used_range);

// One item alone (the same rules).
RangeResolution resolve_range_item(std::string_view item, const xlsx::Rect& used_range);

}  // namespace tabulor::merge
