// What the per-system sources (posix/, win/) provide to the shared ones of this folder.
// Not for use outside src/platform.
#pragma once

namespace tabulor::platform::native {

// The code point with its case folded, for comparisons that ignore case.
char32_t fold_case(char32_t cp);

// A Unicode white-space character (White_Space: U+0020, U+00A0, U+3000, ...).
bool is_white_space(char32_t cp);

}  // namespace tabulor::platform::native
