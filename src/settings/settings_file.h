// The settings file "Tabulor.ovk": read once at start-up, looked up with find_value.
// Entries are written through the companion library, which keeps the file in GBK.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabulor::settings {

// An existing settings file that cannot be read, or whose bytes are not GBK text.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole settings file decoded from GBK to UTF-8, CR LF and lone CR turned into LF.
// A missing file gives the empty text (no folders stored yet). Throws SettingsError.
std::string read_settings_file(const std::filesystem::path& file);

// The value stored for name in content: the text after the first occurrence of name + "="
// (a plain substring search, anywhere in the text) up to the next LF, the next occurrence
// of name + "=", or the end. Empty when name + "=" does not occur. Nothing is trimmed.
std::string find_value(std::string_view content, std::string_view name);

}  // namespace tabulor::settings
