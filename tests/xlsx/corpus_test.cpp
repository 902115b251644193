// The reader against real workbooks: every file of the shared corpus that openpyxl reads
// must give openpyxl's values, cell by cell, except where a case note says openpyxl is wrong;
// the bad inputs must give the right typed error.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "dump.h"
#include "platform/paths.h"
#include "support/run_command.h"
#include "support/temp_folder.h"
#include "xlsx/reader.h"

namespace tabulor::xlsx {
namespace {

namespace fs = std::filesystem;
using tabulor::testing::CommandResult;
using tabulor::testing::run_command;
using tabulor::testing::shell_quote;
using tabulor::testing::TempFolder;

const fs::path kCorpus = fs::path(TABULOR_SHARED_DIR) / "corpus";

// Where we differ from openpyxl and are right. Categories come from openpyxl_compare.py.
const std::map<std::string, std::set<std::string>> kOpenpyxlWrong = {
    // openpyxl does not decode the _xHHHH_ escapes of OOXML text (CR as _x000D_, control
    // characters, surrogate pairs); we do, and lone surrogates become U+FFFD.
    {"calamine__has_x000D_.xlsx", {"x-escape"}},
    {"calamine__has_x000D_inline.xlsx", {"x-escape"}},
    {"phpspreadsheet__issue.4724.xlsx", {"x-escape"}},
    {"sheetjs__crlf__crlf.xlsx", {"x-escape"}},
    {"sheetjs__formula_stress_test.xlsx", {"x-escape"}},
    {"xlsxwriter__shared_strings01.xlsx", {"x-escape"}},
    // Date formats openpyxl's pattern misses: mm\/dd\/yy, [$-F400]h:mm:ss AM/PM, YY, D, H.
    {"calamine__minimal_package.xlsx", {"date-format"}},
    {"phpspreadsheet__issue.3654.xlsx", {"date-format"}},
    {"sheetjs__LONumbers.xlsx", {"date-format"}},
    {"sheetjs__LONumbers-2010.xlsx", {"date-format"}},
    // openpyxl decides from the first section only; a time in a later section of
    // [=0]?;[<4.17][hh]:mm:ss;[hh]:mm still makes a time format.
    {"poi__57181.xlsm", {"date-format"}},
    // In a 1904 workbook openpyxl moves a time format's value by the 1904 epoch (a time of
    // 10.63 days becomes 1904-01-11 15:10:10); a duration is the same in either system.
    {"calamine__date_1904.xlsx", {"time-1904"}},
    // openpyxl counts Excel 4 macro sheets among the worksheets; they hold no cell data
    // a merge could use, so we list them as other sheets.
    {"poi__64420.xlsm", {"sheets"}},
    {"poi__xlmmacro.xlsm", {"sheets"}},
    // Two zip entries with the same name: we take the first, as most zip tools and Excel
    // do; Python's zipfile (under openpyxl) takes the last, an empty sheet.
    {"poi__duplicate-filename.xlsx", {"mismatch"}},
};

std::vector<std::string> corpus_files() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kCorpus / "xlsx"))
    out.push_back(tabulor::platform::path_to_utf8(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

class Fidelity : public ::testing::TestWithParam<std::string> {};

TEST_P(Fidelity, ValuesEqualOpenpyxl) {
  const fs::path book = kCorpus / "xlsx" / GetParam();
  if (GetParam() == "poi__poc-shared-strings.xlsx") {
    // A deliberate amplification case: one huge shared string in 12,000 cells, 7.5 GB as
    // text. It is held once; only the used range (from values, not the wrong <dimension>)
    // is checked here.
    Workbook wb = Workbook::open(book);
    EXPECT_EQ(wb.worksheet(0).used_range().last_row, 3999u);
    return;
  }
  TempFolder dir;
  const fs::path dump = dir / "ours.jsonl";
  {
    std::ofstream out(dump, std::ios::binary);
    ASSERT_NO_THROW(testing::dump_workbook(book, out));
  }
  const CommandResult compared = run_command(
      "/usr/bin/python3 " + shell_quote(std::string_view(TABULOR_SOURCE_DIR "/tests/xlsx/openpyxl_compare.py")) + " " +
      shell_quote(book) + " " + shell_quote(dump));
  const std::string& result = compared.output;
  ASSERT_EQ(compared.exit_code, 0) << result;
  const auto note = kOpenpyxlWrong.find(GetParam());
  if (result.find("\"status\": \"openpyxl-fails\"") != std::string::npos) {
    // A note is checked against what openpyxl reads; one for a file it cannot read is stale.
    ASSERT_EQ(note, kOpenpyxlWrong.end()) << "a note of differences, but openpyxl cannot read it: " << result;
    GTEST_SKIP() << "openpyxl cannot read it: " << result;
  }
  ASSERT_NE(result.find("\"status\": \"ok\""), std::string::npos) << result;
  std::set<std::string> got;
  const std::regex key("\"([a-z0-9-]+)\": \\[");
  const std::string diffs = result.substr(result.find("\"diffs\""));
  for (std::sregex_iterator it(diffs.begin(), diffs.end(), key), end; it != end; ++it) got.insert((*it)[1]);
  std::set<std::string> allowed;
  if (note != kOpenpyxlWrong.end()) allowed = note->second;
  for (const auto& c : got) EXPECT_TRUE(allowed.count(c)) << "unexpected difference " << c << ": " << result;
  // Each noted difference must still occur: a note that no longer applies would let the
  // same kind of difference through unnoticed should it come back for another reason.
  for (const auto& c : allowed)
    EXPECT_TRUE(got.count(c)) << "noted difference " << c << " no longer occurs: " << result;
}

// Every note names a workbook of the corpus, so none is left over after a file is renamed
// or removed (its check above would then never run).
TEST(Corpus, EveryNoteNamesACorpusWorkbook) {
  const std::vector<std::string> files = corpus_files();
  for (const auto& [file, categories] : kOpenpyxlWrong) {
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), file)) << file;
    EXPECT_FALSE(categories.empty()) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Fidelity, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Strict OOXML twins give the same values as their transitional originals.
TEST(Corpus, StrictWorkbooksReadLikeTransitional) {
  std::ostringstream strict, transitional;
  testing::dump_workbook(kCorpus / "bad/sheetjs__sheet_visibility_strict.xlsx", strict);
  testing::dump_workbook(kCorpus / "xlsx/sheetjs__sheet_visibility.xlsx", transitional);
  EXPECT_EQ(strict.str(), transitional.str());
  for (const char* f :
       {"poi__SimpleStrict.xlsx", "poi__sample.strict.xlsx", "poi__57914.xlsx", "calamine__strict_iso_paths.xlsx"}) {
    Workbook wb = Workbook::open(kCorpus / "bad" / f);
    ASSERT_FALSE(wb.worksheet_indices().empty()) << f;
    EXPECT_GT(wb.worksheet(wb.worksheet_indices()[0]).last_value_row(), 0u) << f;
  }
}

// Bad inputs: the kind of error, or nullopt where the file is readable after all.
TEST(Corpus, BadInputsGiveTypedErrors) {
  using K = Error::Kind;
  const std::vector<std::pair<std::string, std::optional<K>>> cases = {
      {"calamine__issue252.xlsx", K::BadZip},  // wrong size/CRC of the workbook rels
      {"calamine__pass_protected.xlsx", K::Encrypted},
      {"excelize__encryptSHA1.xlsx", K::Encrypted},
      {"poi__58616.xlsx", K::Encrypted},
      {"poi__60320-protected.xlsx", K::Encrypted},
      {"poi__extenxls_pwd123.xlsx", K::Encrypted},
      {"poi__protect.xlsx", K::Encrypted},
      {"poi__protected_passtika.xlsx", K::Encrypted},
      {"poi__protected_sha512.xlsx", K::Encrypted},
      {"exceljs__invalid-xml.xlsx", K::BadXml},
      {"openpyxl__null_file.xlsx", K::NotZip},
      {"poi__54764-2.xlsx", K::BadXml},  // entity loop
      {"poi__54764.xlsx", K::BadXml},    // entity expansion
      {"poi__poc-xmlbomb.xlsx", K::BadXml},
      {"poi__poc-xmlbomb-empty.xlsx", K::BadXml},
      {"poi__clusterfuzz-testcase-minimized-POIXSSFFuzzer-5937385319563264.xlsx", K::BadZip},
      {"poi__clusterfuzz-testcase-minimized-XLSX2CSVFuzzer-5636439151607808.xlsx", K::BadZip},
      {"poi__clusterfuzz-testcase-minimized-XLSX2CSVFuzzer-6504225896792064.xlsx", K::BadZip},
      {"poi__invalid.xlsx", K::MissingPart},  // an empty zip
      {"tealeg__badfile_noWorkbookRels.xlsx", K::MissingPart},
      {"tealeg__badfile_noWorksheets.xlsx", K::MissingPart},
      {"poi__sample-beta.xlsx", K::BadXml},  // Excel 2007 beta: pre-standard shared strings
      {"calamine__too_small.xls", K::NotZip},
      {"phpspreadsheet__pwtest.xls", K::NotZip},  // an .xls, not an encrypted package
      // Readable: backslash entry names, Strict OOXML, a corrupt package .rels, no sheets.
      {"calamine__issue_530.xlsx", std::nullopt},
      {"phpspreadsheet__Zip-Windows-Directory-Separator.xlsx", std::nullopt},
      {"phpspreadsheet__issue.3730.xlsx", std::nullopt},
      {"poi__49609.xlsx", std::nullopt},
      {"poi__xlsx-corrupted.xlsx", std::nullopt},
      {"excelize__BadWorkbook.xlsx", std::nullopt},
      {"poi__SimpleStrict.xlsx", std::nullopt},
  };
  for (const auto& [file, kind] : cases) {
    SCOPED_TRACE(file);
    try {
      Workbook wb = Workbook::open(kCorpus / "bad" / file);
      for (std::size_t i = 0; i < wb.sheets().size(); ++i) wb.worksheet(i);
      EXPECT_FALSE(kind) << "no error";
    } catch (const Error& e) {
      ASSERT_TRUE(kind) << e.what();
      EXPECT_EQ(e.kind(), *kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
      if (e.kind() == K::Encrypted) {
        EXPECT_EQ(e.fault(), Error::Fault::PasswordProtected) << e.what();
      }
    }
  }
  // Every file of bad/ fails cleanly or reads: no crash, no other exception.
  for (const auto& e : fs::directory_iterator(kCorpus / "bad")) {
    try {
      Workbook wb = Workbook::open(e.path());
      for (std::size_t i = 0; i < wb.sheets().size(); ++i) wb.worksheet(i);
    } catch (const Error&) {
    }
  }
  // A missing file and a folder are I/O errors.
  TempFolder dir;
  try {
    Workbook::open(dir / "absent.xlsx");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), K::Io);
  }
  try {
    Workbook::open(dir.path());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), K::Io);
  }
}

