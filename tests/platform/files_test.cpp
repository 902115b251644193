// Opening, positioning and replacing files through the platform layer, with names of any
// characters and offsets past 4 GiB.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace tabulor::platform {
namespace {

namespace fs = std::filesystem;

using tabulor::testing::read_file;

void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(path_to_utf8(entry.path().filename()));
  return names;
}

TEST(OpenFile, NamesOfAnyCharactersWriteAndReadBack) {
  tabulor::testing::TempFolder folder;
  const fs::path file = folder.path() / path_from_utf8("合并结果 2024 ü.xlsx");
  std::FILE* out = open_file(file, "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::fwrite("abc", 1, 3, out), 3u);
  std::fclose(out);
  // The file carries the name it was given, not a mangled narrow form of it.
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"合并结果 2024 ü.xlsx"});

  std::FILE* in = open_file(file, "rb");
  ASSERT_NE(in, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 3u);
  std::fclose(in);
  EXPECT_EQ(std::string(buffer), "abc");

  errno = 0;
  EXPECT_EQ(open_file(folder.path() / "missing" / "x.xlsx", "rb"), nullptr);
  EXPECT_NE(errno, 0);
}

TEST(OpenFile, SeekAndSizeReachPastFourGibibytes) {
  tabulor::testing::TempFolder folder;
  const fs::path file = folder.path() / "big.bin";
  std::FILE* f = open_file(file, "wb+");
  ASSERT_NE(f, nullptr);
  // Past what a 32-bit long holds: the file is sparse where the system allows it.
  const std::uint64_t far = (std::uint64_t{5} << 30) + 7;
  ASSERT_TRUE(seek_file(f, far));
  ASSERT_EQ(std::fwrite("Z", 1, 1, f), 1u);
  ASSERT_TRUE(seek_file(f, 2));
  ASSERT_EQ(std::fwrite("xy", 1, 2, f), 2u);
  std::fflush(f);

  // The size is the end of the file, and the position stays where it was.
  ASSERT_TRUE(seek_file(f, 1));
  EXPECT_EQ(file_size_of_open(f), far + 1);
  char c = 0;
  ASSERT_EQ(std::fread(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, '\0');
  ASSERT_EQ(std::fread(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, 'x');

  ASSERT_TRUE(seek_file(f, far));
  ASSERT_EQ(std::fread(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, 'Z');
  std::fclose(f);
  EXPECT_EQ(fs::file_size(file), far + 1);
}

// A private file is new: one already there, or a link, is never opened (another user's
// link in a shared temporary folder would otherwise lead the texts elsewhere). The file
// made reads back what was written, and it and its folder flush to the disk.
TEST(PrivateFile, IsMadeNewReadsBackAndFlushes) {
  testing::TempFolder dir;
  const fs::path path = dir / "私有.tmp";
  std::FILE* file = create_private_file(path);
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("texts", file), 0);
  EXPECT_TRUE(flush_open_file_to_disk(file));
  ASSERT_TRUE(seek_file(file, 0));
  char back[6] = {};
  EXPECT_EQ(std::fread(back, 1, 5, file), 5u);
  EXPECT_STREQ(back, "texts");
  std::fclose(file);
  EXPECT_TRUE(flush_folder_to_disk(dir.path()));
  EXPECT_FALSE(flush_folder_to_disk(dir.path() / "missing"));
  EXPECT_EQ(create_private_file(path), nullptr) << "an existing file is not opened again";
  EXPECT_EQ(testing::read_file(path), "texts");
#ifndef _WIN32
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(dir / "elsewhere", dir / "link.tmp");
  EXPECT_EQ(create_private_file(dir / "link.tmp"), nullptr);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
#endif
}

// The faults a user can act on, from the codes either system gives.
TEST(FileFault, IsReadFromTheErrorCodes) {
  const std::vector<std::pair<std::error_code, FileFault>> cases = {
      {std::make_error_code(std::errc::permission_denied), FileFault::NoAccess},
      {std::make_error_code(std::errc::filename_too_long), FileFault::PathTooLong},
      {std::make_error_code(std::errc::no_such_file_or_directory), FileFault::NotFound},
      {std::make_error_code(std::errc::not_a_directory), FileFault::NotFound},
      {std::make_error_code(std::errc::no_space_on_device), FileFault::DiskFull},
      {std::make_error_code(std::errc::io_error), FileFault::Other},
#ifdef _WIN32
      {std::error_code(5, std::system_category()), FileFault::NoAccess},       // ERROR_ACCESS_DENIED
      {std::error_code(206, std::system_category()), FileFault::PathTooLong},  // ERROR_FILENAME_EXCED_RANGE
      {std::error_code(3, std::system_category()), FileFault::NotFound},       // ERROR_PATH_NOT_FOUND
      {std::error_code(112, std::system_category()), FileFault::DiskFull},     // ERROR_DISK_FULL
#endif
  };
  for (const auto& [error, fault] : cases) EXPECT_EQ(fault_of(error), fault) << error.message();
}

TEST(ReplaceFileAtomically, WritesNewAndReplacesOldLeavingNothingBeside) {
  tabulor::testing::TempFolder folder;
  const fs::path target = folder.path() / path_from_utf8("设置.ini");
  ASSERT_TRUE(replace_file_atomically(target, "first\r\n"));
  EXPECT_EQ(read_file(target), "first\r\n");
  ASSERT_TRUE(replace_file_atomically(target, std::string("se\0cond", 7)));
  EXPECT_EQ(read_file(target), std::string("se\0cond", 7));
  ASSERT_TRUE(replace_file_atomically(target, ""));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"设置.ini"});
}

