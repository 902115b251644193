// What every sheet of an .xls workbook shares, read from the workbook globals at the
// start of its stream: the BIFF version, the code page of its 8-bit texts, the date
// system, the format of each cell style (XF), the shared strings and the sheet list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xls/biff.h"
#include "xls/compound_file.h"
#include "xlsx/reader.h"
#include "xlsx/sheet_builder.h"

namespace tabulor::xls::detail {

struct SheetEntry {
  xlsx::SheetInfo info;
  std::uint32_t offset = 0;  // of its BOF record in the stream
  bool hidden = false;
};

struct WorkbookGlobals {
  bool biff8 = true;  // false: BIFF5/7, whose texts are 8-bit in code_page
  unsigned code_page = 1252;
  bool date1904 = false;
  std::vector<xlsx::CellFormat> xf_formats;  // by XF index
  std::vector<std::string> shared_strings;
  std::vector<SheetEntry> sheets;

  const xlsx::CellFormat& format_of(std::uint16_t xf) const {
    static const xlsx::CellFormat general;
    return xf < xf_formats.size() ? xf_formats[xf] : general;
  }
};

// Reads the globals from the stream's start. Throws Error (NoBof, Unsupported, FilePass,
// BadRecord).
WorkbookGlobals read_globals(const Stream& stream);

// Reads the worksheet whose BOF lies at offset. Throws Error.
xlsx::Worksheet read_sheet(const Stream& stream, const WorkbookGlobals& globals, const SheetEntry& sheet);

}  // namespace tabulor::xls::detail
