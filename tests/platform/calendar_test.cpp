// Calendar fields of a moment in UTC and in the local time zone.
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace tabulor::platform {
namespace {

// Year and month as people write them; weekday counts from 0 for Sunday and yearday from 0 for
// January 1.
struct Fields {
  int year, month, day, hour, minute, second, weekday, yearday;
};

// std::tm counts years from 1900 and months from 0, so only these two are shifted: 70 and 0 become
// 1970 and 1.
Fields fields_of(const std::tm& tm) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday};
}

bool operator==(const Fields& a, const Fields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.weekday == b.weekday && a.yearday == b.yearday;
}

// GoogleTest uses this to print both sides of a failed comparison.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute << ':' << f.second
            << " wday " << f.weekday << " yday " << f.yearday;
}

TEST(Calendar, UtcFieldsOfKnownMoments) {
  struct Case {
    std::time_t t;
    Fields utc;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 4, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0, 2, 59}},  // a leap day
      {1700000000, {2023, 11, 14, 22, 13, 20, 2, 317}},
      {4102444799, {2099, 12, 31, 23, 59, 59, 4, 364}},  // past 2038: a 64-bit time_t
  };
  for (const Case& c : cases) EXPECT_EQ(fields_of(utc_time(c.t)), c.utc) << c.t;
}

TEST(Calendar, LocalTimeIsWhatMktimeTurnsBack) {
  // mktime reads fields as local time, so it undoes local_time in any time zone.
  for (const std::time_t t : {std::time_t{0} + 86400, std::time_t{1700000000}, std::time_t{1719835200}}) {
    std::tm tm = local_time(t);
    EXPECT_EQ(std::mktime(&tm), t);
  }
}

#ifndef _WIN32
TEST(Calendar, LocalTimeFollowsTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", "CST-8", 1);  // eight hours ahead of UTC, no daylight saving
  tzset();
  const Fields local = fields_of(local_time(1700000000));
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(local, (Fields{2023, 11, 15, 6, 13, 20, 3, 318}));
}
#endif

TEST(Calendar, AMomentBeyondTheCalendarGivesZeroFields) {
  const std::tm zero{};
  for (const std::tm& tm :
       {utc_time(std::numeric_limits<std::time_t>::max()), local_time(std::numeric_limits<std::time_t>::max())}) {
    EXPECT_EQ(fields_of(tm), fields_of(zero));
  }
}

}  // namespace
}  // namespace tabulor::platform
