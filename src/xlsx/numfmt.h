// Which number formats show a date or a time, and which part of it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "xlsx/value.h"

namespace tabulor::xlsx::detail {

// The built-in formats without format text: 14-22 and 45-47 everywhere, and the
// East Asian ids 27-36 and 50-58 that Chinese, Japanese and Korean Excel write for
// their 年/月/日 and 时/分 formats.
std::optional<DateKind> builtin_date_kind(unsigned id);

// A format code shows a date or time when any of its sections holds a date or time token
// (y m d h s, the era tokens e g, the weekday aaa, elapsed [h] [m] [s]) outside quoted
// text, brackets, backslash escapes and the _x / *x spacing and fill instructions; the
// kind is what all sections together show (a date in one section and a time in another
// make DateTime). Conditional formats such as [<1]hh:mm;[h]:mm are dates this way.
std::optional<DateKind> format_date_kind(std::string_view code);

}  // namespace tabulor::xlsx::detail

namespace tabulor::xlsx::detail {

// The format code a built-in id shows (for the locale-dependent ids a code of the same
// width as the Chinese one), "General" for ids without one.
std::string_view builtin_format_code(unsigned id);

// Whether code is what the built-in id shows anyway (the standard's code for it, or the
// one builtin_format_code gives), letters in either case.
bool is_builtin_code(unsigned id, std::string_view code);

// About how many character widths (of a digit at the sheet's font; an East Asian
// character counts two) value takes when shown in this format: the widest of the
// format's sections, with the value's own digits where the format shows them. Meant for
// column widths, so it errs on the wide side.
unsigned display_width(std::string_view code, double value);

// The section of a format code that shows a text cell: the code itself when it has one
// section holding an @ (outside quoted text, brackets and escapes), the fourth section
// when that holds one; empty when texts show as they are (as with any other format).
std::string_view text_section(std::string_view code);

// About how many character widths a text takes shown in a format's text section: the
// text at each @ and the section's own characters around it.
unsigned text_display_width(std::string_view section, std::string_view text);

// One section of a format code as display_width measures it: what it shows whatever the
// value, and what grows with the value.
struct SectionShape {
  // An elapsed-time bracket ([h], [mm], [ss]): its letters and how many of its units a day has.
  struct Elapsed {
    unsigned letters;
    double per_day;
  };
  unsigned literal = 0;  // fixed text, and the tokens of a date or time
  unsigned int_places = 0, dec_places = 0;
  bool grouping = false, percent = false, numerals = false;
  bool date = false;         // a date or time: only literal and elapsed count
  bool general = false;      // shows the value as General does
  unsigned text_places = 0;  // its @: a number shows there as General does, a text as it is
  std::vector<Elapsed> elapsed;
};

// A format code read once, so that measuring each cell's value does not read the code
// again: of(value) is display_width(code, value).
class FormatWidth {
 public:
  explicit FormatWidth(std::string_view code);
  unsigned of(double value) const;
  // A magnitude below which no value is wider than widest (0 when there is none), so that
  // a column that holds its widest value already need not measure the rest.
  double fits_below(unsigned widest) const;

 private:
  unsigned width(double value, bool general_at_most) const;
  std::vector<SectionShape> sections_;
  int constant_ = -1;  // the width whatever the value (dates, times, fixed text), or -1
  // [k]: at least the width of any value below 10^k in magnitude (non-decreasing in k).
  std::vector<unsigned> widest_below_power_;
};

// The built-in format nearest to a custom one, of the same kind: a date, time or date and
// time; text; a percent, scientific or fraction format; else a number with or without
// thousands separators and decimals (General when the code shows no digits).
unsigned builtin_stand_in(std::string_view code);

}  // namespace tabulor::xlsx::detail
