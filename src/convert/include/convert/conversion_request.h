// What a conversion is asked to do: its two folders, checked, and the time one file may
// take, which the settings file can set.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "jobs/job_window.h"

namespace tabulor::convert {

// The two folders of a conversion, checked: both exist. Paths of the texts shown in the
// window; the listed files begin with the source folder.
struct ConversionRequest {
  std::filesystem::path source_folder;
  std::filesystem::path save_folder;
};

// Checks the two folders in order, source first. The request, or the message that refuses it.
std::variant<ConversionRequest, jobs::Message> read_conversion_request(std::string source_folder,
                                                                       std::string save_folder);

// How long the application may take over one file (open, save and close) before it is
// ended, unless the settings file says otherwise ("converttimeout=" seconds).
inline constexpr std::chrono::milliseconds kDefaultFileTimeLimit{120'000};
inline constexpr const char* kFileTimeLimitKey = "converttimeout";

// The time limit that the settings value text gives: whole seconds, at least 1, spaces
// around them allowed; the default for an empty or unreadable value.
std::chrono::milliseconds file_time_limit_from_setting(std::string_view value);

}  // namespace tabulor::convert
