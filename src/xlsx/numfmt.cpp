#include "xlsx/numfmt.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tabulor::xlsx::detail {

std::optional<DateKind> builtin_date_kind(unsigned id) {
  if (id >= 14 && id <= 17) return DateKind::Date;
  if (id >= 18 && id <= 21) return DateKind::Time;
  if (id == 22) return DateKind::DateTime;
  if (id >= 45 && id <= 47) return DateKind::Time;
  // East Asian built-ins: 32-35 and 55-56 are times (h"时"mm"分", 上午/下午h"时"mm"分"...),
  // the rest are dates (yyyy"年"m"月", m"月"d"日", yyyy"年"m"月"d"日", ...).
  if ((id >= 32 && id <= 35) || id == 55 || id == 56) return DateKind::Time;
  // Must follow the test for times, since these ranges contain 32-35, 55 and 56: 34 is a time, 36
  // a date.
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return DateKind::Date;
  return std::nullopt;
}

namespace {
// Changes ASCII letters only, so the bytes of UTF-8 characters pass through untouched whatever the
// locale.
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
      default: break;
    }
  }
  settle_m(false);
  if (date && time) return DateKind::DateTime;
  if (date) return DateKind::Date;
  if (time) return DateKind::Time;
  return std::nullopt;
}

}  // namespace tabulor::xlsx::detail

namespace tabulor::xlsx::detail {

std::string_view builtin_format_code(unsigned id) {
  switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5:
    case 6: return "\"¥\"#,##0;\"¥\"-#,##0";
    case 7:
    case 8: return "\"¥\"#,##0.00;\"¥\"-#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "yyyy/m/d";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "yyyy/m/d h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: break;
  }
  if (const auto kind = builtin_date_kind(id)) {
    switch (*kind) {
      case DateKind::Date: return "yyyy\"年\"m\"月\"d\"日\"";
      case DateKind::Time: return "上午/下午h\"时\"mm\"分\"ss\"秒\"";
      case DateKind::DateTime: return "yyyy\"年\"m\"月\"d\"日\" h\"时\"mm\"分\"";
    }
  }
  return "General";
}

bool is_builtin_code(unsigned id, std::string_view code) {
  // The codes the standard gives the ids every Excel shows alike.
  static constexpr std::pair<unsigned, std::string_view> kStandard[] = {{0, "General"},
                                                                        {1, "0"},
                                                                        {2, "0.00"},
                                                                        {3, "#,##0"},
                                                                        {4, "#,##0.00"},
                                                                        {9, "0%"},
                                                                        {10, "0.00%"},
                                                                        {11, "0.00E+00"},
                                                                        {12, "# ?/?"},
                                                                        {13, "# ?\?/?\?"},
                                                                        {14, "mm-dd-yy"},
                                                                        {15, "d-mmm-yy"},
                                                                        {16, "d-mmm"},
                                                                        {17, "mmm-yy"},
                                                                        {18, "h:mm AM/PM"},
                                                                        {19, "h:mm:ss AM/PM"},
                                                                        {20, "h:mm"},
                                                                        {21, "h:mm:ss"},
                                                                        {22, "m/d/yy h:mm"},
                                                                        {37, "#,##0 ;(#,##0)"},
                                                                        {38, "#,##0 ;[Red](#,##0)"},
                                                                        {39, "#,##0.00;(#,##0.00)"},
                                                                        {40, "#,##0.00;[Red](#,##0.00)"},
                                                                        {45, "mm:ss"},
                                                                        {46, "[h]:mm:ss"},
                                                                        {47, "mmss.0"},
                                                                        {48, "##0.0E+0"},
                                                                        {49, "@"}};
  const auto same = [code](std::string_view other) {
    if (other.size() != code.size()) return false;
    for (std::size_t i = 0; i < code.size(); ++i)
      if (lower(code[i]) != lower(other[i])) return false;
    return true;
  };
  for (const auto& [standard_id, standard_code] : kStandard)
    if (standard_id == id && same(standard_code)) return true;
  return same(builtin_format_code(id));
}

