#include "files/file_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/temp_folder.h"

namespace tabulor::files {
namespace {

namespace fs = std::filesystem;

// A relative path text in the separators the listing uses: '\\' on Windows, '/' elsewhere.
std::string native(std::string text) {
  // On Windows "/Sub1/v.xlsx" becomes "\Sub1\v.xlsx"; elsewhere the text comes back unchanged.
  if (platform::kNativePathStyle == platform::PathStyle::Windows) {
    for (char& c : text)
      if (c == '/') c = '\\';
  }
  return text;
}

// The listing of folder (a text as the window shows it) as display texts.
std::vector<std::string> listed(const std::string& folder, const std::vector<std::string>& exts,
                                const std::vector<fs::path>& skip_folders = {},
                                const std::vector<fs::path>& skip_files = {}) {
  std::vector<std::string> texts;
  for (const fs::path& path : list_files(platform::path_from_utf8(folder), exts, skip_folders, skip_files))
    texts.push_back(platform::path_to_utf8(path));
  return texts;
}

// GoogleTest builds a new fixture object for each test, so no test sees files left by another.
class FilesList : public ::testing::Test {
 protected:
  // Tests pass names such as "in/s/b.xlsx" without making the folders first, so they rely on
  // write_file to create missing parents.
  void touch(const std::string& rel) { testing::write_file(root_ / rel, "x"); }
  void mkdir(const std::string& rel) { fs::create_directories(root_ / rel); }
  std::string root_text() const { return root_.str(); }

