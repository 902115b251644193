// The rule Excel applies to the name of a sheet.
#pragma once

#include <string_view>

namespace tabulor::xlsx {

// True when text holds a character Excel refuses in a sheet name: : \ / ? * [ ]
inline bool has_character_illegal_in_sheet_name(std::string_view text) {
  return text.find_first_of(":\\/?*[]") != std::string_view::npos;
}

}  // namespace tabulor::xlsx
