// Writes every worksheet's values of a workbook as JSON lines, for comparison with an
// independent reader.
#pragma once

#include <filesystem>
#include <ostream>

namespace tabulor::xlsx::testing {

// One line per sheet: {"sheet": name, "kind": "worksheet"|"chartsheet"|"other", "used": [r1,r2,c1,c2]},
// then one line per value: [row, col, "n"|"s"|"b"|"e"|"d", value(, "date"|"time"|"datetime")].
void dump_workbook(const std::filesystem::path& path, std::ostream& out);

}  // namespace tabulor::xlsx::testing
