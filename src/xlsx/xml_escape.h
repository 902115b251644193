// Text as the writer puts it into XML: element content and attribute values, with the
// _xHHHH_ escapes spreadsheet readers expect for what XML 1.0 cannot carry.
#pragma once

#include <string>
#include <string_view>

namespace tabulor::xlsx::detail {

// Appends s as element content: XML escapes, _xHHHH_ for control characters, a carriage
// return and U+FFFE/U+FFFF, _x005F_ for an underscore that would otherwise start an
// escape, U+FFFD for bytes that are not UTF-8.
void append_escaped(std::string& out, std::string_view s);

// s as an attribute value in double quotes: as append_escaped, with quotes, tabs and
// line feeds as character references so that they survive attribute normalisation.
std::string xml_attr_escape(std::string_view s);

// Whether a <t> holding s needs xml:space="preserve" (white space at either end).
bool needs_preserve(std::string_view s);

}  // namespace tabulor::xlsx::detail
