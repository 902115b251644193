// The companion library: settings writes, the update service's addresses and the version
// comparison, behind a C interface with GBK texts.
#define TABULOR_COMPANION_BUILD 1
#include "companion/companion_api.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "companion_config.h"  // generated per library build: the service defaults
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// The path named by GBK bytes.
std::optional<fs::path> path_from_gbk(std::string_view gbk) {
  const std::optional<std::string> utf8 = tabulor::platform::gbk_to_utf8(gbk);
  if (!utf8) return std::nullopt;
  return tabulor::platform::path_from_utf8(*utf8);
}

enum class ReadOutcome { Ok, Missing, Failed };

ReadOutcome read_whole(const fs::path& file, std::string& out) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return ReadOutcome::Missing;
  if (ec || !fs::is_regular_file(st)) return ReadOutcome::Failed;
  std::ifstream in(file, std::ios::binary);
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

// A dotted version "3.10.1": its components without leading zeros; nullopt when the text
// is anything else.
std::optional<std::vector<std::string>> parse_version(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::vector<std::string> parts;
  size_t i = 0;
  for (;;) {
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == i) return std::nullopt;
    std::string_view digits = s.substr(i, j - i);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    parts.emplace_back(digits);
    if (j == s.size()) break;
    if (s[j] != '.') return std::nullopt;
    i = j + 1;
  }
  // Trailing zero components do not change a version: 3.2.0 is 3.2.
  while (parts.size() > 1 && parts.back() == "0") parts.pop_back();
  return parts;
}

int compare_component(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

extern "C" {

int32_t Vorn_IniSetValueToFile(const char* file, const char* key, const char* value) {
  if (file == nullptr || key == nullptr || value == nullptr) return VORN_INI_BAD_ARGUMENT;
  const std::string_view key_text(key), value_text(value);
  // A line break in the key or the value would add entries of its own to the file, and
  // bytes that are not GBK would make the file unreadable at the next start.
  if (key_text.empty() || key_text.find('=') != std::string_view::npos || has_line_break(key_text) ||
      has_line_break(value_text) || !tabulor::platform::gbk_to_utf8(key_text) ||
      !tabulor::platform::gbk_to_utf8(value_text))
    return VORN_INI_BAD_ARGUMENT;
  const std::optional<fs::path> path = path_from_gbk(file);
  if (!path || path->empty()) return VORN_INI_BAD_ARGUMENT;

  std::string content;
  if (read_whole(*path, content) == ReadOutcome::Failed) return VORN_INI_READ_FAILED;

  const std::string prefix = std::string(key_text) + "=";
  // The program reads a value back as the text after the first occurrence of "key=",
  // up to the line's end or the next "key=": a value holding "key=" would read back cut.
  if (value_text.find(prefix) != std::string_view::npos) return VORN_INI_BAD_ARGUMENT;
  const std::string entry = prefix + std::string(value_text);

  const std::vector<Line> lines = split_lines(content);
  std::string_view brk = tabulor::platform::native_line_break();
  for (const Line& line : lines)
    if (!line.brk.empty()) {
      brk = line.brk;
      break;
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
  return tabulor::platform::replace_file_atomically(*path, out) ? VORN_INI_OK : VORN_INI_WRITE_FAILED;
}

const char* Vorn_GetHttpZeltixcom() { return TABULOR_COMPANION_BASE_URL; }

const char* Vorn_Get_verhtmlpath() { return TABULOR_COMPANION_VERSION_PATH; }

const char* Vorn_Get_verfilefolder() { return TABULOR_COMPANION_PACKAGE_FOLDER; }

const char* Vorn_Get_PublicKey() { return TABULOR_COMPANION_PUBLIC_KEY; }

int32_t Vorn_Check_Ver(const char* version) {
  if (version == nullptr) return 2;
  const std::optional<std::vector<std::string>> offered = parse_version(version);
  const std::optional<std::vector<std::string>> running = parse_version(TABULOR_COMPANION_RUNNING_VERSION);
  if (!offered || !running) return 2;
  const size_t n = std::max(offered->size(), running->size());
  for (size_t i = 0; i < n; ++i) {
    const std::string a = i < offered->size() ? (*offered)[i] : "0";
    const std::string b = i < running->size() ? (*running)[i] : "0";
    const int c = compare_component(a, b);
    if (c != 0) return c > 0 ? 0 : 1;
  }
  return 1;
}

}  // extern "C"
