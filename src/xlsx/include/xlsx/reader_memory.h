// Reading a workbook held in memory, for the fuzzer: every sheet, every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "xlsx/value.h"

namespace tabulor::xlsx::detail {

// Opens the bytes as a workbook and reads all its values, handing each worksheet's rows
// (the first 1,000 of its used range) to row with the sheet's name; Error is caught,
// anything else escapes (and is a bug).
using FuzzRow = std::function<void(const std::string& sheet, std::span<const CellValue> row)>;
void fuzz_read(const std::uint8_t* data, std::size_t size, const FuzzRow& row = {});

}  // namespace tabulor::xlsx::detail
