// The characters Excel refuses in a sheet name, as the merge's sheet-name check uses them.
#include "xlsx/sheet_name.h"

#include <gtest/gtest.h>

namespace tabulor::xlsx {
namespace {

TEST(SheetName, TheSevenIllegalCharacters) {
  for (const char* bad : {"a:b", "a\\b", "a/b", "what?", "*", "[1]", "x]", "2024/01"})
    EXPECT_TRUE(has_character_illegal_in_sheet_name(bad)) << bad;
  // Full-width look-alikes, quotes and braces are allowed.
  for (const char* good : {"Sheet1", "数据 表", "a-b_c.d", "(1)", "{x}", "", "a'b", "！？：＊"})
    EXPECT_FALSE(has_character_illegal_in_sheet_name(good)) << good;
}

}  // namespace
}  // namespace tabulor::xlsx
