// Which of LibreOffice's import filters mean that it read a file as a spreadsheet
// workbook. LibreOffice "opens" almost anything: random bytes, a truncated workbook or a
// text file come in through the CSV filter, so the filter it chose tells a real open from
// a fallback.
#pragma once

#include <filesystem>
#include <string_view>

namespace tabulor::office {

// Whether a file that LibreOffice loaded with the import filter of that name is a
// workbook: a filter of a spreadsheet format, or an HTML filter on a file that holds a
// table (web systems export tables as HTML under an .xls name, and Excel opens those; a
// page without a table is text, not a workbook).
bool is_workbook_import(std::string_view filter, const std::filesystem::path& file);

}  // namespace tabulor::office
