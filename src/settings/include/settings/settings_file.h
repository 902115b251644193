// The settings file "Tabulor.ovk", in GBK: read once at start-up and looked up with
// find_value; entries are stored with store_entry_gbk, which the companion library's
// Vorn_IniSetValueToFile calls (the program writes through that export).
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
// A line that is not GBK text is left out, so its entry reads as absent. A missing file
// gives the empty text (no folders stored yet). Throws SettingsError when the file
// cannot be read.
std::string read_settings_file(const std::filesystem::path& file);

// The value stored for name in content: the text after the first occurrence of name + "="
// (a plain substring search, anywhere in the text) up to the next LF, the next occurrence
// of name + "=", or the end. Empty when name + "=" does not occur. Nothing is trimmed.
std::string find_value(std::string_view content, std::string_view name);

// find_value for a stored folder: empty as well when the value holds a control character
// (U+0000 to U+001F, U+007F), which no folder's name does.
std::string find_folder(std::string_view content, std::string_view name);

// Whether key=value can be stored so that find_value reads it back: a key that is not
// empty and holds no '=', neither holding a line break, both valid GBK.
bool is_storable_entry(std::string_view key_gbk, std::string_view value_gbk);

enum class StoreResult {
  Stored,
  BadValue,     // not storable (see is_storable_entry), or the value holds "key="
  ReadFailed,   // the existing file could not be read
  WriteFailed,  // the new file could not be written or put in place
};

// Stores key=value (GBK bytes) in file so that find_value finds it at the next start:
// the line of the first entry of key gets the new value, a key found first inside
// another line gets its entry put first, a new key becomes a new last line. Every other
// byte stays as it was; the file's own line break is kept (the platform's for a new
// file). Lines that are not GBK text are dropped, so that the file written is GBK text
// throughout. The file is replaced atomically.
StoreResult store_entry_gbk(const std::filesystem::path& file, std::string_view key_gbk, std::string_view value_gbk);

}  // namespace tabulor::settings
