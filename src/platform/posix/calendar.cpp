/*
 * Breaks a time stamp into calendar fields with the reentrant C calls; a failed conversion yields
 * an all-zero std::tm.
 */
#include "platform/calendar.h"

#include <time.h>

namespace tabulor::platform {

std::tm local_time(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) tm = std::tm{};
  return tm;
}

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) tm = std::tm{};
  return tm;
}

}  // namespace tabulor::platform
