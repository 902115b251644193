// The companion library as the program uses it: the real Tabulor.so from the program
// folder, loaded through companion::CompanionLibrary, and files read back byte for byte.
#include "companion/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion/companion_api.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace tabulor::companion {
namespace {

namespace fs = std::filesystem;

// The library is loaded on the first call and then shared by the tests of this program until it
// exits. If loading throws, the static stays uninitialised, so that test fails and the next one
// tries the load again.
const CompanionLibrary& library() {
  static const std::unique_ptr<CompanionLibrary> lib = CompanionLibrary::load_from_program_folder(TABULOR_PROGRAM_DIR);
  return *lib;
}

// GoogleTest builds a fresh fixture for each test, so a test starts in a folder of its own with no
// settings file: file_ is just a path until write() or the library creates something there.
class SettingsWrite : public ::testing::Test {
 protected:
  void write(const std::string& bytes) { testing::write_file(file_, bytes); }
  std::string bytes() const { return testing::read_file(file_); }
  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename());
    return out;
  }
  testing::TempFolder dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  const fs::path file_ = dir_ / "Tabulor.ovk";
};

// One row of the table below: the file's contents before, the entry to set and the whole file
// expected after. before tells a missing file (nullopt) from an empty one ("").
struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  const char* key;
  const char* value;
  std::string after;
};

TEST_F(SettingsWrite, KeepsEveryOtherByteAndPlacesTheEntry) {
  // Where the file has no line break of its own, the system's: CR LF on Windows.
#ifdef _WIN32
  const std::string nl = "\r\n";
#else
  const std::string nl = "\n";
#endif
  const WriteCase cases[] = {
      {"missing file", std::nullopt, "srcpath", "D:\\in", "srcpath=D:\\in" + nl},
      {"empty file", "", "srcpath", "D:\\in", "srcpath=D:\\in" + nl},
      {"append", "savepath=D:\\out\n", "srcpath", "D:\\in", "savepath=D:\\out\nsrcpath=D:\\in\n"},
      {"append after last line without break", "a=1", "srcpath", "x", "a=1" + nl + "srcpath=x" + nl},
      {"replace in the middle", "# 注释 ;;\n  spaced = kept \nsrcpath=old\nz=9\n", "srcpath", "new",
       "# 注释 ;;\n  spaced = kept \nsrcpath=new\nz=9\n"},
      {"CRLF replace", "a=1\r\nsrcpath=old\r\nb=2\r\n", "srcpath", "D:\\新", "a=1\r\nsrcpath=D:\\新\r\nb=2\r\n"},
      {"CRLF append", "a=1\r\nb=2\r\n", "savepath", "D:\\out", "a=1\r\nb=2\r\nsavepath=D:\\out\r\n"},
      {"CRLF append without final break", "a=1\r\nb=2", "savepath", "x", "a=1\r\nb=2\r\nsavepath=x\r\n"},
      {"lone CR file", "a=1\rsrcpath=old\r", "srcpath", "n", "a=1\rsrcpath=n\r"},
      {"last line without break", "a=1\nsrcpath=old", "srcpath", "n", "a=1\nsrcpath=n"},
      {"only the first of two entries", "srcpath=one\nsrcpath=two\n", "srcpath", "n", "srcpath=n\nsrcpath=two\n"},
      {"empty value", "srcpath=old\n", "srcpath", "", "srcpath=\n"},
      {"blank before '=' is another key", "srcpath =x\n", "srcpath", "n", "srcpath =x\nsrcpath=n\n"},
      {"key inside another line goes first", "mysrcpath=a\nsrcpath=b\n", "srcpath", "n",
       "srcpath=n\nmysrcpath=a\nsrcpath=b\n"},
      {"mixed breaks kept", "a=1\r\nb=2\nsrcpath=o\r\nc=3\r", "srcpath", "n", "a=1\r\nb=2\nsrcpath=n\r\nc=3\r"},
      // A line that is not GBK reads as nothing; the file written is GBK throughout.
      {"a line that is not GBK is dropped", std::string("x=\xff\xff\nsrcpath=o\n"), "srcpath", "n",
       std::string("srcpath=n\n")},
  };
  for (const WriteCase& c : cases) {
    std::error_code ec;
    fs::remove(file_, ec);
    // Texts above are UTF-8 where they can be; the file holds them in GBK.
    auto on_disk = [](const std::string& text) { return platform::utf8_to_gbk(text).value_or(text); };
    if (c.before) write(on_disk(*c.before));
    EXPECT_EQ(library().ini_set_value(file_, c.key, c.value), IniSetResult::Written) << c.name;
    EXPECT_EQ(bytes(), on_disk(c.after)) << c.name;
  }
}

