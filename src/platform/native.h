// What the per-system sources (posix/, win/) provide to the shared ones of this folder,
// and what the shared ones provide to them. Not for use outside src/platform.
#pragma once

#include <system_error>

#include "platform/files.h"

namespace tabulor::platform {

// The fault of an error of the generic (errno) category, as POSIX systems report all.
FileFault generic_fault_of(const std::error_code& error);

}  // namespace tabulor::platform

namespace tabulor::platform::native {

// The code point with its case folded, for comparisons that ignore case.
char32_t fold_case(char32_t cp);

// A Unicode white-space character (White_Space: U+0020, U+00A0, U+3000, ...).
bool is_white_space(char32_t cp);

}  // namespace tabulor::platform::native