TEST(ReplaceFileAtomically, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  tabulor::testing::TempFolder folder;
  // A folder of that name cannot be replaced by a file: the new file is written in full,
  // then the rename fails.
  const fs::path target = folder.path() / "settings.ini";
  fs::create_directory(target);
  write_all(target / "inside.txt", "kept");
  EXPECT_FALSE(replace_file_atomically(target, "new content"));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read_file(target / "inside.txt"), "kept");
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"settings.ini"});

  // A missing folder: nothing can be created.
  EXPECT_FALSE(replace_file_atomically(folder.path() / "missing" / "settings.ini", "x"));
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"settings.ini"});
}

#ifndef _WIN32
TEST(ReplaceFileAtomically, KeepsThePermissionsOfTheFileItReplaces) {
  tabulor::testing::TempFolder folder;
  const fs::path fresh = folder.path() / "fresh.ini";
  ASSERT_TRUE(replace_file_atomically(fresh, "a"));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::mask, static_cast<fs::perms>(0644));

  for (const unsigned bits : {0600u, 0640u, 0755u, 0444u}) {
    const fs::path target = folder.path() / ("mode" + std::to_string(bits) + ".ini");
    write_all(target, "old");
    fs::permissions(target, static_cast<fs::perms>(bits), fs::perm_options::replace);
    ASSERT_TRUE(replace_file_atomically(target, "new")) << std::oct << bits;
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, static_cast<fs::perms>(bits)) << std::oct << bits;
  }
}

TEST(ReplaceFileAtomically, AFailedWriteLeavesTheOldContent) {
  tabulor::testing::TempFolder folder;
  const fs::path target = folder.path() / "settings.ini";
  write_all(target, "old content");
  // Files of this process may not grow past 16 bytes: the write of the new file fails
  // part way, whoever runs the test (root passes permission checks).
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 16;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool replaced = replace_file_atomically(target, std::string(4096, 'n'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"settings.ini"});
}
#endif

// A folder inside parent whose path is longer than 300 characters, through nested folders
// with Chinese names: beyond what Windows' file functions take without the \\?\ prefix.
fs::path long_folder_in(const fs::path& parent) {
  fs::path deep = parent;
  for (int i = 0; path_to_utf8(deep).size() <= 300 || deep.native().size() <= 300; ++i)
    deep /= path_from_utf8("深层的文件夹名称_" + std::to_string(1000 + i));
  return deep;
}

