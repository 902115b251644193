// The writer's shared strings: one index per distinct text in order of first use, every
// use counted, and the part as exact XML.
#include "xlsx/shared_string_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulor::xlsx::detail {
namespace {

std::string xml_of(const SharedStringTable& table, std::size_t piece = 1 << 20) {
  std::string all;
  table.write_xml(piece, [&](std::string& p) { all += p; });
  return all;
}

TEST(SharedStringTable, DistinctTextsAreNumberedInOrderOfFirstUseAndEveryUseCounts) {
  SharedStringTable t;
  struct Use {
    std::string text;
    std::uint32_t index;
  };
  // Texts that differ only in length, or by a byte past the first eight, are different.
  const std::vector<Use> uses = {{"a", 0},         {"", 1},         {"a", 0},         {"abcdefgh1", 2},
                                 {"abcdefgh2", 3}, {"abcdefgh", 4}, {"abcdefgh1", 2}, {"", 1},
                                 {std::string("a\0b", 3), 5},       {"a", 0}};
  for (const Use& u : uses) EXPECT_EQ(t.intern(u.text), u.index) << u.text;
  EXPECT_EQ(t.size(), 6u);
  EXPECT_EQ(t.uses(), uses.size());
}

// Past the first table size the slots are rehashed: every text keeps its index.
TEST(SharedStringTable, IndexesSurviveTheTableGrowing) {
  SharedStringTable t;
  for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(t.intern("text " + std::to_string(i)), i);
  for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(t.intern("text " + std::to_string(i)), i);
  EXPECT_EQ(t.size(), 5000u);
  EXPECT_EQ(t.uses(), 10000u);
}

TEST(SharedStringTable, PartIsTheTextsInOrderEscapedWithTheCounts) {
  SharedStringTable t;
  for (const char* s : {"x<&>y", " lead", "x<&>y", "_x0041_", "中文", "trail\t"}) t.intern(s);
  EXPECT_EQ(xml_of(t),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"6\" uniqueCount=\"5\">"
            "<si><t>x&lt;&amp;&gt;y</t></si>"
            "<si><t xml:space=\"preserve\"> lead</t></si>"
            "<si><t>_x005F_x0041_</t></si>"
            "<si><t>中文</t></si>"
            "<si><t xml:space=\"preserve\">trail\t</t></si>"
            "</sst>");
}

// Small pieces give the same part, in pieces of at least the size asked for.
TEST(SharedStringTable, PartInPiecesIsTheSamePart) {
  SharedStringTable t;
  for (int i = 0; i < 300; ++i) t.intern("value number " + std::to_string(i));
  std::vector<std::string> pieces;
  t.write_xml(1000, [&](std::string& p) { pieces.push_back(p); });
  ASSERT_GT(pieces.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i + 1 < pieces.size()) {
      EXPECT_GE(pieces[i].size(), 1000u);
    }
    joined += pieces[i];
  }
  EXPECT_EQ(joined, xml_of(t));
}

}  // namespace
}  // namespace tabulor::xlsx::detail
