// Old Excel workbooks (.xls: BIFF5/7 and BIFF8 in a compound file) and CSV text files,
// read behind the same Workbook and Worksheet as an xlsx workbook: values only, each
// number with its format and date kind, dates in the 1900 system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "xlsx/reader.h"
#include "xlsx/value.h"

namespace tabulor::xls {

// Opens an .xls workbook. The workbook's globals (strings, formats, sheet list) are read
// at once; each worksheet when it is asked for. Chart sheets, macro sheets and dialog
// sheets are listed as other kinds; hidden sheets as worksheets. Throws xls::Error.
xlsx::Workbook open_xls(const std::filesystem::path& path);

// Opens a CSV file as a workbook of one worksheet named after the file without its
// extension. The file is read when the worksheet is asked for. Throws xls::Error.
xlsx::Workbook open_csv(const std::filesystem::path& path);

// Reading bytes held in memory, for the fuzzer: every sheet, every row (as
// xlsx::detail::fuzz_read). Error is caught; anything else escapes, and is a bug.
using FuzzRow = std::function<void(const std::string& sheet, std::span<const xlsx::CellValue> row)>;
void fuzz_read_xls(const std::uint8_t* data, std::size_t size, const FuzzRow& row = {});
void fuzz_read_csv(const std::uint8_t* data, std::size_t size, const FuzzRow& row = {});

}  // namespace tabulor::xls
