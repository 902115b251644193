#include "settings/settings_file.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "platform/paths.h"
#include "platform/text.h"

namespace tabulor::settings {

std::string read_settings_file(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  const std::string shown = platform::path_to_utf8(file);
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) throw SettingsError("无法读取设置文件 " + shown + ": " + ec.message());
  if (!fs::is_regular_file(st)) throw SettingsError("无法读取设置文件 " + shown + ": 不是普通文件");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SettingsError("无法打开设置文件 " + shown);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw SettingsError("无法读取设置文件 " + shown);
  const std::optional<std::string> text = platform::gbk_to_utf8(bytes);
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
