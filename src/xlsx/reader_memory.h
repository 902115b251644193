// Reading a workbook held in memory, for the fuzzer: every sheet, every row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabulor::xlsx::detail {

// Opens the bytes as a workbook and reads all its values; Error is caught, anything else
// escapes (and is a bug).
void fuzz_read(const std::uint8_t* data, std::size_t size);

}  // namespace tabulor::xlsx::detail
