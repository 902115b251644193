// Faults of the zip container as the workbook reader reports them: the kind of xlsx::Error,
// the file and part it names, and the sentence the user reads (made by the merge layer).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "merge/merge_texts.h"
#include "support/temp_folder.h"
#include "xlsx/reader.h"
#include "zip/crafted_zip.h"
#include "zip/reader.h"

namespace tabulor::xlsx {
namespace {

using tabulor::testing::TempFolder;
using tabulor::testing::write_file;
using zip::testing::craft_zip;
using K = Error::Kind;

// A relationships part whose root element holds no relationships. Its content is beside the point,
// since the cases that use it fail on the zip container around it.
const std::string kRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

// Overwrites one byte of the first central directory header, with `at` counted from that header's
// signature: 8 is the low byte of the flags, 10 the low byte of the compression method. The local
// header keeps its old value, so the reader has to take the fault from the directory. The archive
// comes in by value, which leaves the caller's copy intact for the next case.
std::string with_directory_byte(std::string zip, std::size_t at, char value) {
  zip[zip.find("PK\x01\x02") + at] = value;
  return zip;
}

TEST(ZipErrors, ReachTheUserAsWorkbookErrors) {
  const std::string good = craft_zip({{"_rels/.rels", kRels}});
  // Each row damages one thing. In the first, 2u << 20 declares 2097152 inflated bytes against 100
  // packed ones, a ratio of about 20971 to 1. Cutting 30 bytes removes the 22-byte end record and
  // the last 8 bytes of the directory, so nothing is left to find the directory by.
  struct Case {
    const char* file;
    std::string bytes;
    K kind;
    // `part` stays empty when the fault lies in the file as a whole and not in one member.
    std::string part, message;
  } cases[] = {
      {"bomb.xlsx", craft_zip({{"_rels/.rels", kRels, true, 2u << 20, 100}}), K::TooLarge, "_rels/.rels",
       "“bomb.xlsx”被拒绝：部件 _rels/.rels 将从 100 字节解压为 2097152 字节（疑似 zip 炸弹）。"},
      {"crc.xlsx", craft_zip({{"_rels/.rels", kRels, true, {}, {}, 42}}), K::BadZip, "_rels/.rels",
       "“crc.xlsx”已损坏：部件 _rels/.rels CRC 校验失败。"},
      {"method.xlsx", with_directory_byte(good, 10, 12), K::BadZip, "_rels/.rels",
       "“method.xlsx”已损坏：部件 _rels/.rels 使用了不支持的压缩方法 12。"},
      {"locked.xlsx", with_directory_byte(good, 8, 1), K::Encrypted, "_rels/.rels",
       "“locked.xlsx”设有密码：部件 _rels/.rels 已加密。"},
      {"cut.xlsx", good.substr(0, good.size() - 30), K::BadZip, "",
       "“cut.xlsx”已损坏：zip 中央目录缺失（文件不完整）。"},
      {"text.xlsx", std::string(300, 't'), K::NotZip, "", "“text.xlsx”不是 xlsx 工作簿（不是 zip 压缩包）。"},
      {"empty.xlsx", "", K::NotZip, "", "“empty.xlsx”是空文件（0 字节），不是 xlsx 工作簿。"},
      {"ole.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'), K::NotZip, "",
       "“ole.xlsx”是 OLE 复合文档（如旧版 .xls 工作簿），不是 xlsx 工作簿。"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(dir / c.file, c.bytes);
    try {
      // Opening alone must raise the error; no sheet is asked for.
      Workbook::open(dir / c.file);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      // The bare file name is expected here, although open was given the whole path.
      EXPECT_EQ(e.file(), c.file);
      EXPECT_EQ(e.part(), c.part);
      EXPECT_EQ(merge::describe_read_error(e), c.message);
    }
  }
}

TEST(ZipErrors, FilesThatCannotBeOpened) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "folder.xlsx");
  struct Case {
    const char* file;
    // The system's own wording differs between platforms, so the expected sentence is built from
    // strerror and not spelled out.
    std::string message;
  } cases[] = {
      {"missing.xlsx", "无法打开“missing.xlsx”：" + std::string(std::strerror(ENOENT)) + "。"},
      {"folder.xlsx", "“folder.xlsx”是文件夹，不是工作簿。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      Workbook::open(dir / c.file);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      // Both cases share the kind Io; only the sentence tells a missing file from a folder.
      EXPECT_EQ(e.kind(), K::Io);
      EXPECT_EQ(e.file(), c.file);
      EXPECT_EQ(merge::describe_read_error(e), c.message);
    }
  }
}

// The zip layer's error carries fields only: what() is a technical summary for logs, and the
// sentence is made above it, the same for the update package as for a workbook.
TEST(ZipErrors, CarryFieldsAndGetTheirSentenceAbove) {
  const std::string good = craft_zip({{"_rels/.rels", kRels}});
  struct Case {
    std::string bytes;
    zip::ZipError::Fault fault;
    std::string member, sentence;
  } cases[] = {
      {with_directory_byte(good, 10, 12), zip::ZipError::Fault::UnsupportedMethod, "_rels/.rels",
       "“p.zip”已损坏：部件 _rels/.rels 使用了不支持的压缩方法 12。"},
      {good.substr(0, good.size() - 30), zip::ZipError::Fault::NoDirectory, "",
       "“p.zip”已损坏：zip 中央目录缺失（文件不完整）。"},
      {std::string(300, 't'), zip::ZipError::Fault::NotZip, "", "“p.zip”不是 zip 压缩包。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    try {
      // The source is given a pointer into c.bytes, which outlives the archive. A missing
      // directory and a file that is no zip already throw here.
      zip::ZipArchive archive(zip::memory_source(c.bytes.data(), c.bytes.size()), "p.zip");
      // An unsupported method passes the constructor and throws only when the member is read, so
      // every entry is read.
      for (const zip::ZipEntry& entry : archive.entries()) (void)archive.read_all(entry);
      ADD_FAILURE() << "read";
    } catch (const zip::ZipError& e) {
      EXPECT_EQ(e.fault(), c.fault);
      EXPECT_EQ(e.archive(), "p.zip");
      EXPECT_EQ(e.member(), c.member);
      EXPECT_EQ(merge::describe_zip_error(e), c.sentence);
      // The Chinese opening quote starts each user sentence, so its absence shows that what() does
      // not carry that sentence.
      EXPECT_EQ(std::string(e.what()).find("“"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tabulor::xlsx
