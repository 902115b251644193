#include "settings/settings_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tabulor::settings {

namespace {

namespace fs = std::filesystem;

enum class ReadOutcome { Ok, Missing, Failed };

ReadOutcome read_whole(const fs::path& file, std::string& out) {
  std::error_code ec;
  const fs::file_status st = platform::status(file, ec);
  if (st.type() == fs::file_type::not_found) return ReadOutcome::Missing;
  if (ec || !fs::is_regular_file(st)) return ReadOutcome::Failed;
  std::ifstream in = platform::open_input_stream(file);
  if (!in) return ReadOutcome::Failed;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return ReadOutcome::Failed;
  return ReadOutcome::Ok;
}

// One line of the file with its own line break ("\r\n", "\n", "\r" or none at the end).
struct Line {
  std::string_view text;
  std::string_view brk;
};

std::vector<Line> split_lines(std::string_view s) {
  std::vector<Line> lines;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && s[j] != '\n' && s[j] != '\r') ++j;
    size_t k = j;
    if (k < s.size()) k += (s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n') ? 2 : 1;
    lines.push_back({s.substr(i, j - i), s.substr(j, k - j)});
    i = k;
  }
  return lines;
}

// First occurrence of needle in GBK text that starts on a character boundary (the trail
// byte of a two-byte character may look like an ASCII letter).
size_t find_gbk(std::string_view text, std::string_view needle) {
  size_t i = 0;
  while (i + needle.size() <= text.size()) {
    if (text.compare(i, needle.size(), needle) == 0) return i;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    i += (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) ? 2 : 1;
  }
  return std::string::npos;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The file's bytes without the lines that are not GBK text (a character cut short, a byte
// no character starts with), each taken out with its line break. CR and LF are never part
// of a two-byte GBK character, so the lines are found on the bytes. The reader and the
// writer both see the file so: an entry on such a line is absent for the one and gone
// after the other's next write, and the rest of the file reads as before.
std::string without_undecodable_lines(std::string_view bytes) {
  std::string kept;
  kept.reserve(bytes.size());
  for (const Line& line : split_lines(bytes)) {
    if (!platform::gbk_to_utf8(line.text)) continue;
    kept += line.text;
    kept += line.brk;
  }
  return kept;
}

}  // namespace

std::string read_settings_file(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  const std::string shown = platform::path_to_utf8(file);
  std::error_code ec;
  const fs::file_status st = platform::status(file, ec);
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) throw SettingsError("无法读取设置文件 " + shown + ": " + ec.message());
  if (!fs::is_regular_file(st)) throw SettingsError("无法读取设置文件 " + shown + ": 不是普通文件");
  std::ifstream in = platform::open_input_stream(file);
  if (!in) throw SettingsError("无法打开设置文件 " + shown);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw SettingsError("无法读取设置文件 " + shown);
  // What is left is GBK text line by line, and so as a whole.
  const std::optional<std::string> text = platform::gbk_to_utf8(without_undecodable_lines(bytes));
  if (!text) throw SettingsError("设置文件 " + shown + " 不是有效的GBK文本");
  std::string out;
  out.reserve(text->size());
  for (size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text->size() && (*text)[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string find_folder(std::string_view content, std::string_view name) {
  std::string value = find_value(content, name);
  // A folder chosen in the folder dialog holds no control character; a value that does
  // was not stored by the program and names no folder to show.
  const bool has_control = std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  return has_control ? std::string() : value;
}

std::string find_value(std::string_view content, std::string_view name) {
  const std::string marker = std::string(name) + "=";
  const size_t first = content.find(marker);
  if (first == std::string_view::npos) return {};
  std::string_view piece = content.substr(first + marker.size());
  const size_t next = piece.find(marker);
  if (next != std::string_view::npos) piece = piece.substr(0, next);
  const size_t lf = piece.find('\n');
  if (lf != std::string_view::npos) piece = piece.substr(0, lf);
  return std::string(piece);
}

}  // namespace tabulor::settings

namespace tabulor::settings {

bool is_storable_entry(std::string_view key_gbk, std::string_view value_gbk) {
  // A line break in the key or the value would add entries of its own to the file, and
  // bytes that are not GBK would make the file unreadable at the next start.
  return !key_gbk.empty() && key_gbk.find('=') == std::string_view::npos && !has_line_break(key_gbk) &&
         !has_line_break(value_gbk) && platform::gbk_to_utf8(key_gbk) && platform::gbk_to_utf8(value_gbk);
}

StoreResult store_entry_gbk(const std::filesystem::path& file, std::string_view key_gbk, std::string_view value_gbk) {
  if (!is_storable_entry(key_gbk, value_gbk)) return StoreResult::BadValue;
  std::string bytes;
  if (read_whole(file, bytes) == ReadOutcome::Failed) return StoreResult::ReadFailed;
  const std::string content = without_undecodable_lines(bytes);

  const std::string prefix = std::string(key_gbk) + "=";
  // The program reads a value back as the text after the first occurrence of "key=",
  // up to the line's end or the next "key=": a value holding "key=" would read back cut.
  if (value_gbk.find(prefix) != std::string_view::npos) return StoreResult::BadValue;
  const std::string entry = prefix + std::string(value_gbk);

  const std::vector<Line> lines = split_lines(content);
  std::string_view brk = platform::native_line_break();
  for (const Line& line : lines) {
    if (!line.brk.empty()) {
      brk = line.brk;
      break;
    }
  }

  std::string out;
  out.reserve(content.size() + entry.size() + 2);
  const size_t first = find_gbk(content, prefix);
  if (first == std::string::npos) {
    // No entry yet: a new last line.
    out = content;
    if (!lines.empty() && lines.back().brk.empty()) out += brk;
    out += entry;
    out += brk;
  } else if (first == 0 || content[first - 1] == '\n' || content[first - 1] == '\r') {
    // The first occurrence is an entry of its own: that line gets the new value.
    const size_t end = content.find_first_of("\r\n", first);
    out.append(content, 0, first);
    out += entry;
    if (end != std::string::npos) out.append(content, end, std::string::npos);
  } else {
    // The key text first occurs inside another line ("mysrcpath=..."), which is what a
    // reader would find: the entry goes first in the file so that it is found instead.
    out = entry;
    out += brk;
    out += content;
  }
  return platform::replace_file_atomically(file, out) ? StoreResult::Stored : StoreResult::WriteFailed;
}

}  // namespace tabulor::settings
