// libFuzzer target: any bytes as a workbook. The reader must return or throw xlsx::Error,
// never crash, hang or exhaust memory.
#include <cstddef>
#include <cstdint>

#include "xlsx/reader_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tabulor::xlsx::detail::fuzz_read(data, size);
  return 0;
}