TEST_F(SettingsWrite, RoundTripThroughTheReader) {
  write("# settings\r\nsavepath=D:\\old out\r\n");
  ASSERT_EQ(library().ini_set_value(file_, "srcpath", "D:\\数据\\输入 2024"), IniSetResult::Written);
  ASSERT_EQ(library().ini_set_value(file_, "savepath", "E:\\结果"), IniSetResult::Written);
  const std::string content = settings::read_settings_file(file_);
  EXPECT_EQ(settings::find_value(content, "srcpath"), "D:\\数据\\输入 2024");
  EXPECT_EQ(settings::find_value(content, "savepath"), "E:\\结果");
  EXPECT_EQ(bytes(),
            "# settings\r\nsavepath=E:\\\xbd\xe1\xb9\xfb\r\nsrcpath=D:\\\xca\xfd\xbe\xdd\\\xca\xe4\xc8\xeb 2024\r\n");
}

TEST_F(SettingsWrite, FolderWithChineseNameHoldsTheFile) {
  const fs::path sub = dir_ / "程序 目录";
  fs::create_directories(sub);
  const fs::path file = sub / "Tabulor.ovk";
  ASSERT_EQ(library().ini_set_value(file, "srcpath", "/数据"), IniSetResult::Written);
  EXPECT_EQ(settings::find_value(settings::read_settings_file(file), "srcpath"), "/数据");
}

// Inode numbers and permission bits: a POSIX file system.
#ifndef _WIN32
TEST_F(SettingsWrite, ReplacesTheFileByRenameAndLeavesNoTemporaryFile) {
  write("a=1\nsrcpath=old\n");
  // A mode that a newly created file would not normally get, so finding it afterwards means it was
  // carried over to the new file.
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  // A reader holding the old file keeps seeing the old contents: the new file is another one.
  std::ifstream old_reader(file_, std::ios::binary);
  ASSERT_EQ(library().ini_set_value(file_, "srcpath", "new"), IniSetResult::Written);
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  // old_reader still has the old file open, which keeps its inode from being freed and its number
  // from being given to the new file; without that the two numbers could match after a real
  // replacement.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old_reader)), std::istreambuf_iterator<char>()),
            "a=1\nsrcpath=old\n");
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"Tabulor.ovk"});
}
#endif

// NotEncodable covers more than characters outside GBK: a value with CR or LF gets it too. Written
// as it is, "D:\a\nsavepath=D:\evil" would become two lines, the second a savepath entry of its
// own.
TEST_F(SettingsWrite, TextsGbkCannotHoldAreRefusedBeforeTheLibrary) {
  write("srcpath=old\n");
  for (const char* value : {"D:\\照片\\😀", "D:\\a\nsavepath=D:\\evil", "D:\\a\r", "bad \xff"})
    EXPECT_EQ(library().ini_set_value(file_, "srcpath", value), IniSetResult::NotEncodable) << value;
  EXPECT_EQ(library().ini_set_value(dir_ / "😀.ovk", "srcpath", "x"), IniSetResult::NotEncodable);
  EXPECT_EQ(bytes(), "srcpath=old\n");
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"Tabulor.ovk"});
}

