// Text helpers shared by every layer. Texts inside the program are UTF-8 std::string;
// GBK appears only at the companion library's boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabulor::platform {

// UTF-8 -> GBK (code page 936). nullopt when the text holds a character GBK cannot
// encode, or is not valid UTF-8.
std::optional<std::string> utf8_to_gbk(std::string_view utf8);
// GBK -> UTF-8. nullopt when the bytes are not valid GBK.
std::optional<std::string> gbk_to_utf8(std::string_view gbk);

// Bytes in a Windows code page (1252, 936, 10000 Mac Roman, 1200 UTF-16LE, 54936
// GB18030, ...) -> UTF-8, as the old .xls workbooks and text files hold their texts.
// nullopt when the code page is unknown here or the bytes are not valid in it.
std::optional<std::string> code_page_to_utf8(unsigned code_page, std::string_view bytes);

bool is_valid_utf8(std::string_view text);

// Removes Unicode white space (U+3000 ideographic space, U+00A0 and the rest of
// White_Space) at both ends.
std::string trim_unicode_space(std::string_view text);

// Decoded code points of a UTF-8 text; invalid bytes give U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// The value 0-9 of a decimal digit of any script (ASCII, full-width, Arabic-Indic, ...),
// or -1 when the code point is not a decimal digit.
int decimal_digit_value(char32_t cp);

// A Unicode letter (any script).
bool is_letter(char32_t cp);

// Seconds as the jobs' result lines show them: rounded to two decimals and written with
// as few decimals as show that value, but at least one (4.27, 12.5, 3.0); a negative
// value or NaN as 0.0. The same in every locale.
std::string format_seconds(double seconds);

// The text with the ASCII letters A-Z made lower case; every other byte as it is (for
// names that compare without case: zip members, extensions, HTTP parameters).
std::string ascii_lower(std::string_view text);

}  // namespace tabulor::platform
