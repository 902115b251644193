// Calendar time of a moment, in the local time zone or in UTC, with the re-entrant
// conversions of the system (the C library's localtime and gmtime share one buffer).
#pragma once

#include <ctime>

namespace tabulor::platform {

// The broken-down local time of t. All fields zero when t cannot be converted.
std::tm local_time(std::time_t t);
// The broken-down UTC time of t. All fields zero when t cannot be converted.
std::tm utc_time(std::time_t t);

}  // namespace tabulor::platform
