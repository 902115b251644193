// Number formats carried from the cells of source workbooks to the merged result. A cell
// holds a small FormatId, not the format text: ids 0..163 are Excel's built-in formats by
// their own number (0 is General), and each distinct custom format code, from any
// workbook, is kept once for the whole run under an id from 164 on. A format therefore
// outlives the workbook it came from, and the writer turns ids into its own styles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulor::xlsx {

using FormatId = std::uint32_t;

inline constexpr FormatId kGeneralFormat = 0;
inline constexpr FormatId kFirstCustomFormat = 164;

// Custom formats a result carries at most: Excel takes about 250 in a workbook. Cells of
// formats beyond them show in a built-in format of the same kind.
inline constexpr std::size_t kMaxCustomFormats = 200;

// The id of a format code, the same for the same text wherever it comes from.
// Thread-safe.
FormatId custom_format(std::string_view code);

// The code of a custom id (>= 164) as given to custom_format; empty for a built-in id.
// The text stays valid for the whole run. Thread-safe.
std::string_view custom_format_code(FormatId id);

inline bool is_builtin_format(FormatId id) { return id < kFirstCustomFormat; }

}  // namespace tabulor::xlsx
