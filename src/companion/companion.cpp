// The companion library: settings writes (carried out by the settings folder), the update
// service's addresses and the version comparison, behind a C interface with GBK texts.
#define TABULOR_COMPANION_BUILD 1
#include "companion/companion_api.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "companion_config.h"  // generated per library build: the service defaults
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/version.h"
#include "settings/settings_file.h"

namespace {

namespace fs = std::filesystem;

// The path named by GBK bytes.
std::optional<fs::path> path_from_gbk(std::string_view gbk) {
  const std::optional<std::string> utf8 = tabulor::platform::gbk_to_utf8(gbk);
  if (!utf8) return std::nullopt;
  return tabulor::platform::path_from_utf8(*utf8);
}

// The version the text spells, white space around it allowed; nullopt for any other text.
std::optional<tabulor::platform::Version> trimmed_version(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return tabulor::platform::parse_version(s);
}

// What scripts/release reads from a built library before it signs an update package of it:
// the version this library answers for and the key it trusts, as one line among the
// library's bytes, found by its first words without loading the library (so a Windows
// library is read on Linux too). Not exported; kept by the "used" attribute although no
// code refers to it.
[[gnu::used]] const char kReleaseFacts[] = "Tabulor companion release facts: version=" TABULOR_COMPANION_RUNNING_VERSION
                                           " key=" TABULOR_COMPANION_PUBLIC_KEY "\n";

}  // namespace

extern "C" {

int32_t Vorn_IniSetValueToFile(const char* file, const char* key, const char* value) {
  if (file == nullptr || key == nullptr || value == nullptr) return VORN_INI_BAD_ARGUMENT;
  const std::string_view key_text(key), value_text(value);
  if (!tabulor::settings::is_storable_entry(key_text, value_text)) return VORN_INI_BAD_ARGUMENT;
  const std::optional<fs::path> path = path_from_gbk(file);
  if (!path || path->empty()) return VORN_INI_BAD_ARGUMENT;

  switch (tabulor::settings::store_entry_gbk(*path, key_text, value_text)) {
    case tabulor::settings::StoreResult::Stored: return VORN_INI_OK;
    case tabulor::settings::StoreResult::BadValue: return VORN_INI_BAD_ARGUMENT;
    case tabulor::settings::StoreResult::ReadFailed: return VORN_INI_READ_FAILED;
    case tabulor::settings::StoreResult::WriteFailed: break;
  }
  return VORN_INI_WRITE_FAILED;
}

const char* Vorn_GetHttpZeltixcom() { return TABULOR_COMPANION_BASE_URL; }

const char* Vorn_Get_verhtmlpath() { return TABULOR_COMPANION_VERSION_PATH; }

const char* Vorn_Get_verfilefolder() { return TABULOR_COMPANION_PACKAGE_FOLDER; }

const char* Vorn_Get_PublicKey() { return TABULOR_COMPANION_PUBLIC_KEY; }

int32_t Vorn_Check_Ver(const char* version) {
  if (version == nullptr) return 2;
  const std::optional<tabulor::platform::Version> offered = trimmed_version(version);
  const std::optional<tabulor::platform::Version> running = trimmed_version(TABULOR_COMPANION_RUNNING_VERSION);
  if (!offered || !running) return 2;
  return tabulor::platform::version_newer(*offered, *running) ? 0 : 1;
}

}  // extern "C"