// Every file operation of the platform layer on paths past the old limit of 260
// characters. On Windows the C runtime's stat refuses prefixed paths, and the opendir
// under std::filesystem's directory_iterator lists another folder for a long one.
TEST(LongPaths, EveryFileOperationWorksBeyondTheOldLimit) {
  tabulor::testing::TempFolder folder;
  const fs::path top = folder.path() / path_from_utf8("顶层");
  const fs::path deep = long_folder_in(top);
  ASSERT_GT(deep.native().size(), 300u);
  std::error_code ec;

  EXPECT_TRUE(platform::create_directories(deep / path_from_utf8("子 目录"), ec)) << ec.message();
  EXPECT_FALSE(platform::create_directories(deep, ec)) << "made again";
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(platform::is_directory(deep, ec));
  EXPECT_EQ(platform::status(deep, ec).type(), fs::file_type::directory);
  EXPECT_FALSE(platform::create_directory(deep, ec));
  EXPECT_FALSE(ec) << "an existing folder is no error: " << ec.message();

  const fs::path book = deep / path_from_utf8("工作簿 甲.xlsx");
  std::FILE* out = open_file(book, "wb");
  ASSERT_NE(out, nullptr) << "open_file on a path of " << book.native().size() << " characters";
  EXPECT_EQ(std::fwrite("12345", 1, 5, out), 5u);
  std::fclose(out);
  EXPECT_TRUE(platform::exists(book, ec));
  EXPECT_TRUE(platform::is_regular_file(book, ec));
  EXPECT_EQ(platform::file_size(book, ec), 5u);
  EXPECT_TRUE(flush_file_to_disk(book));
  {
    std::ofstream stream = open_output_stream(deep / path_from_utf8("说明.txt"));
    stream << "text";
  }
  {
    std::ifstream stream = open_input_stream(deep / path_from_utf8("说明.txt"));
    std::string text;
    stream >> text;
    EXPECT_EQ(text, "text");
  }
  EXPECT_TRUE(replace_file_atomically(deep / path_from_utf8("设置.ovk"), "srcpath=x"));
  EXPECT_TRUE(replace_file_atomically(deep / path_from_utf8("设置.ovk"), "srcpath=y"));

  // The listing names exactly what is in the long folder, each as what it is.
  std::map<std::string, EntryKind> listed;
  for (const FolderEntry& entry : list_folder(deep, ec)) listed[path_to_utf8(entry.name)] = entry.kind;
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(listed, (std::map<std::string, EntryKind>{{"子 目录", EntryKind::Folder},
                                                      {"工作簿 甲.xlsx", EntryKind::File},
                                                      {"说明.txt", EntryKind::File},
                                                      {"设置.ovk", EntryKind::File}}));

  const fs::path renamed = deep / path_from_utf8("工作簿 乙.xlsx");
  platform::rename(book, renamed, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(platform::exists(book, ec));
  EXPECT_TRUE(
      platform::equivalent(renamed, deep / path_from_utf8("子 目录") / ".." / path_from_utf8("工作簿 乙.xlsx"), ec));
  EXPECT_FALSE(platform::equivalent(renamed, deep / path_from_utf8("说明.txt"), ec));
  EXPECT_EQ(full_path(deep / path_from_utf8("子 目录") / ".." / path_from_utf8("说明.txt")),
            full_path(deep / path_from_utf8("说明.txt")));
  EXPECT_FALSE(path_to_utf8(full_path(deep)).starts_with("\\\\?\\")) << "the prefix is never shown";

  EXPECT_TRUE(platform::remove(renamed, ec));
  EXPECT_FALSE(platform::remove(renamed, ec)) << "nothing left to remove";
  EXPECT_FALSE(ec) << "a missing file is no error: " << ec.message();
  // The whole tree: the four folders at least, two files, the link-free subfolder.
  EXPECT_GE(platform::remove_all(top, ec), 5u) << ec.message();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(platform::exists(top, ec));
  EXPECT_TRUE(list_folder(folder.path(), ec).empty());
}

TEST(ListFolder, AMissingFolderIsAnErrorAndAnEmptyOneIsNot) {
  tabulor::testing::TempFolder folder;
  std::error_code ec;
  EXPECT_TRUE(list_folder(folder.path(), ec).empty());
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(list_folder(folder.path() / "missing", ec).empty());
  EXPECT_TRUE(ec);
  EXPECT_TRUE(list_folder(long_folder_in(folder.path()), ec).empty());
  EXPECT_TRUE(ec) << "a missing long folder";
}

TEST(SetUnixPermissions, SetsTheBitsWhereTheSystemHasThem) {
  tabulor::testing::TempFolder folder;
  const fs::path file = folder.path() / "program";
  write_all(file, "#!/bin/sh\n");
  std::error_code ec = std::make_error_code(std::errc::io_error);
  set_unix_permissions(file, 0750, ec);
  EXPECT_FALSE(ec) << ec.message();
  set_unix_permissions(folder.path() / "missing", 0644, ec);
#ifdef _WIN32
  // No such bits: nothing is done, the file stays writable, and nothing is reported.
  EXPECT_FALSE(ec) << ec.message();
  write_all(file, "still writable");
  EXPECT_EQ(read_file(file), "still writable");
#else
  EXPECT_TRUE(ec);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, static_cast<fs::perms>(0750));
  set_unix_permissions(file, 04755, ec);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, static_cast<fs::perms>(04755));