namespace {

// Width of one UTF-8 character starting with this byte: East Asian scripts (three- and
// four-byte sequences) take two.
unsigned char_width(unsigned char lead) { return lead >= 0xE0 ? 2 : 1; }

// Counts only the first byte of each UTF-8 character: "年a" is four bytes but 3 columns.
unsigned text_width(std::string_view s) {
  unsigned w = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) w += char_width(c);
  return w;
}

// The powers of ten a double holds exactly.
constexpr std::array<double, 23> kPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits before the decimal point: 0 gives 1, 999 gives 3, 1000 gives 4. The cap of 330 is above
// the 309 digits of the largest double and ends the loop for infinity.
unsigned digits_of(double a) {
  unsigned n = 1;
  for (a = std::fabs(a); a >= 10 && n < 330; a /= 10) ++n;
  return n;
}

// The width General gives a value: its shortest digits, at most 11 characters (it rounds
// to fit).
constexpr unsigned kGeneralMostChars = 11;
unsigned general_width(double value) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::min(kGeneralMostChars, static_cast<unsigned>(end - text));
}

// Whether the section writes its digits as Chinese numerals: [DBNum1] 一二三 with 十百千
// units, [DBNum2] 壹贰叁 with 拾佰仟, [DBNum3] full-width digits with units.
bool chinese_numerals(std::string_view sec) {
  for (std::size_t i = sec.find('['); i != std::string_view::npos; i = sec.find('[', i + 1)) {
    const std::string_view tag = sec.substr(i + 1, 5);
    if (tag.size() == 5 && lower(tag[0]) == 'd' && lower(tag[1]) == 'b' && lower(tag[2]) == 'n' &&
        lower(tag[3]) == 'u' && lower(tag[4]) == 'm')
      return true;
  }
  return false;
}

SectionShape section_shape(std::string_view sec) {
  SectionShape shape;
  unsigned& literal = shape.literal;
  bool after_point = false;
  // Each digit becomes a numeral of two widths and, in a whole number, a unit after it
  // (一千二百三十四): four widths a digit; a month, day or hour reads up to 三十一.
  const bool numerals = shape.numerals = chinese_numerals(sec);
  for (std::size_t i = 0; i < sec.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sec[i]);
    const char l = lower(static_cast<char>(c));
    if (c == '"') {
      const std::size_t e = sec.find('"', i + 1);
      const std::size_t end = e == std::string_view::npos ? sec.size() : e;
      literal += text_width(sec.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '\\' || c == '_') {
      if (i + 1 < sec.size()) literal += char_width(static_cast<unsigned char>(sec[i + 1]));
      ++i;
      while (i + 1 < sec.size() && (static_cast<unsigned char>(sec[i + 1]) & 0xC0) == 0x80) ++i;
    } else if (c == '*') {
      ++i;  // a fill character takes what room is left
    } else if (c == '[') {
      const std::size_t e = sec.find(']', i + 1);
      const std::size_t end = e == std::string_view::npos ? sec.size() : e;
      const std::string_view inner = sec.substr(i + 1, end - i - 1);
      const char k = inner.empty() ? 0 : lower(inner[0]);
      if (!inner.empty() && (k == 'h' || k == 'm' || k == 's') &&
          inner.find_first_not_of(inner[0]) == std::string_view::npos) {
        // Elapsed time grows with the value: its digits, at least as many as the letters.
        shape.elapsed.push_back({static_cast<unsigned>(inner.size()), k == 'h' ? 24.0 : k == 'm' ? 1440.0 : 86400.0});
        shape.date = true;
      } else if (inner.size() > 1 && inner[0] == '$') {
        literal += text_width(
            inner.substr(1, inner.find('-') == std::string_view::npos ? std::string_view::npos : inner.find('-') - 1));
      }
      i = end;
    } else if (l == 'g' && sec.size() - i >= 7 && lower(sec[i + 1]) == 'e' && lower(sec[i + 2]) == 'n') {
      shape.general = true;
      i += 6;
    } else if (c == '0' || c == '#' || c == '?') {
      if (shape.date)
        ++literal;  // the digits of fractional seconds
      else
        (after_point ? shape.dec_places : shape.int_places) += 1;
    } else if (c == '.') {
      if (shape.date)
        ++literal;
      else
        after_point = true;
    } else if (c == ',') {
      shape.grouping = true;
    } else if (c == '%') {
      shape.percent = true;
      ++literal;
    } else if (l == 'e' && i + 1 < sec.size() && (sec[i + 1] == '+' || sec[i + 1] == '-')) {
      literal += 4;  // E+00
      while (i + 1 < sec.size() && (sec[i + 1] == '+' || sec[i + 1] == '-' || sec[i + 1] == '0')) ++i;
    } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's' || l == 'e' || l == 'g' || l == 'a' ||
               l == 'b') {
      std::size_t n = 1;
      while (i + n < sec.size() && lower(sec[i + n]) == l) ++n;
      if (l == 'a' && n == 1 && sec.size() - i >= 5 && lower(sec[i + 1]) == 'm' && sec[i + 2] == '/') {
        literal += 2;  // AM/PM
        i += 4;
        shape.date = true;
        continue;
      }
      if (l == 'a' && n == 1 && sec.size() - i >= 3 && sec[i + 1] == '/') {
        literal += 1;  // A/P
        i += 2;
        continue;
      }
      unsigned w = 2;
      if (l == 'y' || l == 'b')
        w = (n > 2 ? 4 : 2) * (numerals ? 2 : 1);
      else if ((l == 'm' || l == 'd') && n >= 3)
        w = n >= 4 ? 9 : 3;
      else if (numerals && l != 'a' && l != 'g')
        w = 6;
      else if (l == 'a')
        w = n >= 4 ? 6 : 2;  // 星期四, 四
      else if (l == 'g')
        w = n >= 3 ? 4 : 2;  // 令和, 令
      literal += w;
      shape.date = true;
      i += n - 1;
    } else if (c == '@') {
      ++shape.text_places;  // a number shows there as General does, a text as it is
    } else if ((c & 0xC0) != 0x80) {
      literal += char_width(c);
    }
  }
  return shape;
}

