// Prints every value of a workbook read by the .xls or CSV reader, one line a cell:
// sheet, row, column, type, value (a backslash, tab, CR and LF in it written as \\, \t,
// \r and \n, so that each cell keeps to its line), number format id; then each merged area of a sheet as
// "merged", sheet, first row, first column, last row, last column (for the tests' scripts
// and for looking at a file by hand).
#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/text.h"
#include "xls/error.h"
#include "xls/reader.h"
#include "xlsx/number_format.h"

namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tabulor;
  if (argc != 2) {
    std::fprintf(stderr, "usage: xls_dump FILE\n");
    return 2;
  }
  try {
    const auto path = platform::path_from_utf8(argv[1]);
    const bool csv = platform::ascii_lower(platform::path_to_utf8(path.extension())) == ".csv";
    const xlsx::Workbook book = csv ? xls::open_csv(path) : xls::open_xls(path);
    for (const std::size_t index : book.worksheet_indices()) {
      const xlsx::Worksheet sheet = book.worksheet(index);
      const xlsx::Rect used = sheet.used_range();
      std::uint32_t row = used.first_row;
      sheet.for_each_row(used, [&](std::span<const xlsx::CellValue> cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
          const xlsx::CellValue& c = cells[i];
          if (c.is_empty()) continue;
          static const char* const kTypes[] = {"empty", "number", "text", "bool", "error", "date"};
          std::string value = c.type == xlsx::ValueType::Text || c.type == xlsx::ValueType::Error ? c.text
                              : c.type == xlsx::ValueType::Boolean ? (c.boolean ? "1" : "0")
                                                                   : std::to_string(c.number);
          const std::string format = xlsx::is_builtin_format(c.format)
                                         ? std::to_string(c.format)
                                         : std::string(xlsx::custom_format_code(c.format));
          std::printf("%s\t%u\t%zu\t%s\t%s\t%s\n", sheet.title().c_str(), row, used.first_col + i,
                      kTypes[static_cast<int>(c.type)], escaped(value).c_str(), format.c_str());
        }
        ++row;
      });
      for (const xlsx::Rect& a : sheet.merged_areas())
        std::printf("merged\t%s\t%u\t%u\t%u\t%u\n", sheet.title().c_str(), a.first_row, a.first_col, a.last_row,
                    a.last_col);
    }
  } catch (const xls::Error& e) {
    std::printf("error\t%s\t%s\n", xls::fault_name(e.fault()), e.what());
    return 1;
  }
  return 0;
}
