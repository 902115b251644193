// The corpus merged, as LibreOffice shows it. Every corpus workbook merged alone, one
// worksheet at a time, looks as its source does: each number and date cell shows the same
// text, except the differences listed with their reasons in corpus_display_allowed.tsv
// (see corpus_display.py). And no number or date of a result shows ### when printed,
// neither of the corpus merged whole nor of each workbook merged alone (corpus_render.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "support/run_command.h"
#include "support/temp_folder.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::shell_quote;
using testing::Stderr;
using testing::TempFolder;

const fs::path kTests = fs::path(TABULOR_SOURCE_DIR) / "tests" / "merge";
const fs::path kMerge = fs::path(TABULOR_PROGRAM_DIR) / "tabulor-merge";
const fs::path kCorpus = fs::path(TABULOR_SHARED_DIR) / "corpus" / "xlsx";

TEST(CorpusDisplay, LibreOfficeShowsEveryNumberAndDateAsInTheSource) {
#ifdef _WIN32
  GTEST_SKIP() << "runs tabulor-merge and soffice through a POSIX shell";
#endif
  TempFolder work;
  const auto run = run_command(
      "/usr/bin/python3 " + shell_quote(kTests / "corpus_display.py") + " " + shell_quote(kMerge) + " " +
          shell_quote(fs::path(TABULOR_BINARY_DIR) / "tests" / "xlsx" / "xlsx_dump") + " " + shell_quote(kCorpus) +
          " " + shell_quote(kTests / "corpus_display_allowed.tsv") + " " + shell_quote(work.path()),
      Stderr::Captured);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::cout << run.output;
}

TEST(CorpusRender, NoNumberOrDateOfAResultShowsHashesWhenPrinted) {
#ifdef _WIN32
  GTEST_SKIP() << "runs tabulor-merge, soffice and pdftotext through a POSIX shell";
#endif
  TempFolder work;
  const auto run = run_command("/usr/bin/python3 " + shell_quote(kTests / "corpus_render.py") + " " +
                                   shell_quote(kMerge) + " " + shell_quote(kCorpus) + " " + shell_quote(work.path()),
                               Stderr::Captured);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::cout << run.output;
}

}  // namespace
}  // namespace tabulor::merge
