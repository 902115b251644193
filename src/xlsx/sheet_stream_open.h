// Opening a worksheet part as a stream of pieces of rows (sheet_stream.h), for the
// workbook reader, which holds the parts every sheet shares.
#pragma once

#include <memory>
#include <string>

#include "xlsx/shared_strings.h"
#include "xlsx/sheet_stream.h"
#include "xlsx/styles.h"
#include "zip/reader.h"

namespace tabulor::xlsx::detail {

// The part as a stream of pieces; none when it does not plainly allow cutting (no
// <dimension> naming a range, markup other than plain before <sheetData>, UTF-16) or is
// beyond what any part may inflate to. styles must outlive the stream.
std::unique_ptr<SheetStream> open_sheet_stream(const zip::ZipArchive& archive, const zip::ZipEntry& entry,
                                               std::shared_ptr<const SharedStrings> shared, const CellStyles& styles,
                                               bool date1904, std::string title);

}  // namespace tabulor::xlsx::detail