#endif
}

TEST(OwnerInName, TheIdRightAfterThePrefixAndBeforeTheSeparator) {
  struct Case {
    std::string_view name;
    unsigned long owner;
  };
  const Case cases[] = {
      {"合并结果.xlsx.~tmp4711-93", 4711},
      {"合并结果.xlsx.~tmp4294967295-1", 4294967295ul},  // the highest 32-bit id
      {"合并结果.xlsx.~tmp4294967296-1", 0},             // beyond any id
      {"合并结果.xlsx.~tmp12345678901-1", 0},            // eleven digits
      {"合并结果.xlsx.~tmp4711", 0},                     // no separator: not of the form
      {"合并结果.xlsx.~tmp4711_93", 0},                  // another separator
      {"合并结果.xlsx.~tmp-93", 0},                      // no id
      {"合并结果.xlsx.~tmpx4711-93", 0},
      {"其他.xlsx.~tmp4711-93", 0},  // another prefix
      {"合并结果.xlsx", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(owner_in_name(c.name, "合并结果.xlsx.~tmp", '-'), c.owner) << c.name;
}

// A leftover goes only when its process no longer runs and nobody holds it in use; a
// folder or a link of the name stays, and the file a link points to too.
TEST(RemoveIfAbandoned, OnlyAFileOfAnEndedProcessThatNobodyHoldsGoes) {
  tabulor::testing::TempFolder folder;
  constexpr unsigned long kEnded = 2'000'000'000ul;  // no process has such an id
  const fs::path leftover = folder.path() / "leftover", live = folder.path() / "live", held = folder.path() / "held",
                 a_folder = folder.path() / "folder";
  write_all(leftover, "half");
  write_all(live, "half");
  fs::create_directory(a_folder);
  std::FILE* writing = open_file(held, "wb");
  ASSERT_NE(writing, nullptr);
  EXPECT_TRUE(mark_file_in_use(writing));

  EXPECT_TRUE(remove_if_abandoned(leftover, kEnded));
  EXPECT_FALSE(remove_if_abandoned(live, current_process_id()));
  EXPECT_FALSE(remove_if_abandoned(held, kEnded)) << "a file in use is never removed";
  EXPECT_FALSE(remove_if_abandoned(a_folder, kEnded));
  EXPECT_FALSE(remove_if_abandoned(folder.path() / "missing", kEnded));
#ifndef _WIN32
  const fs::path link = folder.path() / "link";
  fs::create_symlink(live, link);
  EXPECT_FALSE(remove_if_abandoned(link, kEnded));
  EXPECT_TRUE(fs::is_symlink(link));
#endif
  EXPECT_EQ(names_in(folder.path()).count("leftover"), 0u);
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::is_directory(a_folder));

  // Closed, the file is a leftover like any other.
  std::fclose(writing);
  EXPECT_TRUE(remove_if_abandoned(held, kEnded));
  EXPECT_FALSE(fs::exists(held));
}

}  // namespace
}  // namespace tabulor::platform
