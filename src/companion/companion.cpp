// The companion library: settings writes (carried out by the settings folder), the update
// service's addresses and the version comparison, behind a C interface with GBK texts.
#define TABULOR_COMPANION_BUILD 1
#include "companion/companion_api.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion_config.h"  // generated per library build: the service defaults
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/settings_file.h"

namespace {

namespace fs = std::filesystem;

// The path named by GBK bytes.
std::optional<fs::path> path_from_gbk(std::string_view gbk) {
  const std::optional<std::string> utf8 = tabulor::platform::gbk_to_utf8(gbk);
  if (!utf8) return std::nullopt;
  return tabulor::platform::path_from_utf8(*utf8);
}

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

// What scripts/release reads from a built library before it signs an update package of it:
// the version this library answers for and the key it trusts, as one line among the
// library's bytes, found by its first words without loading the library (so a Windows
// library is read on Linux too). Not exported; kept by the "used" attribute although no
// code refers to it.
[[gnu::used]] const char kReleaseFacts[] = "Tabulor companion release facts: version=" TABULOR_COMPANION_RUNNING_VERSION
                                           " key=" TABULOR_COMPANION_PUBLIC_KEY "\n";

int compare_component(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

extern "C" {

int32_t Vorn_IniSetValueToFile(const char* file, const char* key, const char* value) {
  if (file == nullptr || key == nullptr || value == nullptr) return VORN_INI_BAD_ARGUMENT;
  const std::string_view key_text(key), value_text(value);
  if (!tabulor::settings::is_storable_entry(key_text, value_text)) return VORN_INI_BAD_ARGUMENT;
  const std::optional<fs::path> path = path_from_gbk(file);
  if (!path || path->empty()) return VORN_INI_BAD_ARGUMENT;

  switch (tabulor::settings::store_entry_gbk(*path, key_text, value_text)) {
    case tabulor::settings::StoreResult::Stored:
      return VORN_INI_OK;
    case tabulor::settings::StoreResult::BadValue:
      return VORN_INI_BAD_ARGUMENT;
    case tabulor::settings::StoreResult::ReadFailed:
      return VORN_INI_READ_FAILED;
    case tabulor::settings::StoreResult::WriteFailed:
      break;
  }
  return VORN_INI_WRITE_FAILED;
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
