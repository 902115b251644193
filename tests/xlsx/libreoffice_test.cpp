// LibreOffice opens what the writer makes: converted headless to CSV, the values are there.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/run_command.h"
#include "support/temp_folder.h"
#include "xlsx/writer.h"

namespace tabulor::xlsx {
namespace {

namespace fs = std::filesystem;
using tabulor::testing::shell_quote;

// Row r holds r + 0.25, a text ending in r, whether r is even, and the date serial 44197 + r. The
// first and last lines of the CSV can therefore be worked out by hand and compared.
TEST(LibreOffice, OpensTheResult) {
  tabulor::testing::TempFolder dir;
  const fs::path file = dir / "合并结果.xlsx";
  {
    // The inner scope ends the writer's life before soffice opens the file.
    WriterOptions opt;
    opt.threads = 3;
    Writer w(file, "数据合并结果", opt);
    for (int r = 0; r < 3000; ++r)
      w.append_row(
          std::vector<CellValue>{CellValue::of_number(r + 0.25), CellValue::of_text("北京" + std::to_string(r)),
                                 CellValue::of_bool(r % 2 == 0), CellValue::of_datetime(44197 + r, DateKind::Date)});
    w.save();
  }
  // The profile lives in the temporary folder, so the run does not share a profile with a
  // LibreOffice that is already open. If soffice hangs, timeout stops it after 120 seconds with a
  // non-zero exit code.
  const tabulor::testing::CommandResult converted = tabulor::testing::run_command(
      "cd " + shell_quote(dir.path()) + " && timeout 120 soffice -env:UserInstallation=file://" +
          shell_quote(dir / "profile") +
          " --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 --outdir " + shell_quote(dir / "csv") +
          " " + shell_quote(file),
      tabulor::testing::Stderr::Captured);
  const std::string& out = converted.output;
  ASSERT_EQ(converted.exit_code, 0) << out;
  // soffice names its output after the input: 合并结果.xlsx becomes 合并结果.csv in the --outdir folder.
  const std::string csv = tabulor::testing::read_file(dir / "csv" / tabulor::platform::path_from_utf8("合并结果.csv"));
  ASSERT_FALSE(csv.empty()) << out;
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "0.25,北京0,TRUE,2021-01-01");
  // The last row has r = 2999: 2999.25, odd and so FALSE, and serial 44197 + 2999 = 47196, which
  // is 2029-03-19.
  EXPECT_NE(csv.find("2999.25,北京2999,FALSE,2029-03-19"), std::string::npos)
      << csv.substr(csv.size() > 200 ? csv.size() - 200 : 0);
}

// Sheet names with the characters XML gives a meaning to: LibreOffice, converting to flat
// OpenDocument, lists the same names with each sheet's own value.
TEST(LibreOffice, ReadsSheetNamesWithXmlCharacters) {
  // "a&amp;b" already looks escaped. It must come back as those same seven characters, not as
  // "a&b".
  const std::vector<std::string> names = {"say \"hi\"", "R&D <1>", "O'Brien's > x",
                                          "\"&<'>\"",   "a&amp;b", "引号\"与&符号"};
  tabulor::testing::TempFolder dir;
  const fs::path file = dir / "names.xlsx";
  {
    Writer w(file, names[0]);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The constructor has already made the first sheet, so only the later names are added. Sheet
      // i holds the single number i + 1.
      if (i > 0) w.add_sheet(names[i]);
      w.append_row(std::vector<CellValue>{CellValue::of_number(static_cast<double>(i + 1))});
    }
    w.save();
  }
  const tabulor::testing::CommandResult converted = tabulor::testing::run_command(
      "cd " + shell_quote(dir.path()) + " && timeout 120 soffice -env:UserInstallation=file://" +
          shell_quote(dir / "profile") + " --headless --convert-to fods --outdir " + shell_quote(dir / "fods") + " " +
          shell_quote(file),
      tabulor::testing::Stderr::Captured);
  ASSERT_EQ(converted.exit_code, 0) << converted.output;
  // One line per sheet: its name as UTF-8 hex, a tab, the value of its first cell.
  const tabulor::testing::CommandResult listed = tabulor::testing::run_command(
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as ET\n"
      "T = '{urn:oasis:names:tc:opendocument:xmlns:table:1.0}'\n"
      "O = '{urn:oasis:names:tc:opendocument:xmlns:office:1.0}'\n"
      "for t in ET.parse(sys.argv[1]).getroot().iter(T + 'table'):\n"
      "    c = next(t.iter(T + 'table-cell'))\n"
      "    print(t.get(T + 'name').encode().hex() + '\\t' + str(c.get(O + 'value')))\" " +
          shell_quote(dir / "fods" / "names.fods"),
      tabulor::testing::Stderr::Captured);
  ASSERT_EQ(listed.exit_code, 0) << listed.output << converted.output;
  std::string want;
  for (std::size_t i = 0; i < names.size(); ++i) {
    static const char* d = "0123456789abcdef";
    // Each byte gives two digits, the high half first: 'R' is 0x52 and becomes "52". The unsigned
    // type keeps bytes above 127 from turning into negative indexes.
    for (unsigned char c : names[i]) want.push_back(d[c >> 4]), want.push_back(d[c & 15]);
    want += "\t" + std::to_string(i + 1) + "\n";
  }
  EXPECT_EQ(listed.output, want);
}

}  // namespace
}  // namespace tabulor::xlsx