// The section's width for value; General's digits taken at their most (11) when
// general_at_most, which can only make it wider. shown_text: the text a text section
// shows at its @, or null for a number (which such a section shows as General does).
unsigned section_width(const SectionShape& s, double value, bool general_at_most,
                       const std::string_view* shown_text = nullptr) {
  unsigned width = s.literal + (shown_text ? s.text_places * text_width(*shown_text) : 0);
  for (const SectionShape::Elapsed& e : s.elapsed) width += std::max(e.letters, digits_of(value * e.per_day)) + 1;
  if (s.date) return width;
  if (s.general || (!shown_text && s.text_places))
    width += (general_at_most ? kGeneralMostChars : general_width(value)) * (s.numerals ? 4 : 1);
  if (s.int_places || s.dec_places) {
    const double shown = s.percent ? value * 100 : value;
    unsigned n = std::max(s.int_places, digits_of(shown));
    if (s.numerals) {
      width += 4 * n + (s.dec_places ? 2 * s.dec_places + 2 : 0) + (value < 0 ? 2 : 0);
    } else {
      if (s.grouping) n += (n - 1) / 3;
      width += n + (s.dec_places ? s.dec_places + 1 : 0) + (value < 0 ? 1 : 0);
    }
  }
  return width;
}

// The end of the section that begins at start: the next ; outside quoted text and escapes,
// or the code's end.
std::size_t section_end(std::string_view code, std::size_t start) {
  std::size_t end = start;
  for (bool quoted = false; end < code.size(); ++end) {
    if (code[end] == '"')
      quoted = !quoted;
    else if (!quoted && code[end] == '\\')
      ++end;
    else if (!quoted && code[end] == ';')
      break;
  }
  return std::min(end, code.size());
}

// Whether a section holds an @ of its own: not in quoted text, brackets, an escape or a
// spacing or fill instruction.
bool holds_text_place(std::string_view sec) {
  for (std::size_t i = 0; i < sec.size(); ++i) {
    const char c = sec[i];
    if (c == '"' || c == '[') {
      const std::size_t e = sec.find(c == '"' ? '"' : ']', i + 1);
      if (e == std::string_view::npos) return false;
      i = e;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '@') {
      return true;
    }
  }
  return false;
}

}  // namespace

