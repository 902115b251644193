#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/paths.h"
#include "vornkit/vornkit.h"

namespace tabulor::vornkit {
namespace {

namespace fs = std::filesystem;

// A relative path text in the separators the listing uses: '\\' on Windows, '/' elsewhere.
std::string native(std::string text) {
  if (platform::kNativePathStyle == platform::PathStyle::Windows) {
    for (char& c : text)
      if (c == '/') c = '\\';
  }
  return text;
}

class FilesList : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("tabulor-files-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void touch(const std::string& rel) {
    const fs::path p = root_ / platform::path_from_utf8(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  void mkdir(const std::string& rel) { fs::create_directories(root_ / platform::path_from_utf8(rel)); }
  std::string root_text() const { return platform::path_to_utf8(root_); }

  fs::path root_;
};

TEST_F(FilesList, FilesBeforeSubfoldersEachInNaturalOrder) {
  for (const char* f : {"b.xlsx", "a10.xlsx", "a2.xlsx", "A1.XLSX", "数据10.xlsx", "数据2.xlsx",
                        "sub10/z.xlsx", "sub2/y.xlsx", "Sub1/x.xlsx", "Sub1/deeper/w.xlsx", "Sub1/v.xlsx",
                        "d.xlsx/inside.xlsx"})
    touch(f);
  const std::string r = root_text();
  const std::vector<std::string> expected = {
      r + native("/A1.XLSX"),         r + native("/a2.xlsx"),         r + native("/a10.xlsx"),          r + native("/b.xlsx"),
      r + native("/数据2.xlsx"),      r + native("/数据10.xlsx"),     r + native("/d.xlsx/inside.xlsx"), r + native("/Sub1/v.xlsx"),
      r + native("/Sub1/x.xlsx"),     r + native("/Sub1/deeper/w.xlsx"), r + native("/sub2/y.xlsx"),    r + native("/sub10/z.xlsx"),
  };
  EXPECT_EQ(get_files_list(r, {"xlsx"}), expected);
}

TEST_F(FilesList, ExtensionsOnTheLastDotIgnoringCase) {
  for (const char* f : {"a.xlsx", "b.XLS", "c.Xlsx", "d.xlsx.bak", "e.txt", "xlsx", "f.tar.xls", "g.xlsm"}) touch(f);
  const std::string r = root_text();
  EXPECT_EQ(get_files_list(r, {"xlsx"}), (std::vector<std::string>{r + native("/a.xlsx"), r + native("/c.Xlsx")}));
  EXPECT_EQ(get_files_list(r, {"XLSX", "xls"}),
            (std::vector<std::string>{r + native("/a.xlsx"), r + native("/b.XLS"), r + native("/c.Xlsx"), r + native("/f.tar.xls")}));
}

TEST_F(FilesList, SkipsExcelOwnerFiles) {
  for (const char* f : {"~$Book1.xlsx", "Book1.xlsx", "sub/~$x.xls", "sub/x.xls", "a~$.xlsx"}) touch(f);
  const std::string r = root_text();
  EXPECT_EQ(get_files_list(r, {"xlsx", "xls"}),
            (std::vector<std::string>{r + native("/a~$.xlsx"), r + native("/Book1.xlsx"), r + native("/sub/x.xls")}));
}

TEST_F(FilesList, PathsBeginWithTheFolderTextExactlyAsPassed) {
  touch("in/a.xlsx");
  touch("in/s/b.xlsx");
  const std::string r = root_text() + native("/in");
  EXPECT_EQ(get_files_list(r, {"xlsx"}), (std::vector<std::string>{r + native("/a.xlsx"), r + native("/s/b.xlsx")}));
  // A trailing separator is not doubled; a doubled one in the middle is kept as given.
  EXPECT_EQ(get_files_list(r + native("/"), {"xlsx"}), (std::vector<std::string>{r + native("/a.xlsx"), r + native("/s/b.xlsx")}));
  const std::string odd = root_text() + native("//in");
  EXPECT_EQ(get_files_list(odd, {"xlsx"}), (std::vector<std::string>{odd + native("/a.xlsx"), odd + native("/s/b.xlsx")}));
}

TEST_F(FilesList, EmptyFoldersAndNoMatches) {
  mkdir("empty/also-empty");
  touch("notes.txt");
  EXPECT_TRUE(get_files_list(root_text(), {"xlsx"}).empty());
}

TEST_F(FilesList, DoesNotFollowLinkedFolders) {
#ifdef _WIN32
  GTEST_SKIP() << "std::filesystem of mingw-w64's libstdc++ cannot create symbolic links (\"Function not implemented\")";
#endif
  touch("a/x.xlsx");
  fs::create_directory_symlink(root_, root_ / "a" / "loop");
  const std::string r = root_text();
  EXPECT_EQ(get_files_list(r, {"xlsx"}), (std::vector<std::string>{r + native("/a/x.xlsx")}));
}

TEST_F(FilesList, MissingFolderIsAnError) {
  EXPECT_THROW(get_files_list(root_text() + native("/nope"), {"xlsx"}), fs::filesystem_error);
}

TEST(IncludeExcelIllegalCharacter, TheSevenCharacters) {
  for (const char* bad : {"a:b", "a\\b", "a/b", "what?", "*", "[1]", "x]", "2024/01"})
    EXPECT_TRUE(include_excel_illegal_character(bad)) << bad;
  for (const char* good : {"Sheet1", "数据 表", "a-b_c.d", "(1)", "{x}", "", "a'b", "！？：＊"})
    EXPECT_FALSE(include_excel_illegal_character(good)) << good;
}

}  // namespace
}  // namespace tabulor::vornkit
