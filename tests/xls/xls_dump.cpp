// Prints every value of a workbook read by the .xls or CSV reader, one line a cell:
// sheet, row, column, type, value, number format id (for the tests' scripts and for
// looking at a file by hand).
#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/text.h"
#include "xls/error.h"
#include "xls/reader.h"
#include "xlsx/number_format.h"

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
                      kTypes[static_cast<int>(c.type)], value.c_str(), format.c_str());
        }
        ++row;
      });
    }
  } catch (const xls::Error& e) {
    std::printf("error\t%s\t%s\n", xls::fault_name(e.fault()), e.what());
    return 1;
  }
  return 0;
}