FormatWidth::FormatWidth(std::string_view code) {
  for (std::size_t start = 0;;) {
    const std::size_t end = section_end(code, start);
    sections_.push_back(section_shape(code.substr(start, end - start)));
    if (end >= code.size()) break;
    start = end + 1;
  }
  bool constant = true;
  for (const SectionShape& s : sections_)
    if (!s.elapsed.empty() || (!s.date && (s.general || s.text_places || s.int_places || s.dec_places)))
      constant = false;
  if (constant) {
    constant_ = static_cast<int>(width(0, false));
    return;
  }
  // Every part of a width that grows with the value grows with its magnitude (its digits,
  // scaled for percent and elapsed time, never fewer for a larger value) and a minus sign
  // only adds: no value below 10^k in magnitude is wider than the largest negative one,
  // its General digits taken at their most.
  for (std::size_t k = 0; k < kPowersOfTen.size(); ++k)
    widest_below_power_.push_back(width(-std::nextafter(kPowersOfTen[k], 0.0), true));
}

unsigned FormatWidth::width(double value, bool general_at_most) const {
  unsigned widest = 0;
  for (const SectionShape& s : sections_) widest = std::max(widest, section_width(s, value, general_at_most));
  return widest;
}

unsigned FormatWidth::of(double value) const {
  return constant_ >= 0 ? static_cast<unsigned>(constant_) : width(value, false);
}

double FormatWidth::fits_below(unsigned widest) const {
  if (constant_ >= 0) return static_cast<unsigned>(constant_) <= widest ? HUGE_VAL : 0;
  // The largest power of ten whose bound still fits.
  const auto fitting = static_cast<std::size_t>(
      std::upper_bound(widest_below_power_.begin(), widest_below_power_.end(), widest) - widest_below_power_.begin());
  return fitting > 0 ? kPowersOfTen[fitting - 1] : 0;
}

unsigned display_width(std::string_view code, double value) { return FormatWidth(code).of(value); }

std::string_view text_section(std::string_view code) {
  std::string_view sections[4];
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = section_end(code, start);
    if (count == 4) return {};  // a fifth section: not a code Excel takes
    sections[count++] = code.substr(start, end - start);
    if (end >= code.size()) break;
    start = end + 1;
  }
  const std::string_view candidate = count == 1 ? sections[0] : count == 4 ? sections[3] : std::string_view();
  return holds_text_place(candidate) ? candidate : std::string_view();
}

unsigned text_display_width(std::string_view section, std::string_view text) {
  return section_width(section_shape(section), 0, false, &text);
}

unsigned builtin_stand_in(std::string_view code) {
  if (const auto kind = format_date_kind(code)) {
    if (code.find("[h]") != std::string_view::npos) return 46;
    switch (*kind) {
      case DateKind::Date: return 14;
      case DateKind::Time: return code.find('s') != std::string_view::npos ? 21 : 20;
      case DateKind::DateTime: return 22;
    }
  }
  // The first section shows positive numbers; quoted text, escapes and brackets aside.
  bool digits = false, decimals = false, grouping = false, percent = false, exponent = false, fraction = false,
       at = false, point = false;
  for (std::size_t i = 0; i < code.size() && code[i] != ';'; ++i) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t e = code.find('"', i + 1);
      if (e == std::string_view::npos) break;
      i = e;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const std::size_t e = code.find(']', i + 1);
      if (e == std::string_view::npos) break;
      i = e;
    } else if (c == '0' || c == '#' || c == '?') {
      digits = true;
      if (point) decimals = true;
    } else if (c == '.') {
      point = true;
    } else if (c == ',') {
      grouping = grouping || digits;
    } else if (c == '%') {
      percent = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      exponent = true;
    } else if (c == '/') {
      fraction = true;
    } else if (c == '@') {
      at = true;
    }
  }
  if (!digits) return at ? 49 : 0;
  if (percent) return decimals ? 10 : 9;
  if (exponent) return 11;
  if (fraction) return 12;
  if (grouping) return decimals ? 4 : 3;
  return decimals ? 2 : 1;
}

}  // namespace tabulor::xlsx::detail
