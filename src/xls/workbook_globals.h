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
  unsigned biff_version = 8;  // 2, 3, 4, 5 (also BIFF7) or 8
  bool biff8 = true;          // false: BIFF2-7, whose texts are 8-bit in code_page
  unsigned code_page = 1252;
  bool date1904 = false;
  // By XF index. Excel 2-4 keep their formats and XFs in each sheet's own records, which
  // the sheet's reader reads; these stay empty for them.
  std::vector<xlsx::CellFormat> xf_formats;
  std::vector<std::string> shared_strings;
  std::vector<SheetEntry> sheets;

  const xlsx::CellFormat& format_of(std::uint16_t xf) const {
    static const xlsx::CellFormat general;
    return xf < xf_formats.size() ? xf_formats[xf] : general;
  }
};

// Reads the globals from the stream's start. A BIFF2-4 stream of one sheet has no globals
// of its own: its one sheet, named after the file, begins at the start. Throws Error
// (NoBof, Unsupported, FilePass, BadRecord).
WorkbookGlobals read_globals(const Stream& stream);

// The code page a CODEPAGE record names, as the platform knows it (Excel 2-4 wrote their
// own numbers for Windows Latin 1 and the Mac's).
unsigned code_page_of_record(std::uint16_t value);

// Reads the worksheet whose BOF lies at offset. Throws Error.
xlsx::Worksheet read_sheet(const Stream& stream, const WorkbookGlobals& globals, const SheetEntry& sheet);

}  // namespace tabulor::xls::detail
