// Helpers of the merge tests: workbooks made and read back by openpyxl through
// book_tool.py (an independent tool), run with Debian's Python.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_folder.h"

namespace tabulor::testing {

// A text, not a path: under Wine the source folder's own text is the host's path.
inline const std::string kBookTool = std::string(TABULOR_SOURCE_DIR) + "/tests/merge/book_tool.py";

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs book_tool.py with the arguments (already quoted); its standard output. A failure
// of the tool fails the test.
inline std::string run_book_tool(const std::string& arguments) {
  const std::string command = "/usr/bin/python3 " + shell_quote(std::string_view(kBookTool)) + " " + arguments;
  const CommandResult result = run_command(command);
  EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
  return result.output;
}

// Writes the workbooks that description (book_tool.py's JSON) describes into folder.
inline void make_books(const std::filesystem::path& folder, const std::string& description) {
  const std::filesystem::path description_file = folder / ".books.json";
  write_file(description_file, description);
  run_book_tool("make " + shell_quote(description_file) + " " + shell_quote(folder));
  std::filesystem::remove(description_file);
}

// Every sheet of a workbook as openpyxl reads it: "#sheet TITLE", then one JSON line a row.
inline std::vector<std::string> dump_book(const std::filesystem::path& book) {
  return lines_of(run_book_tool("dump " + shell_quote(book)));
}

}  // namespace tabulor::testing
