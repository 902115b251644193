#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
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

TEST_F(SettingsFile, UnreadableOrNonGbkFileIsAnError) {
  write("srcpath=\x81\n");  // a lead byte followed by a line break is not GBK
  EXPECT_THROW(read_settings_file(file_), SettingsError);
  fs::remove(file_);
  fs::create_directory(file_);  // something that is not a file in its place
  EXPECT_THROW(read_settings_file(file_), SettingsError);
  try {
    read_settings_file(file_);
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find(platform::path_to_utf8(file_)), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tabulor::settings
