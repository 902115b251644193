// Writes every worksheet's values of a workbook as JSON lines, for comparison with an
// independent reader.
#pragma once

#include <filesystem>
#include <ostream>

namespace tabulor::xlsx::testing {

// One line per sheet: {"sheet": name, "kind": "worksheet"|"chartsheet"|"other", "used": [r1,r2,c1,c2]},
// then one line per value: [row, col, "n"|"s"|"b"|"e"|"d", value(, "date"|"time"|"datetime")].
// Without texts, a text or error cell gives "" for its value (its type stays): the size of
// the output then does not grow with the texts a workbook repeats.
void dump_workbook(const std::filesystem::path& path, std::ostream& out, bool texts = true);

}  // namespace tabulor::xlsx::testing
