// libFuzzer target: any bytes as an .xls workbook and as a CSV file. The readers must
// return or throw xls::Error, never crash, hang or exhaust memory.
#include <cstddef>
#include <cstdint>

#include "xls/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t cells = 0;
  const auto count = [&](const std::string&, std::span<const tabulor::xlsx::CellValue> row) { cells += row.size(); };
  tabulor::xls::fuzz_read_xls(data, size, count);
  tabulor::xls::fuzz_read_csv(data, size, count);
  return 0;
}
