// The 8-bit texts of old workbooks decoded by their CODEPAGE record's number, on each
// platform's own converter (iconv on Linux, the system's tables on Windows): the code
// pages Excel wrote, the numbers Excel 2-4 gave Windows Latin 1 and the Mac, and bytes a
// code page leaves undefined kept as Latin-1 characters.
#include <gtest/gtest.h>

#include <string>

#include "xls/biff.h"
#include "xls/workbook_globals.h"

namespace tabulor::xls::detail {
namespace {

TEST(XlsCodePage, TextsDecodedByTheRecordsCodePage) {
  struct Case {
    std::uint16_t record;  // as the CODEPAGE record holds it
    std::string bytes;
    std::string utf8;
  } const cases[] = {
      {1252, "caf\xE9 \x80", "café €"},
      {32769, "caf\xE9", "café"},         // Excel 2-3's Windows Latin 1
      {32768, "caf\x8E", "café"},         // Excel 2-3's Mac Roman
      {10000, "\x8E\xA5", "é•"},          // Mac Roman
      {10029, "\x88", "ą"},               // Mac Central European
      {936, "\xD6\xD0\xCE\xC4", "中文"},  // GBK
      {1251, "\xCF\xF0\xE8", "При"},      // Cyrillic
      {1252, "plain", "plain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_code_page(c.bytes, code_page_of_record(c.record)), c.utf8) << "code page " << c.record;
}

TEST(XlsCodePage, BytesNoCodePageDefinesStayAsLatin1) {
  // 0x81 is undefined in Windows-1252; an unknown code page decodes nothing.
  EXPECT_EQ(decode_code_page("a\x81", 1252), "a\xC2\x81");
  EXPECT_EQ(decode_code_page("\xE9", 65535), "é");
}

}  // namespace
}  // namespace tabulor::xls::detail
