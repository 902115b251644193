#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "platform/text.h"
#include "support/temp_folder.h"

namespace tabulor::settings {
namespace {

namespace fs = std::filesystem;

struct LookupCase {
  const char* content;
  const char* name;
  const char* expected;
};

TEST(FindValue, PlainSubstringSemantics) {
  const LookupCase cases[] = {
      {"srcpath=D:\\data\\in\nsavepath=D:\\data\\out\n", "srcpath", "D:\\data\\in"},
      {"srcpath=D:\\data\\in\nsavepath=D:\\data\\out\n", "savepath", "D:\\data\\out"},
      {"srcpath=D:\\data\\in\n", "savepath", ""},                   // no entry
      {"srcpath=D:\\data\\in\nsavepath=\n", "savepath", ""},        // empty value
      {"srcpath= D:\\x\n", "srcpath", " D:\\x"},                    // blank belongs to the value
      {"srcpath=D:\\x  \n", "srcpath", "D:\\x  "},                  // so do trailing blanks
      {"srcpath =D:\\x\n", "srcpath", ""},                          // blank before '=': not found
      {"srcpath=first\nsrcpath=second\n", "srcpath", "first"},      // the first one counts
      {"a=1\nsavepath=D:\\last", "savepath", "D:\\last"},           // no final line break
      {"srcpath=D:\\a\n", "path", "D:\\a"},                         // a longer key ends with it
      {"note=xsrcpath=inner\nsrcpath=real\n", "srcpath", "inner"},  // inside an earlier value
      {"srcpath=abcsrcpath=def\n", "srcpath", "abc"},               // ends at the next occurrence
      {"srcpath=D:\\数据\\输入\n", "srcpath", "D:\\数据\\输入"},
      {"SRCPATH=D:\\x\n", "srcpath", ""},  // keys are case-sensitive
      {"", "srcpath", ""},
      {"srcpath=", "srcpath", ""},
  };
  for (const LookupCase& c : cases)
    EXPECT_EQ(find_value(c.content, c.name), c.expected) << "content: " << c.content << " name: " << c.name;
}

class SettingsFile : public ::testing::Test {
 protected:
  void write(const std::string& bytes) { testing::write_file(file_, bytes); }
  testing::TempFolder dir_;
  const fs::path file_ = dir_ / "Tabulor.ovk";
};

TEST_F(SettingsFile, LineBreaksBecomeLf) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"srcpath=D:\\data\\in\r\nsavepath=D:\\data\\out\r\n", "srcpath=D:\\data\\in\nsavepath=D:\\data\\out\n"},
      {"a=1\rb=2\r", "a=1\nb=2\n"},
      {"a=1\r\r\nb=2\n\r", "a=1\n\nb=2\n\n"},
      {"a=1", "a=1"},
  };
  for (const Case& c : cases) {
    write(c.bytes);
    EXPECT_EQ(read_settings_file(file_), c.text);
  }
  write("srcpath=D:\\in\r\nsavepath=D:\\out\r\n");
  const std::string content = read_settings_file(file_);
  EXPECT_EQ(find_value(content, "srcpath"), "D:\\in");
  EXPECT_EQ(find_value(content, "savepath"), "D:\\out");
}

TEST_F(SettingsFile, DecodedFromGbk) {
  write("srcpath=D:\\\xca\xfd\xbe\xdd\n");  // 数据 in GBK
  EXPECT_EQ(find_value(read_settings_file(file_), "srcpath"), "D:\\数据");
}

TEST_F(SettingsFile, MissingFileMeansNothingStored) {
  EXPECT_EQ(read_settings_file(file_), "");
  EXPECT_FALSE(fs::exists(file_));  // reading does not create it
}

TEST_F(SettingsFile, AnUnreadableFileIsAnError) {
  fs::create_directory(file_);  // something that is not a file in its place
  EXPECT_THROW(read_settings_file(file_), SettingsError);
  try {
    read_settings_file(file_);
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find(platform::path_to_utf8(file_)), std::string::npos) << e.what();
  }
}

// A file that holds bytes GBK cannot read (a stray write, another program's encoding):
// the entry on such a line is absent, every other entry reads as before, and the next
// store writes a file that is GBK text throughout and keeps the other entries.
TEST_F(SettingsFile, AnEntryThatIsNotGbkIsAbsentAndTheNextStoreMendsTheFile) {
  const std::string folder_gbk = "D:\\\xca\xfd\xbe\xdd";  // D:\数据
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a two-byte character cut short by the line break", "srcpath=D:\\\xca\n"},
      {"a character cut short by the end of the file", "srcpath=D:\\\xca"},
      {"a lone high byte", "srcpath=D:\\\xff\\in\r\n"},
      {"a lead byte before a byte no character ends with", "srcpath=\x81\x20\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("savepath=" + folder_gbk + "\r\n" + c.bytes);
    std::string content;
    ASSERT_NO_THROW(content = read_settings_file(file_));
    EXPECT_EQ(find_value(content, "srcpath"), "");
    EXPECT_EQ(find_folder(content, "srcpath"), "");
    EXPECT_EQ(find_value(content, "savepath"), "D:\\数据");

    ASSERT_EQ(store_entry_gbk(file_, "srcpath", "E:\\in"), StoreResult::Stored);
    const std::string stored = testing::read_file(file_);
    EXPECT_TRUE(platform::gbk_to_utf8(stored)) << stored;
    content = read_settings_file(file_);
    EXPECT_EQ(find_value(content, "srcpath"), "E:\\in");
    EXPECT_EQ(find_value(content, "savepath"), "D:\\数据");
  }

  // A store of another key mends the file too.
  write("srcpath=D:\\\xca\nsavepath=D:\\out\n");
  ASSERT_EQ(store_entry_gbk(file_, "savepath", "E:\\out"), StoreResult::Stored);
  EXPECT_EQ(testing::read_file(file_), "savepath=E:\\out\n");
}

TEST(FindFolder, AValueWithAControlCharacterIsNoFolder) {
  const LookupCase cases[] = {
      {"srcpath=D:\\data\n", "srcpath", "D:\\data"},
      {"srcpath= D:\\x \n", "srcpath", " D:\\x "},  // blanks are characters of a name
      {"srcpath=D:\\da\tta\n", "srcpath", ""},
      {"srcpath=\x1b[2J\n", "srcpath", ""},
      {"srcpath=D:\\x\x7f\n", "srcpath", ""},
      {"srcpath=\n", "srcpath", ""},
  };
  for (const LookupCase& c : cases) EXPECT_EQ(find_folder(c.content, c.name), c.expected) << c.content;
  EXPECT_EQ(find_folder(std::string("srcpath=D:\\a\0b\n", 14), "srcpath"), "");
}

}  // namespace
}  // namespace tabulor::settings
