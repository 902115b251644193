#include "convert/conversion_request.h"

#include <charconv>
#include <system_error>

#include "convert/conversion_texts.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tabulor::convert {

namespace {

bool is_folder(const std::string& text) {
  if (text == ".") return false;
  std::error_code ec;
  return platform::is_directory(platform::path_from_utf8(text), ec);
}

}  // namespace

std::variant<ConversionRequest, jobs::Message> read_conversion_request(std::string source_folder,
                                                                       std::string save_folder) {
  using jobs::MessageBox;
  if (!is_folder(source_folder)) return jobs::Message{MessageBox::Info, kConversionErrorTitle, kSourceFolderMissing};
  if (!is_folder(save_folder)) return jobs::Message{MessageBox::Info, kConversionErrorTitle, kSaveFolderMissing};
  return ConversionRequest{platform::path_from_utf8(source_folder), platform::path_from_utf8(save_folder)};
}

std::chrono::milliseconds file_time_limit_from_setting(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.remove_suffix(1);
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // At most a day: anything longer is no limit a user means, and stays far from overflow.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > 86'400)
    return kDefaultFileTimeLimit;
  return std::chrono::seconds(seconds);
}

}  // namespace tabulor::convert