// The backslash-named package reads the same cells as the sheet data says.
TEST(Corpus, BackslashEntryNames) {
  Workbook wb = Workbook::open(kCorpus / "bad/calamine__issue_530.xlsx");
  ASSERT_FALSE(wb.worksheet_indices().empty());
  EXPECT_GT(wb.worksheet(wb.worksheet_indices()[0]).last_value_row(), 0u);
}

// Inputs the fuzzer found, kept in tests/fixtures/xlsx: truncated and damaged zips, bad
// XML, odd cells. Each file's name starts with what reading it gives: "reads-" for a
// workbook whose every sheet and row reads, otherwise the kind of Error, which must name
// the file. Anything else (another exception, a crash) is a bug. The folder must hold
// inputs: without them this test would pass having checked nothing.
TEST(Corpus, FuzzerRegressions) {
  using K = Error::Kind;
  const std::vector<std::pair<std::string, std::optional<K>>> outcomes = {
      {"reads-", std::nullopt}, {"notzip-", K::NotZip},           {"encrypted-", K::Encrypted}, {"badzip-", K::BadZip},
      {"badxml-", K::BadXml},   {"missingpart-", K::MissingPart}, {"toolarge-", K::TooLarge},
  };
  const fs::path dir = fs::path(TABULOR_FIXTURES_DIR) / "xlsx";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::set<std::string> outcomes_seen;
  std::size_t inputs = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = tabulor::platform::path_to_utf8(e.path().filename());
    SCOPED_TRACE(name);
    ++inputs;
    const auto want =
        std::find_if(outcomes.begin(), outcomes.end(), [&](const auto& o) { return name.rfind(o.first, 0) == 0; });
    ASSERT_NE(want, outcomes.end()) << "the name does not say what reading it gives";
    outcomes_seen.insert(want->first);
    try {
      Workbook wb = Workbook::open(e.path());
      for (std::size_t i = 0; i < wb.sheets().size(); ++i) {
        if (wb.sheets()[i].kind != SheetKind::Worksheet) continue;
        Worksheet ws = wb.worksheet(i);
        ws.for_each_row(ws.used_range(), [](std::span<const CellValue>) {});
      }
      EXPECT_FALSE(want->second) << "read without an error";
    } catch (const Error& err) {
      ASSERT_TRUE(want->second) << err.what();
      EXPECT_EQ(err.kind(), *want->second) << err.what();
      EXPECT_NE(std::string(err.what()).find(name), std::string::npos) << err.what();
    } catch (const std::exception& other) {
      ADD_FAILURE() << "not an xlsx::Error: " << other.what();
    }
  }
  ASSERT_GT(inputs, 0u) << "no inputs in " << dir;
  EXPECT_EQ(outcomes_seen.size(), outcomes.size()) << "every outcome has inputs";
}

}  // namespace
}  // namespace tabulor::xlsx
