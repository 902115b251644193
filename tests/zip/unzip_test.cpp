// The package extraction: archives written by Python's zipfile, hostile ones included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/paths.h"
#include "update/support.h"
#include "zip/crafted_zip.h"
#include "zip/unzip.h"

namespace tabulor::zip {
namespace {

namespace fs = std::filesystem;
namespace test = update::test;
using test::read_file;
using test::TempFolder;
using test::tree;
using test::ZipEntry;

// Each test gets its own root folder, with the archive and the destination side by side in it. A
// member that climbs out of the destination would therefore show up in a listing of the root.
class Unzip : public ::testing::Test {
 protected:
  TempFolder root;  // the archive lives here, beside the destination
  fs::path zip = root / "Tabulor.zip";
  // Built from `root`, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path dst = root / "program";
  void SetUp() override { fs::create_directory(dst); }
};

// Covers a file that is replaced, parent folders that have no member of their own, a folder
// member, binary data, names outside ASCII and an empty file.
TEST_F(Unzip, ExtractsMembersInOrderCreatingFoldersAndReplacingFiles) {
  test::write_file(dst / "Tabulor", "old program");
  // The third value is a Unix mode in octal: 0100755 is a regular file with permissions 755,
  // 040755 a folder.
  test::make_zip(zip, {{"Tabulor", "new program", 0100755},
                       {"lib/tcl8.6/init.tcl", "# init"},
                       {"images/", "", 040755},
                       {"images/ovk.png", std::string("\x89PNG\0\x01", 6), 0100644, true},
                       {"数据/说明.txt", "中文"},
                       {"empty.txt", ""}});
  // The folder member images/ counts among the six; lib/ and 数据/, created only as parents, do not.
  EXPECT_EQ(unzip_file(zip, dst), 6u);
  EXPECT_EQ(read_file(dst / "Tabulor"), "new program");
  EXPECT_EQ(read_file(dst / "lib/tcl8.6/init.tcl"), "# init");
  // The explicit length keeps the bytes from the NUL onwards, which a plain literal would lose.
  EXPECT_EQ(read_file(dst / "images/ovk.png"), std::string("\x89PNG\0\x01", 6));
  // The names are UTF-8 and are converted explicitly, because Windows would read a narrow string
  // in its own code page.
  EXPECT_EQ(read_file(dst / tabulor::platform::path_from_utf8("数据") / tabulor::platform::path_from_utf8("说明.txt")),
            "中文");
  EXPECT_EQ(read_file(dst / "empty.txt"), "");
#ifndef _WIN32
  // The executable bit travels with the package: the restart runs the new file (POSIX only:
  // Windows files carry no mode bits).
  struct stat st {};
  ASSERT_EQ(stat((dst / "Tabulor").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  // The full listing also shows that no staging folder stays behind.
  EXPECT_EQ(tree(dst), (std::vector<std::string>{"Tabulor", "empty.txt", "images/", "images/ovk.png", "lib/",
                                                 "lib/tcl8.6/", "lib/tcl8.6/init.tcl", "数据/", "数据/说明.txt"}));
}

// A zip may hold the same name twice. Members are put in place in archive order, so the second
// content replaces the first.
TEST_F(Unzip, LaterMemberOfTheSameNameWins) {
  test::make_zip(zip, {{"a.txt", "first"}, {"a.txt", "second"}});
  unzip_file(zip, dst);
  EXPECT_EQ(read_file(dst / "a.txt"), "second");
}

// A ".." is dropped and not resolved: "a/../../b" gives "a/b", where resolving it would lose the
// "a". Backslashes count as separators on every platform. A drive goes only from the front, even
// behind a slash, so "/C:/x" gives "x" while "a/C:/b" stays as it is. An empty result means that
// no name is left to write to.
TEST(UnzipNames, HostileNamesStayInside) {
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"../../x", "x"},
      {"/etc/x", "etc/x"},
      {"C:\\x", "x"},
      {"C:/Windows/x", "Windows/x"},
      {"c:x", "x"},
      {"\\\\server\\share\\x", "server/share/x"},
      {"a/../../b", "a/b"},
      {"./a/./b", "a/b"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"/C:/x", "x"},
      {"../", ""},
      {"C:", ""},
      {"a/C:/b", "a/C:/b"},
      {"..a/b..", "..a/b.."},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_member_name(c.name), c.expected) << c.name;
}

TEST_F(Unzip, HostileMembersLandInsideTheFolder) {
  test::make_zip(zip, {{"../../x", "dotdot"}, {"/etc/x", "absolute"}, {"C:\\y", "drive"}, {"../", ""}});
  // Three of four: "../" is reduced to an empty name and is not counted.
  EXPECT_EQ(unzip_file(zip, dst), 3u);
  EXPECT_EQ(read_file(dst / "x"), "dotdot");
  EXPECT_EQ(read_file(dst / "etc/x"), "absolute");
  EXPECT_EQ(read_file(dst / "y"), "drive");
  // Nothing beside the destination but the archive itself.
  EXPECT_EQ(tree(root.path()), (std::vector<std::string>{"Tabulor.zip", "program/", "program/etc/", "program/etc/x",
                                                         "program/x", "program/y"}));
}

// The upper octal digits of the mode give the file type, for instance 0120000 for a symbolic link.
// The type alone must lead to refusal, whatever the member's content.
TEST_F(Unzip, LinksAndDevicesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    unsigned mode;
  } cases[] = {{"symlink", 0120777},
               {"character device", 0020644},
               {"block device", 0060644},
               {"fifo", 0010644},
               {"socket", 0140755}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The harmless member comes first. If types were checked only as each member is written,
    // Tabulor would already be in the folder when the bad one is met.
    test::make_zip(zip, {{"Tabulor", "new program", 0100755}, {"evil", "/etc/passwd", c.mode}});
    EXPECT_THROW(unzip_file(zip, dst), UnzipError);
    EXPECT_TRUE(tree(dst).empty());
  }
}

TEST_F(Unzip, ALinkAlreadyInTheFolderLeadsNowhere) {
#ifdef _WIN32
  GTEST_SKIP()
      << "std::filesystem of mingw-w64's libstdc++ cannot create symbolic links (\"Function not implemented\")";
#endif
  // A second temporary folder as the link's target, so anything written through the link can be
  // seen there.
  TempFolder outside;
  fs::create_directory_symlink(outside.path(), dst / "lib");
  test::make_zip(zip, {{"lib/evil", "through a link"}});
  // The name lib/evil is harmless in itself; what must be noticed is that lib on disk is a link
  // and not a folder.
  EXPECT_THROW(unzip_file(zip, dst), UnzipError);
  EXPECT_TRUE(tree(outside.path()).empty());

  // A member named like the link replaces the link, not the file it points to.
  test::write_file(outside / "target", "keep");
  fs::create_symlink(outside / "target", dst / "Tabulor.so");
  test::make_zip(zip, {{"Tabulor.so", "new library"}});
  unzip_file(zip, dst);
  // Opening the existing path for writing would follow the link and overwrite the target. The link
  // itself has to give way to a regular file.
  EXPECT_FALSE(fs::is_symlink(dst / "Tabulor.so"));
  EXPECT_EQ(read_file(dst / "Tabulor.so"), "new library");
  EXPECT_EQ(read_file(outside / "target"), "keep");
}

// A file that is no archive yields 0 and no exception, even when it begins with a local header's
// signature. Damage in a real archive throws instead.
TEST_F(Unzip, NotAZipArchiveDoesNothing) {
  for (const std::string& bytes : {std::string(), std::string("PK\x03\x04 but no directory"), std::string(5000, 'x')}) {
    test::write_file(zip, bytes);
    EXPECT_EQ(unzip_file(zip, dst), 0u);
    EXPECT_TRUE(tree(dst).empty());
  }
}

TEST_F(Unzip, DamagedDataFailsBeforeAnythingIsWritten) {
  // The flagged member comes second, so extracting straight into place would have written Tabulor
  // before reaching it.
  test::make_zip(zip, {{"Tabulor", "new program"}, {"Tabulor.so", "new library with damage", 0100644, true, true}});
  EXPECT_THROW(unzip_file(zip, dst), UnzipError);
  EXPECT_TRUE(tree(dst).empty());
}

TEST_F(Unzip, TruncatedDirectoryFails) {
  test::make_zip(zip, {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
  std::string bytes = read_file(zip);
  // Drop the middle of the archive (local data and part of the directory), keep the end record.
  const std::string end = bytes.substr(bytes.size() - 22);
  // The end record still gives the old place and size of the directory, but two local headers of
  // 30 bytes each already reach past byte 40, so the directory is gone. With an end record present
  // this is damage and must throw, not return 0.
  test::write_file(zip, bytes.substr(0, 40) + end);
  EXPECT_THROW(unzip_file(zip, dst), UnzipError);
}

// One member is deflated and the other stored, so both ways of reading are tried with the moved
// offsets.
TEST_F(Unzip, Zip64ArchivesAreExtracted) {
  // Sizes and offsets in ZIP64 extra fields, the directory found through a ZIP64 end record,
  // all behind a stub that moves every offset.
  test::write_file(zip, testing::craft_zip({{"Tabulor", "new program"}, {"lib/a.tcl", std::string(5000, 'a'), false}},
                                           {std::string(300, 's'), true, true}));
  EXPECT_EQ(unzip_file(zip, dst), 2u);
  EXPECT_EQ(read_file(dst / "Tabulor"), "new program");
  EXPECT_EQ(read_file(dst / "lib/a.tcl"), std::string(5000, 'a'));
}

TEST_F(Unzip, ArchivesTheReaderRefusesFailBeforeAnythingIsWritten) {
  const std::uint64_t MiB = std::uint64_t{1} << 20;
  struct Case {
    const char* what;
    // The bomb declares 2097152 bytes from 100 packed ones, the second inflates to 500 bytes where
    // 100 are declared, and the third is stored with a checksum that is not its own.
    testing::CraftedMember bad;
  } cases[] = {
      {"a zip bomb", {"bomb", "tiny", true, 2 * MiB, 100}},
      {"longer than declared", {"long", std::string(500, 'l'), true, 100}},
      {"a checksum that does not match", {"crc", "data", false, {}, {}, 1234}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The good member stands first again, so an empty destination shows that the whole archive was
    // checked before the first file was put in place.
    test::write_file(zip, testing::craft_zip({{"Tabulor", "new program"}, c.bad}));
    EXPECT_THROW(unzip_file(zip, dst), UnzipError);
    EXPECT_TRUE(tree(dst).empty());
  }
}

TEST_F(Unzip, AStagingFolderLeftByAnInterruptedRunGoes) {
  // Stands in for what a run stopped halfway leaves in the staging folder.
  test::write_file(dst / ".tabulor-unzip/3", "half a member");
  test::make_zip(zip, {{"Tabulor", "new program"}});
  EXPECT_EQ(unzip_file(zip, dst), 1u);
  // Neither the old leftover nor this run's own staging folder remains, and the leftover is not
  // taken for a member.
  EXPECT_EQ(tree(dst), (std::vector<std::string>{"Tabulor"}));
}

TEST_F(Unzip, TheStagingFolderMakesWayForAMemberOfItsName) {
  // The first member's folder has the very name used for staging, so clearing the staging folder
  // must not take the extracted file with it.
  test::make_zip(zip, {{".tabulor-unzip/x", "inside"}, {"y", "beside"}});
  EXPECT_EQ(unzip_file(zip, dst), 2u);
  // The folder listed here belongs to the member: it holds x and no staged files.
  EXPECT_EQ(tree(dst), (std::vector<std::string>{".tabulor-unzip/", ".tabulor-unzip/x", "y"}));
  EXPECT_EQ(read_file(dst / ".tabulor-unzip/x"), "inside");
}

TEST_F(Unzip, AMemberThatCannotBeWrittenFailsAndLeavesNoPartialFile) {
  // A folder already holds the name that the second member needs as a file.
  fs::create_directory(dst / "images");
  test::make_zip(zip, {{"Tabulor", "new program"}, {"images", "a file where a folder is"}});
  EXPECT_THROW(unzip_file(zip, dst), UnzipError);
  // Faults in the archive's data are found before any writing, but this one appears only when
  // files are put in place, and what was placed earlier is not rolled back.
  EXPECT_EQ(read_file(dst / "Tabulor"), "new program");  // members before it stay
  // The folder is still there, with no partial file and no staging folder beside it.
  EXPECT_EQ(tree(dst), (std::vector<std::string>{"Tabulor", "images/"}));
}

}  // namespace
}  // namespace tabulor::zip
