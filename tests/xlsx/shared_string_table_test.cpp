// The writer's shared strings: one index per distinct text in order of first use, every
// use counted, and the part as exact XML.
#include "xlsx/shared_string_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_folder.h"
#include "xlsx/error.h"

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
  const std::vector<Use> uses = {{"a", 0},         {"", 1},          {"a", 0},
                                 {"abcdefgh1", 2}, {"abcdefgh2", 3}, {"abcdefgh", 4},
                                 {"abcdefgh1", 2}, {"", 1},          {std::string("a\0b", 3), 5},
                                 {"a", 0}};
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

// The cache forgets everything once it holds its most texts: a text seen before that is
// given a new entry, and the part still lists every entry, in order, once.
TEST(SharedStringTable, AFullCacheStartsOverAndThePartKeepsEveryEntry) {
  SharedStringTable t;
  const auto n = static_cast<std::uint32_t>(TextCache::kMaxTexts);
  for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(t.intern("t" + std::to_string(i)), i);
  EXPECT_EQ(t.intern("t0"), 0u) << "still remembered: the cache is full, not past full";
  EXPECT_EQ(t.intern("new"), n) << "the cache starts over here";
  EXPECT_EQ(t.intern("t0"), n + 1) << "forgotten: a new entry";
  EXPECT_EQ(t.intern("new"), n) << "remembered since the start over";
  EXPECT_EQ(t.size(), n + 2);
  const std::string xml = xml_of(t);
  EXPECT_NE(xml.find("count=\"" + std::to_string(n + 4) + "\" uniqueCount=\"" + std::to_string(n + 2) + "\""),
            std::string::npos);
  EXPECT_TRUE(
      xml.ends_with("<si><t>t" + std::to_string(n - 1) + "</t></si><si><t>new</t></si><si><t>t0</t></si></sst>"));
}

// A text longer than the cache holds is never remembered; the texts around it are.
TEST(SharedStringTable, AHugeTextIsNotRememberedButCostsNoOtherText) {
  SharedStringTable t;
  const std::string huge(TextCache::kMaxBytes / 4 + 1, 'x');
  EXPECT_EQ(t.intern("a"), 0u);
  EXPECT_EQ(t.intern(huge), 1u);
  EXPECT_EQ(t.intern(huge), 2u);
  EXPECT_EQ(t.intern("a"), 0u);
}

// 200,000 distinct texts: far more than a chunk, so most of them reach the spill file.
void intern_many(SharedStringTable& t, std::string* expected = nullptr) {
  for (int i = 0; i < 200000; ++i) {
    const std::string text = "row text " + std::to_string(i) + " 中文";
    t.intern(text);
    if (expected) *expected += "<si><t>" + text + "</t></si>";
  }
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

// Entries go to a spill file in the temporary folder as they come, readable by the user
// alone (the merged texts are nobody else's business), are read back whole into the part,
// and the file goes with the table.
TEST(SharedStringTable, TextsSpillToAPrivateFileThatGoesWithTheTable) {
  tabulor::testing::TempFolder temporary, result_folder;
  const tabulor::testing::TemporaryFolderOverride temporary_folder(temporary.path());
  std::string expected;
  {
    SharedStringTable t;
    t.set_fallback_folder(result_folder.path());
    intern_many(t, &expected);
    const std::vector<std::filesystem::path> spilled = files_in(temporary.path());
    ASSERT_EQ(spilled.size(), 1u) << "more than a chunk of entries is on disk";
    EXPECT_TRUE(spilled[0].filename().string().starts_with("tabulor-strings-" +
                                                           std::to_string(platform::current_process_id()) + "-"));
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(spilled[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    EXPECT_TRUE(std::filesystem::is_empty(result_folder.path()));
    std::vector<std::string> pieces;
    t.write_xml(1 << 20, [&](std::string& p) { pieces.push_back(p); });
    std::string all;
    for (const std::string& p : pieces) all += p;
    EXPECT_EQ(all.substr(all.find("\">") + 2), expected + "</sst>");
    // Texts after the part was written are kept after the ones read back.
    t.intern("one more");
    EXPECT_TRUE(xml_of(t).ends_with("<si><t>one more</t></si></sst>"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

// Without a usable temporary folder the spill file goes beside the result, and still
// goes with the table; with neither, interning fails as a write does.
TEST(SharedStringTable, WithoutATemporaryFolderTheTextsSpillBesideTheResult) {
  tabulor::testing::TempFolder result_folder;
  const tabulor::testing::TemporaryFolderOverride temporary_folder(result_folder.path() / "missing");
  {
    SharedStringTable t;
    t.set_fallback_folder(result_folder.path());
    intern_many(t);
    ASSERT_EQ(files_in(result_folder.path()).size(), 1u);
    EXPECT_TRUE(xml_of(t).ends_with("</sst>"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(result_folder.path()));
  SharedStringTable nowhere;
  nowhere.set_fallback_folder(result_folder.path() / "missing too");
  EXPECT_THROW(intern_many(nowhere), Error);
}

// The sweep removes the spill files that killed merges left in the temporary folder and
// beside the result, and only those: not one of a merge at work, nor a file of another
// name.
TEST(SharedStringTable, TheSweepRemovesTheSpillFilesOfKilledMerges) {
  tabulor::testing::TempFolder temporary, result_folder;
  const tabulor::testing::TemporaryFolderOverride temporary_folder(temporary.path());
  const std::string live = std::to_string(platform::current_process_id());
  const std::string killed = "tabulor-strings-2000000000-17-5.tmp";  // no process has such an id
  const std::vector<std::string> kept = {"tabulor-strings-" + live + "-1-2.tmp", "tabulor-strings-2000000000.tmp",
                                         "tabulor-strings-notes.tmp", "my-strings-2000000000-1.tmp"};
  for (const auto& folder : {temporary.path(), result_folder.path()}) {
    tabulor::testing::write_file(folder / killed, "entries");
    for (const std::string& name : kept) tabulor::testing::write_file(folder / name, "mine");
  }
  remove_abandoned_spill_files(result_folder.path());
  for (const auto& folder : {temporary.path(), result_folder.path()}) {
    EXPECT_FALSE(std::filesystem::exists(folder / killed)) << folder;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  }
}

// A block made elsewhere takes the indices after the table's, its own texts numbered as
// a table of their own would number them, and the texts interned after it follow it.
TEST(SharedStringTable, BlocksAreNumberedAfterTheTextsBeforeThem) {
  SharedStringTable t;
  t.intern("a");
  t.intern("b");
  StringBlock block;
  const std::vector<std::pair<std::string, std::uint32_t>> uses = {{"b", 0}, {"c", 1}, {"b", 0}, {"a", 2}};
  for (const auto& [text, index] : uses) EXPECT_EQ(block.add(text), index) << text;
  EXPECT_EQ(block.size(), 3u);
  EXPECT_EQ(t.append(block), 2u);
  t.begin_run();
  EXPECT_EQ(t.intern("a"), 5u) << "a new run forgets the texts before it";
  EXPECT_EQ(t.size(), 6u);
  EXPECT_EQ(t.uses(), 2u + 4u + 1u);
  EXPECT_TRUE(
      xml_of(t).ends_with("<si><t>a</t></si><si><t>b</t></si><si><t>b</t></si><si><t>c</t></si>"
                          "<si><t>a</t></si><si><t>a</t></si></sst>"));
}

}  // namespace
}  // namespace tabulor::xlsx::detail
