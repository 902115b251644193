#include "merge/cell_ranges.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tabulor::merge {
namespace {

using xlsx::Rect;

// A sheet whose values sit in B3:E10.
constexpr Rect kUsed{3, 10, 2, 5};

TEST(CellRangesNormalize, TrimsUnicodeSpaceAndReplacesFullWidthSeparators) {
  struct Case {
    std::string entry;
    std::string text;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"A1:C3", "A1:C3", {"A1:C3"}},
      {"  A1:C3\t\n", "A1:C3", {"A1:C3"}},
      {"\u3000A1:C3\u3000", "A1:C3", {"A1:C3"}},  // ideographic space
      {"\u00a0A:D\u2003", "A:D", {"A:D"}},        // no-break space, em space
      {"A1\uff1aC3\uff0cE1\uff1aF2", "A1:C3,E1:F2", {"A1:C3", "E1:F2"}},
      {"A1:C3, E:F ,2:40", "A1:C3, E:F ,2:40", {"A1:C3", " E:F ", "2:40"}},  // items untrimmed
      {"", "", {""}},
      {"   ", "", {""}},
      {"A1:C3,", "A1:C3,", {"A1:C3", ""}},
      {",A1", ",A1", {"", "A1"}},
      {"A1,,B2", "A1,,B2", {"A1", "", "B2"}},
      {"A1 : C3", "A1 : C3", {"A1 : C3"}},
      {"中文，区域", "中文,区域", {"中文", "区域"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string text = normalize_range_text(c.entry);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(split_range_items(text), c.items);
  }
}

TEST(CellRangesResolve, EachFormAndEachError) {
  struct Case {
    std::string item;
    std::optional<Rect> rect;  // nullopt: the error below
    RangeError error = RangeError::NotARange;
  };
  const std::vector<Case> cases = {
      // Column spans over the used rows.
      {"A:C", Rect{3, 10, 1, 3}},
      {"B", Rect{3, 10, 2, 2}},
      {"b : d", Rect{3, 10, 2, 4}},
      {"\u3000c\u3000:\u3000AA ", Rect{3, 10, 3, 27}},
      {"XFD", Rect{3, 10, 16384, 16384}},
      {"A:XFD", Rect{3, 10, 1, 16384}},
      {"XFE", std::nullopt},   // beyond the last column
      {"AAAA", std::nullopt},  // four letters name no column
      {"ZZZ:A", std::nullopt},
      {"中:文", std::nullopt},  // letters, but not column letters
      {"C:A", std::nullopt},    // end before start
      // Row spans over the used columns.
      {"2:5", Rect{2, 5, 2, 5}},
      {"7", Rect{7, 7, 2, 5}},
      {"\uff11:\uff13", Rect{1, 3, 2, 5}},  // full-width digits
      {"\u0661:\u0664", Rect{1, 4, 2, 5}},  // Arabic-Indic digits
      {"2:1000", Rect{2, 1000, 2, 5}},      // below the last stored row: kept as typed
      {"1048576", Rect{1048576, 1048576, 2, 5}},
      {"1048577", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"0:3", std::nullopt},
      {"5:2", std::nullopt},
      {"\u00b2", std::nullopt},  // superscript two is a digit but not a decimal digit
      // Cell rectangles.
      {"A1:C3", Rect{1, 3, 1, 3}},
      {"a1:c3", Rect{1, 3, 1, 3}},
      {"C3", Rect{3, 3, 3, 3}},
      {" B2 : D20 ", Rect{2, 20, 2, 4}},
      {"A1:B2:C3", Rect{1, 1, 1, 1}},  // three pieces: end stays the start
      {"A\uff11:B\uff12", Rect{1, 2, 1, 2}},
      {"A01:B02", Rect{1, 2, 1, 2}},
      {"XFD1048576", Rect{1048576, 1048576, 16384, 16384}},
      {"A1B2:C3", std::nullopt, RangeError::BadReference},
      {"AAAA1:B2", std::nullopt, RangeError::BadReference},  // four letters: not a cell reference
      {"中1:B2", std::nullopt, RangeError::BadReference},
      {"A$1:B2", std::nullopt, RangeError::BadReference},
      {"A 1", std::nullopt, RangeError::BadReference},
      {"A1:B-2", std::nullopt, RangeError::BadReference},
      {"XFE1:XFE2", std::nullopt},  // a reference beyond the limits
      {"A0:B2", std::nullopt},
      {"A1:B1048577", std::nullopt},
      {"C3:A1", std::nullopt},  // end before start
      {"C1:A3", std::nullopt},
      {"A3:C1", std::nullopt},
      // Anything else.
      {"", std::nullopt},
      {" ", std::nullopt},
      {":", std::nullopt},
      {"A:3", std::nullopt},
      {"1:C", std::nullopt},
      {"A1:C", std::nullopt},
      {"A1:", std::nullopt},
      {"$A$1:$C$3", std::nullopt},
      {"1A:3C", std::nullopt},
      {"A1-C3", std::nullopt, RangeError::BadReference},  // first a letter, last a digit, yet no reference
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("item \"" + c.item + "\"");
    const RangeResolution got = resolve_range_item(c.item, kUsed);
    if (c.rect) {
      ASSERT_FALSE(got.error.has_value());
      ASSERT_EQ(got.rects.size(), 1u);
      EXPECT_EQ(got.rects[0], *c.rect);
    } else {
      ASSERT_TRUE(got.error.has_value());
      EXPECT_EQ(*got.error, c.error);
      EXPECT_TRUE(got.rects.empty());
    }
  }
}

TEST(CellRangesResolve, ListKeepsItemOrderAndStopsAtFirstError) {
  const RangeResolution two = resolve_ranges({"A1:C3", "A1:B2", "E"}, kUsed);
  ASSERT_FALSE(two.error.has_value());
  EXPECT_EQ(two.rects, (std::vector<Rect>{{1, 3, 1, 3}, {1, 2, 1, 2}, {3, 10, 5, 5}}));

  // The first bad item decides, even when a later one would give the other error.
  EXPECT_EQ(resolve_ranges({"A1:C3", "", "A1B2:C3"}, kUsed).error, RangeError::NotARange);
  EXPECT_EQ(resolve_ranges({"A1B2:C3", ""}, kUsed).error, RangeError::BadReference);
  // A trailing comma after a good item is an empty item: NotARange once the first has resolved.
  EXPECT_EQ(resolve_ranges(split_range_items(normalize_range_text("A1:C3,")), kUsed).error, RangeError::NotARange);
  EXPECT_EQ(resolve_ranges(split_range_items(normalize_range_text("")), kUsed).error, RangeError::NotARange);
  // Full-width separators typed by an input method.
  const RangeResolution cjk = resolve_ranges(split_range_items(normalize_range_text("A1：C3，E1：F2")), kUsed);
  ASSERT_FALSE(cjk.error.has_value());
  EXPECT_EQ(cjk.rects, (std::vector<Rect>{{1, 3, 1, 3}, {1, 2, 5, 6}}));
}

TEST(CellRangesResolve, SpansFollowTheSheetsUsedRange) {
  EXPECT_EQ(resolve_range_item("A:B", Rect{1, 1, 1, 1}).rects.at(0), (Rect{1, 1, 1, 2}));
  EXPECT_EQ(resolve_range_item("A:B", Rect{5, 900, 3, 4}).rects.at(0), (Rect{5, 900, 1, 2}));
  EXPECT_EQ(resolve_range_item("4:6", Rect{5, 900, 3, 4}).rects.at(0), (Rect{4, 6, 3, 4}));
}

TEST(CellRangesMessages, TextsOfTheTwoErrors) {
  EXPECT_EQ(range_error_message(RangeError::BadReference), "单元格区域正确写法应如：A1:C3");
  EXPECT_EQ(range_error_message(RangeError::NotARange), "单元格区域填写不正确!");
}

}  // namespace
}  // namespace tabulor::merge
