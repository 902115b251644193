// Every corpus workbook merged alone, one worksheet at a time, looks as its source does in
// LibreOffice: each number and date cell shows the same text, except the differences
// listed with their reasons in corpus_display_allowed.tsv (see corpus_display.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "support/run_command.h"
#include "support/temp_folder.h"

namespace tabulor::merge {
namespace {

using testing::run_command;
using testing::shell_quote;
using testing::Stderr;
using testing::TempFolder;

TEST(CorpusDisplay, LibreOfficeShowsEveryNumberAndDateAsInTheSource) {
#ifdef _WIN32
  GTEST_SKIP() << "runs tabulor-merge and soffice through a POSIX shell";
#endif
  TempFolder work;
  const std::filesystem::path tests = std::filesystem::path(TABULOR_SOURCE_DIR) / "tests" / "merge";
  const auto run =
      run_command("/usr/bin/python3 " + shell_quote(tests / "corpus_display.py") + " " +
                      shell_quote(std::filesystem::path(TABULOR_PROGRAM_DIR) / "tabulor-merge") + " " +
                      shell_quote(std::filesystem::path(TABULOR_BINARY_DIR) / "tests" / "xlsx" / "xlsx_dump") + " " +
                      shell_quote(std::filesystem::path(TABULOR_SHARED_DIR) / "corpus" / "xlsx") + " " +
                      shell_quote(tests / "corpus_display_allowed.tsv") + " " + shell_quote(work.path()),
                  Stderr::Captured);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::cout << run.output;
}

}  // namespace
}  // namespace tabulor::merge