  testing::TempFolder root_;
};

TEST_F(FilesList, FilesBeforeSubfoldersEachInNaturalOrder) {
  for (const char* f : {"b.xlsx", "a10.xlsx", "a2.xlsx", "A1.XLSX", "数据10.xlsx", "数据2.xlsx", "sub10/z.xlsx",
                        "sub2/y.xlsx", "Sub1/x.xlsx", "Sub1/deeper/w.xlsx", "Sub1/v.xlsx", "d.xlsx/inside.xlsx"})
    touch(f);
  const std::string r = root_text();
  const std::vector<std::string> expected = {
      r + native("/A1.XLSX"),
      r + native("/a2.xlsx"),
      r + native("/a10.xlsx"),
      r + native("/b.xlsx"),
      r + native("/数据2.xlsx"),
      r + native("/数据10.xlsx"),
      r + native("/d.xlsx/inside.xlsx"),
      r + native("/Sub1/v.xlsx"),
      r + native("/Sub1/x.xlsx"),
      r + native("/Sub1/deeper/w.xlsx"),
      r + native("/sub2/y.xlsx"),
      r + native("/sub10/z.xlsx"),
  };
  EXPECT_EQ(listed(r, {"xlsx"}), expected);
}

TEST_F(FilesList, ExtensionsOnTheLastDotIgnoringCase) {
  for (const char* f : {"a.xlsx", "b.XLS", "c.Xlsx", "d.xlsx.bak", "e.txt", "xlsx", "f.tar.xls", "g.xlsm"}) touch(f);
  const std::string r = root_text();
  EXPECT_EQ(listed(r, {"xlsx"}), (std::vector<std::string>{r + native("/a.xlsx"), r + native("/c.Xlsx")}));
  EXPECT_EQ(listed(r, {"XLSX", "xls"}), (std::vector<std::string>{r + native("/a.xlsx"), r + native("/b.XLS"),
                                                                  r + native("/c.Xlsx"), r + native("/f.tar.xls")}));
}

TEST_F(FilesList, SkipsExcelOwnerFiles) {
  for (const char* f : {"~$Book1.xlsx", "Book1.xlsx", "sub/~$x.xls", "sub/x.xls", "a~$.xlsx"}) touch(f);
  const std::string r = root_text();
  EXPECT_EQ(listed(r, {"xlsx", "xls"}),
            (std::vector<std::string>{r + native("/a~$.xlsx"), r + native("/Book1.xlsx"), r + native("/sub/x.xls")}));
}

TEST_F(FilesList, PathsBeginWithTheFolderTextExactlyAsPassed) {
  touch("in/a.xlsx");
  touch("in/s/b.xlsx");
  const std::string r = root_text() + native("/in");
  EXPECT_EQ(listed(r, {"xlsx"}), (std::vector<std::string>{r + native("/a.xlsx"), r + native("/s/b.xlsx")}));
  // A trailing separator is not doubled; a doubled one in the middle is kept as given.
  EXPECT_EQ(listed(r + native("/"), {"xlsx"}),
            (std::vector<std::string>{r + native("/a.xlsx"), r + native("/s/b.xlsx")}));
  const std::string odd = root_text() + native("//in");
  EXPECT_EQ(listed(odd, {"xlsx"}), (std::vector<std::string>{odd + native("/a.xlsx"), odd + native("/s/b.xlsx")}));
}

TEST_F(FilesList, EmptyFoldersAndNoMatches) {
  mkdir("empty/also-empty");
  touch("notes.txt");
  EXPECT_TRUE(listed(root_text(), {"xlsx"}).empty());
}

TEST_F(FilesList, DoesNotFollowLinkedFolders) {
#ifdef _WIN32
  GTEST_SKIP()
      << "std::filesystem of mingw-w64's libstdc++ cannot create symbolic links (\"Function not implemented\")";
#endif
  touch("a/x.xlsx");
  fs::create_directory_symlink(root_.path(), root_ / "a" / "loop");
  const std::string r = root_text();
  EXPECT_EQ(listed(r, {"xlsx"}), (std::vector<std::string>{r + native("/a/x.xlsx")}));
}

TEST_F(FilesList, SkippedFoldersAreLeftOutWithTheirSubtreeButTheListedFolderIsNot) {
  for (const char* f : {"a.xlsx", "out/o.xlsx", "out/deeper/p.xlsx", "sub/out/q.xlsx", "sub/b.xlsx"}) touch(f);
  const std::string r = root_text();
  // Named as typed in another spelling: a doubled separator and a "." component.
  const fs::path out = platform::path_from_utf8(r + native("//./out"));
  EXPECT_EQ(listed(r, {"xlsx"}, {out}), (std::vector<std::string>{r + native("/a.xlsx"), r + native("/sub/b.xlsx"),
                                                                  r + native("/sub/out/q.xlsx")}));
  // The folder being listed is listed even when it is one of the skipped folders.
  EXPECT_EQ(listed(r + native("/out"), {"xlsx"}, {out}),
            (std::vector<std::string>{r + native("/out/o.xlsx"), r + native("/out/deeper/p.xlsx")}));
  // A skipped folder that does not exist changes nothing.
  EXPECT_EQ(listed(r, {"xlsx"}, {root_ / "missing"}).size(), 5u);
}

TEST_F(FilesList, SkippedFilesAreLeftOutWhereverTheyLieAndHoweverTheyAreSpelled) {
  for (const char* f : {"a.xlsx", "合并结果.xlsx", "out/合并结果.xlsx", "out/b.xlsx", "other/合并结果.xlsx"}) touch(f);
  const std::string r = root_text();
  struct Case {
    const char* what;
    std::vector<fs::path> skip;
    std::vector<std::string> listed;
  };
  // Files first, then the subfolders ("other" before "out"), each in natural order.
  const Case cases[] = {
      {"the result beside the sources",
       {root_ / "合并结果.xlsx"},
       {r + native("/a.xlsx"), r + native("/other/合并结果.xlsx"), r + native("/out/b.xlsx"),
        r + native("/out/合并结果.xlsx")}},
      {"the result in a subfolder, spelled another way",
       {platform::path_from_utf8(r + native("/./out//合并结果.xlsx"))},
       {r + native("/a.xlsx"), r + native("/合并结果.xlsx"), r + native("/other/合并结果.xlsx"),
        r + native("/out/b.xlsx")}},
      {"a result not written yet",
       {root_ / "new" / "合并结果.xlsx"},
       {r + native("/a.xlsx"), r + native("/合并结果.xlsx"), r + native("/other/合并结果.xlsx"),
        r + native("/out/b.xlsx"), r + native("/out/合并结果.xlsx")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed(r, {"xlsx"}, {}, c.skip), c.listed);
  }
}

// Past 260 characters Windows takes a path only with the \\?\ prefix, and the C runtime's
// opendir lists some other folder: the listing must still find every workbook, skip the
// save folder inside it, and give the paths as the folder was passed, without the prefix.
TEST_F(FilesList, AFolderWithAPathLongerThanWindowsOldLimitIsListedWhole) {
  std::string deep = "源";
  for (int i = 0; platform::path_from_utf8(deep).native().size() < 330; ++i)
    deep += native("/很长的文件夹名称 ") + std::to_string(i);
  touch(deep + "/甲.xlsx");
  touch(deep + "/子 目录/乙.xlsx");
  touch(deep + "/保存/合并结果.xlsx");
  const std::string r = root_text() + native("/") + native(deep);
  ASSERT_GT(platform::path_from_utf8(r).native().size(), 300u);
  EXPECT_EQ(listed(r, {"xlsx"}, {platform::path_from_utf8(r + native("/保存"))}),
            (std::vector<std::string>{r + native("/甲.xlsx"), r + native("/子 目录/乙.xlsx")}));
  EXPECT_THROW(listed(r + native("/不存在"), {"xlsx"}), fs::filesystem_error);
}

TEST_F(FilesList, MissingFolderIsAnError) {
  EXPECT_THROW(listed(root_text() + native("/nope"), {"xlsx"}), fs::filesystem_error);
}

}  // namespace
}  // namespace tabulor::files
