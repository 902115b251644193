#include "platform/paths.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/native.h"
#include "platform/text.h"

namespace tabulor::platform {

namespace {

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

char sep_of(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The leading part of a path that names where it is rooted, in the display form, and the
// length of text it took. Windows: "D:" + "\" if rooted, "\\server\share" (UNC), or "\";
// POSIX: "/" or nothing. `rooted` tells whether the prefix ends at a root.
struct Anchor {
  std::string text;
  size_t consumed = 0;
  bool rooted = false;
  bool unc = false;
};

Anchor anchor_of(std::string_view s, PathStyle style) {
  Anchor a;
  const char sep = sep_of(style);
  if (style == PathStyle::Windows) {
    if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':') {
      a.text = std::string(s.substr(0, 2));
      a.consumed = 2;
      if (s.size() > 2 && is_sep(s[2], style)) {
        a.text += sep;
        a.rooted = true;
        a.consumed = 3;
      }
      return a;
    }
    // Exactly two separators and a server name: a network path \\server\share.
    if (s.size() > 2 && is_sep(s[0], style) && is_sep(s[1], style) && !is_sep(s[2], style)) {
      size_t i = 2;
      std::string server, share;
      while (i < s.size() && !is_sep(s[i], style)) server += s[i++];
      while (i < s.size() && is_sep(s[i], style)) ++i;
      while (i < s.size() && !is_sep(s[i], style)) share += s[i++];
      a.text = std::string(2, sep) + server;
      if (!share.empty()) a.text += sep + share;
      a.consumed = i;
      a.rooted = true;
      a.unc = true;
      return a;
    }
  }
  if (!s.empty() && is_sep(s[0], style)) {
    a.text = std::string(1, sep);
    a.rooted = true;
    a.consumed = 1;
  }
  return a;
}

}  // namespace

std::string strip_long_path_prefix(std::string_view text, PathStyle style) {
  if (style != PathStyle::Windows || !text.starts_with("\\\\?\\")) return std::string(text);
  const std::string_view rest = text.substr(4);
  // "UNC\" in any case of letters, as the system takes it.
  if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
      (rest[2] == 'C' || rest[2] == 'c') && rest[3] == '\\')
    return "\\\\" + std::string(rest.substr(4));
  return std::string(rest);
}

std::string normalize_folder_text(std::string_view text_as_given, PathStyle style) {
  const char sep = sep_of(style);
  const std::string unprefixed = strip_long_path_prefix(text_as_given, style);
  const std::string_view text = unprefixed;
  Anchor a = anchor_of(text, style);
  std::vector<std::string_view> parts;
  size_t i = a.consumed;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && !is_sep(text[j], style)) ++j;
    std::string_view part = text.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  // "D:a" names a folder relative to drive D's current folder: no separator after "D:".
  const bool drive_relative = !a.text.empty() && !a.rooted;
  std::string out = a.text;
  for (size_t k = 0; k < parts.size(); ++k) {
    const bool needs_sep = k > 0 || (!out.empty() && out.back() != sep && !drive_relative);
    if (needs_sep) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string directory_part(std::string_view argv0, PathStyle style) {
  const std::string trimmed = trim_unicode_space(argv0);
  std::string_view s = trimmed;
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i)
    if (is_sep(s[i], style)) last = i;
  Anchor a = anchor_of(s, style);
  if (last == std::string_view::npos) {
    // "C:Tabulor.exe": the drive alone is the folder.
    if (style == PathStyle::Windows && a.consumed == 2) return std::string(s.substr(0, 2));
    return {};
  }
  std::string_view head = s.substr(0, last + 1);
  // Drop the separators before the name, but never the root's own.
  size_t keep = head.size();
  size_t floor = a.rooted && !a.unc ? a.consumed : 0;
  if (a.unc) floor = std::min(head.size(), a.consumed + 1);
  while (keep > floor && keep > 0 && is_sep(head[keep - 1], style)) --keep;
  if (keep == 0) {  // only separators: the root ("/", "//")
    return std::string(head);
  }
  return std::string(head.substr(0, keep));
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

namespace {

bool is_ascii_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

// A name as its order compares it: decoded, every character case-folded (digits stay
// digits).
std::u32string natural_key(std::string_view text) {
  std::u32string key = to_u32(text);
  for (char32_t& cp : key) cp = native::fold_case(cp);
  return key;
}

// The order of two keys; 0 when they are equal in it.
int compare_natural_keys(const std::u32string& a, const std::u32string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_ascii_digit(a[i]) && is_ascii_digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && is_ascii_digit(a[ie])) ++ie;
      while (je < b.size() && is_ascii_digit(b[je])) ++je;
      size_t is = i, js = j;  // skip leading zeros, then longer means larger
      while (is + 1 < ie && a[is] == U'0') ++is;
      while (js + 1 < je && b[js] == U'0') ++js;
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      for (size_t k = 0; k < ie - is; ++k)
        if (a[is + k] != b[js + k]) return a[is + k] < b[js + k] ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Names equal in Explorer's order ("a" and "A", "1" and "01") fall back to their bytes.
int compare_names(const std::u32string& a_key, std::string_view a_text, const std::u32string& b_key,
                  std::string_view b_text) {
  if (const int c = compare_natural_keys(a_key, b_key)) return c;
  const int c = a_text.compare(b_text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compare_names_natural(std::string_view a_text, std::string_view b_text) {
  return compare_names(natural_key(a_text), a_text, natural_key(b_text), b_text);
}

void sort_names_natural(std::vector<std::string>& names) {
  std::vector<std::pair<std::u32string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) keyed.emplace_back(natural_key(name), std::move(name));
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& x, const auto& y) { return compare_names(x.first, x.second, y.first, y.second) < 0; });
  for (std::size_t k = 0; k < names.size(); ++k) names[k] = std::move(keyed[k].second);
}

}  // namespace tabulor::platform