TEST_F(SettingsWrite, FailuresLeaveThingsAsTheyWere) {
  // A folder that does not exist: nothing is created.
  EXPECT_EQ(library().ini_set_value(dir_ / "missing" / "Tabulor.ovk", "srcpath", "x"), IniSetResult::WriteFailed);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // A folder where the file should be: it stays a folder.
  fs::create_directory(file_);
  EXPECT_EQ(library().ini_set_value(file_, "srcpath", "x"), IniSetResult::WriteFailed);
  EXPECT_TRUE(fs::is_directory(file_));
  // A value the reader could not give back whole.
  fs::remove(file_);
  write("a=1\n");
  // The text is plain ASCII, so the refusal comes as WriteFailed and not as NotEncodable: the
  // value repeats the key with its '='. The file keeps its old bytes.
  EXPECT_EQ(library().ini_set_value(file_, "srcpath", "/x/srcpath=y"), IniSetResult::WriteFailed);
  EXPECT_EQ(bytes(), "a=1\n");
}

#ifndef _WIN32
// The raw C interface, for what the wrapper never passes.
TEST_F(SettingsWrite, RawInterfaceRefusesBadArguments) {
  void* h = dlopen((fs::path(TABULOR_PROGRAM_DIR) / "Tabulor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto set = reinterpret_cast<VornIniSetValueToFileFn>(dlsym(h, "Vorn_IniSetValueToFile"));
  ASSERT_NE(set, nullptr);
  const std::string f = file_.string();
  write("srcpath=old\n");
  // Each call below breaks one argument: null, an empty key, a key with '=' in it, a value that is
  // not GBK or has a line break, an empty path. The rest of the call is valid, so the result can
  // be put down to that argument.
  EXPECT_EQ(set(nullptr, "k", "v"), VORN_INI_BAD_ARGUMENT);
  EXPECT_EQ(set(f.c_str(), nullptr, "v"), VORN_INI_BAD_ARGUMENT);
  EXPECT_EQ(set(f.c_str(), "k", nullptr), VORN_INI_BAD_ARGUMENT);
  EXPECT_EQ(set(f.c_str(), "", "v"), VORN_INI_BAD_ARGUMENT);
  EXPECT_EQ(set(f.c_str(), "a=b", "v"), VORN_INI_BAD_ARGUMENT);
  EXPECT_EQ(set(f.c_str(), "k", "\x81"), VORN_INI_BAD_ARGUMENT);  // not GBK
  EXPECT_EQ(set(f.c_str(), "k", "a\nb"), VORN_INI_BAD_ARGUMENT);
  EXPECT_EQ(set("", "k", "v"), VORN_INI_BAD_ARGUMENT);
  EXPECT_EQ(bytes(), "srcpath=old\n");
  // Only the Vorn_ functions leave the library.
  EXPECT_EQ(dlsym(h, "_ZN7tabulor8platform11gbk_to_utf8ESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
  dlclose(h);
}
#endif

struct VersionCase {
  const char* offered;
  int expected;  // 0 newer, 1 not newer, 2 unreadable
};

TEST(CheckVer, NumericPerComponentAgainstTheRunningVersion) {
  const VersionCase cases[] = {
      {"3.3", 0},
      {"3.10", 0},
      {"4", 0},
      {"3.2.1", 0},
      {"10.0", 0},
      {" 3.3\r\n", 0},
      {"99999999999999999999999.1", 0},
      {"3.2", 1},
      {"3.2.0", 1},
      {"3.02", 1},
      {"03.2", 1},
      {"3.1.99", 1},
      {"3", 1},
      {"2.99", 1},
      {"0.0.0", 1},
      {"", 2},
      {"   ", 2},
      {"abc", 2},
      {"3..2", 2},
      {"3.2.", 2},
      {".3", 2},
      {"v3.3", 2},
      {"3.3-beta", 2},
      {"-4", 2},
      {"3,3", 2},
      {"<html><body>404 Not Found</body></html>", 2},
      {"3.3 4.0", 2},
      {"３.３", 2},
  };
  for (const VersionCase& c : cases) EXPECT_EQ(library().check_ver(c.offered), c.expected) << "'" << c.offered << "'";
  EXPECT_EQ(library().check_ver("😀"), std::nullopt);  // cannot be passed as GBK
}

TEST(CompanionTexts, DefaultsOfTheProgramsLibrary) {
  const auto base = library().http_base();
  ASSERT_TRUE(base);
  EXPECT_TRUE(base->starts_with("https://")) << *base;
  EXPECT_TRUE(base->ends_with("/")) << *base;
  EXPECT_TRUE(library().version_path());
  EXPECT_TRUE(library().package_folder());
  EXPECT_TRUE(library().public_key());
}

TEST(CompanionTexts, SecondCopyWithTestValues) {
  // Loaded by full path, next to the program's own copy if that is loaded already. Both have the
  // same exports, so the values below show that the calls go to this file and not to the other.
  const CompanionLibrary copy(fs::path(COMPANION_TEST_COPY_DIR) / companion_library_name());
  EXPECT_EQ(copy.http_base(), "http://127.0.0.1:9/");
  EXPECT_EQ(copy.version_path(), "v?q=1&x=%20");
  EXPECT_EQ(copy.package_folder(), "pkg/");
  EXPECT_EQ(copy.public_key(), "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
  // Its running version is 3.10, so 3.9 is older there.
  EXPECT_EQ(copy.check_ver("3.9"), 1);
  // Read as decimals, 3.11 would beat 3.10 as well; it is 3.9 in the line above that tells
  // comparing by component from comparing as decimals.
  EXPECT_EQ(copy.check_ver("3.11"), 0);
}

TEST(CompanionLoad, MissingLibraryOrExportIsAClearError) {
  const fs::path nowhere = fs::temp_directory_path() / "tabulor-no-such-folder-for-companion";
  try {
    CompanionLibrary::load_from_program_folder(nowhere);
    // FAIL() records the failure and returns; it throws no CompanionError for the catch below to
    // take, so a library that loads by mistake is not hidden.
    FAIL() << "loaded a library that does not exist";
  } catch (const CompanionError& e) {
    EXPECT_NE(std::string(e.what()).find((nowhere / companion_library_name()).string()), std::string::npos) << e.what();
  }
#ifndef _WIN32
  // A shared library without the exports (the C library itself will do).
  try {
    CompanionLibrary lib("/lib/x86_64-linux-gnu/libm.so.6");
    FAIL() << "accepted a library without the exports";
  } catch (const CompanionError& e) {
    EXPECT_NE(std::string(e.what()).find("Vorn_IniSetValueToFile"), std::string::npos) << e.what();
  }
#endif
}

TEST(CompanionLoad, NotFromTheWorkingDirectory) {
  // The program folder is named explicitly; the working directory plays no part.
  const fs::path old_cwd = fs::current_path();
  // The working directory now holds a loadable library, so a lookup that fell back to it would
  // succeed and the EXPECT_THROW lines below would fail.
  fs::current_path(TABULOR_PROGRAM_DIR);
  EXPECT_THROW(CompanionLibrary::load_from_program_folder(fs::temp_directory_path() / "tabulor-nothing-here"),
               CompanionError);
  // No folder at all: the executable's own folder (this test's, which holds no library).
  EXPECT_THROW(CompanionLibrary::load_from_program_folder({}), CompanionError);
  // The working directory belongs to the whole process, so it is put back before later tests run.
  fs::current_path(old_cwd);
  const auto lib = CompanionLibrary::load_from_program_folder(TABULOR_PROGRAM_DIR);
  EXPECT_TRUE(lib->file().is_absolute());
}

}  // namespace
}  // namespace tabulor::companion
