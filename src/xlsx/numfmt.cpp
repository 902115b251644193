#include "xlsx/numfmt.h"

namespace tabulor::xlsx::detail {

std::optional<DateKind> builtin_date_kind(unsigned id) {
  if (id >= 14 && id <= 17) return DateKind::Date;
  if (id >= 18 && id <= 21) return DateKind::Time;
  if (id == 22) return DateKind::DateTime;
  if (id >= 45 && id <= 47) return DateKind::Time;
  // East Asian built-ins: 32-35 and 55-56 are times (h"时"mm"分", 上午/下午h"时"mm"分"...),
  // the rest are dates (yyyy"年"m"月", m"月"d"日", yyyy"年"m"月"d"日", ...).
  if ((id >= 32 && id <= 35) || id == 55 || id == 56) return DateKind::Time;
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return DateKind::Date;
  return std::nullopt;
}

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::optional<DateKind> format_date_kind(std::string_view code) {
  bool date = false, time = false;
  // The previous date/time token, to tell minutes (after h, before s) from months.
  char prev = 0;
  bool pending_m = false;  // an m whose meaning waits for the next token
  auto settle_m = [&](bool minutes) {
    if (!pending_m) return;
    (minutes ? time : date) = true;
    pending_m = false;
  };
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') {
      // A new section (positive;negative;zero;text, or conditional sections): each is
      // read on its own, and what any of them shows counts.
      settle_m(false);
      prev = 0;
      continue;
    }
    if (c == '"') {
      const std::size_t e = code.find('"', i + 1);
      if (e == std::string_view::npos) break;
      i = e;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      const std::size_t e = code.find(']', i + 1);
      if (e == std::string_view::npos) break;
      const std::string_view inner = code.substr(i + 1, e - i - 1);
      bool elapsed = !inner.empty();
      for (char x : inner)
        if (lower(x) != 'h' && lower(x) != 'm' && lower(x) != 's') elapsed = false;
      if (elapsed) {
        time = true;
        settle_m(true);
        prev = lower(inner[0]);
      } else if (inner.size() >= 6 && inner.substr(0, 2) == "$-") {
        // The system long date and time formats: [$-F800] and [$-F400].
        std::string up;
        for (char x : inner.substr(2)) up.push_back(lower(x));
        if (up.size() >= 4 && up.substr(up.size() - 4) == "f800") date = true;
        if (up.size() >= 4 && up.substr(up.size() - 4) == "f400") time = true;
      }
      i = e;
      continue;
    }
    const char l = lower(c);
    if (l == 'g' && code.substr(i).size() >= 7) {
      std::string w;
      for (char x : code.substr(i, 7)) w.push_back(lower(x));
      if (w == "general") {
        i += 6;
        continue;
      }
    }
    switch (l) {
      case 'y':
      case 'd':
      case 'g':
        settle_m(false);
        date = true;
        prev = l;
        break;
      case 'e':
        // 0.00E+00 is scientific notation; e on its own is the era year.
        if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) break;
        settle_m(false);
        date = true;
        prev = 'y';
        break;
      case 'a':
        if (code.substr(i).size() >= 5 && lower(code[i + 1]) == 'm' && code[i + 2] == '/' &&
            lower(code[i + 3]) == 'p' && lower(code[i + 4]) == 'm') {
          settle_m(true);
          time = true;  // AM/PM
          i += 4;
          break;
        }
        if (code.substr(i).size() >= 3 && code[i + 1] == '/' && lower(code[i + 2]) == 'p') {
          settle_m(true);
          time = true;  // A/P
          i += 2;
          break;
        }
        if (code.substr(i).size() >= 3 && lower(code[i + 1]) == 'a' && lower(code[i + 2]) == 'a') {
          settle_m(false);
          date = true;  // weekday name
          while (i + 1 < code.size() && lower(code[i + 1]) == 'a') ++i;
        }
        break;
      case 'h':
        settle_m(false);
        time = true;
        prev = 'h';
        break;
      case 's':
        settle_m(true);
        time = true;
        prev = 's';
        break;
      case 'm':
        while (i + 1 < code.size() && lower(code[i + 1]) == 'm') ++i;
        if (pending_m) settle_m(false);
        if (prev == 'h') {
          time = true;
        } else {
          pending_m = true;
        }
        prev = 'm';
        break;
      default:
        break;
    }
  }
  settle_m(false);
  if (date && time) return DateKind::DateTime;
  if (date) return DateKind::Date;
  if (time) return DateKind::Time;
  return std::nullopt;
}

}  // namespace tabulor::xlsx::detail
