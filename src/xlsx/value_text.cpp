/*
 * Turns an ISO 8601 date, time or date-time into an Excel serial number: whole days from the date,
 * the time of day as a fraction. One cursor moves over the trimmed text, past a date, then a time,
 * then a Z, and the text is accepted only if the cursor stops exactly at its end.
 */
#include "xlsx/value_text.h"

namespace tabulor::xlsx::detail {

namespace {

// days since 1970-01-01 of a proleptic Gregorian date
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last:
  // 2024-02-29 becomes year 2023, day 365 counted from 0 at 1 March.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Days in a month of the proleptic Gregorian calendar.
unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

bool parse_iso_date(std::string_view s, double& serial, DateKind& kind) {
  auto num = [&](std::size_t pos, std::size_t len, unsigned& v) {
    if (pos + len > s.size()) return false;
    v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
  };
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  bool have_date = false, have_time = false;
  std::size_t p = 0;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    // The month's range is tested before days_in_month uses it as a table index.
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
      return false;
    have_date = true;
    p = 10;
    if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) ++p;
  }
  double frac = 0;
  if (p < s.size() && s.size() - p >= 5 && s[p + 2] == ':') {
    if (!num(p, 2, h) || !num(p + 3, 2, mi)) return false;
    p += 5;
    if (p < s.size() && s[p] == ':') {
      if (!num(p + 1, 2, sec)) return false;
      p += 3;
      if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
        std::size_t q = p + 1;
        double scale = 0.1;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') frac += (s[q] - '0') * scale, scale /= 10, ++q;
        p = q;
      }
    }
    // 24:00:00 passes as the end of the day: 2024-01-01T24:00 gives 45293, the serial of
    // 2024-01-02.
    if (h > 24 || mi > 59 || sec > 59 || (h == 24 && (mi != 0 || sec != 0 || frac != 0))) return false;
    have_time = true;
  }
  if (p < s.size() && s[p] == 'Z' && have_time) ++p;
  if (p != s.size()) return false;
  if (!have_date && !have_time) return false;
  double days = 0;
  if (have_date) {
    std::int64_t n = days_from_civil(y, mo, d) - days_from_civil(1899, 12, 30);
    // 1900-01-01 lies 2 days after the base and becomes 1; 1900-02-28 becomes 59 and 1900-03-01
    // stays 61, leaving 60 for the 29 February that Excel counts in 1900.
    if (n < 61) n -= 1;  // before 1900-03-01 Excel counts from 1900-01-01 = 1
    days = static_cast<double>(n);
  }
  const double tod = (h * 3600.0 + mi * 60.0 + sec + frac) / 86400.0;
  serial = days + tod;
  kind = have_date ? ((have_time && tod != 0) ? DateKind::DateTime : DateKind::Date) : DateKind::Time;
  // A midnight that is written out still makes a DateTime, though its serial is as whole as a bare
  // date's.
  if (have_date && have_time && tod == 0) kind = DateKind::DateTime;
  return true;
}

}  // namespace tabulor::xlsx::detail
