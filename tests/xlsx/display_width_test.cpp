// How wide a value shows in its number format, the estimate column widths come from:
// never narrower than the text Excel or LibreOffice shows (else the cell shows ###), and
// the value's own digits counted where the format shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xlsx/numfmt.h"

namespace tabulor::xlsx::detail {
namespace {

TEST(DisplayWidth, AtLeastTheShownTextAndNotFarMore) {
  struct Case {
    const char* code;
    double value;
    const char* shown;  // as LibreOffice shows it; an East Asian character counts two
    unsigned shown_width;
    unsigned slack = 6;  // how much wider the estimate may be
  };
  const Case cases[] = {
      {"yyyy-mm-dd", 45351, "2024-02-29", 10},
      {"yyyy-mm-dd hh:mm:ss", 45351.5, "2024-02-29 12:00:00", 19},
      {"h:mm AM/PM", 0.57, "1:40 PM", 7},
      {"[h]:mm:ss", 1.5, "36:00:00", 8},
      {"[h]:mm:ss", 1000, "24000:00:00", 11},  // elapsed hours grow with the value
      {"[mm]:ss", 1, "1440:00", 7},
      {"hh:mm:ss.000", 0.5, "12:00:00.000", 12},
      {"[$-804]aaaa", 45351, "星期四", 6},
      {"yyyy\"年\"m\"月\"", 45323, "2024年2月", 10},
      {"[$-411]ggge\"年\"m\"月\"d\"日\"", 44197, "令和3年1月1日", 14},
      {"dddd, mmmm d, yyyy", 45351, "Thursday, February 29, 2024", 27},
      {"0.0%", 0.256, "25.6%", 5},
      {"0%", 12345.6, "1234560%", 8},
      {"\"¥\"#,##0.00", 1234.5, "¥1,234.50", 9},
      {"#,##0.00", 1234567.891, "1,234,567.89", 12},
      {"#,##0.00", -1234567.891, "-1,234,567.89", 13},
      {"0.00;[Red]-0.00;\"zero\"", 0, "zero", 4},
      {"[=0]?;[<4.17][hh]:mm:ss;[hh]:mm", 2.5, "60:00:00", 8},
      {"0.00E+00", 0.000123, "1.23E-04", 8},
      {"0", 123456789012.0, "123456789012", 12},
      {"General", 0.1, "0.1", 3},
      {"@", 13800138000, "13800138000", 11},           // a phone number kept as a number in a text cell
      {"@", 110101199001011234.0, "1.10101E+17", 11},  // an ID number: General's 11 characters
      // Chinese numerals: two widths a numeral, and the units (十百千万) between them.
      {"[DBNum1][$-804]0", 1234, "一千二百三十四", 14, 10},
      {"[DBNum2][$-804]General", 1234.5, "壹仟贰佰叁拾肆.伍", 17, 10},
      {"[DBNum2][$-804]#,##0.00", 1234567.89, "壹佰贰拾叁万肆仟伍佰陆拾柒.捌玖", 31, 10},
      {"[DBNum1]yyyy\"年\"m\"月\"d\"日\"", 45657, "二〇二四年十二月三十一日", 22, 10},
      {"[DBNum1]h\"时\"mm\"分\"", 0.99, "二十三时四十五分", 16, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " shows " + c.shown);
    const unsigned w = display_width(c.code, c.value);
    EXPECT_GE(w, c.shown_width);
    EXPECT_LE(w, c.shown_width + c.slack);
  }
}

// A column skips measuring the values below the magnitude fits_below gives for its widest
// so far: no such value may be wider. Values at every power of ten, just below and above
// it, negative and positive, with and without fractions.
TEST(DisplayWidth, NoValueBelowTheMagnitudeThatFitsIsWider) {
  const char* const codes[] = {"#,##0.00",
                               "0.0%",
                               "@",
                               "General",
                               "[h]:mm:ss",
                               "[mm]:ss",
                               "0.00E+00",
                               "# ?/?",
                               "[DBNum1][$-804]0",
                               "\"很长的固定文字\";0",
                               "0.00;[Red]-0.00;\"zero\"",
                               "yyyy-mm-dd"};
  std::vector<double> values;
  for (int e = -10; e <= 24; ++e) {
    const double p = std::pow(10.0, e);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), p * 1.2345678901, p * 9.99})
      values.insert(values.end(), {v, -v});
  }
  values.push_back(0);
  for (const char* code : codes) {
    const FormatWidth format(code);
    for (unsigned widest = 0; widest <= 40; ++widest) {
      const double below = format.fits_below(widest);
      for (double v : values) {
        if (std::fabs(v) >= below) continue;
        EXPECT_LE(format.of(v), widest) << code << " shows " << v << " wider than " << widest << " (fits below "
                                        << below << ")";
      }
    }
  }
  // The bound is of use: a column of 13 digit widths holds every #,##0.00 value below ten
  // million (-9,999,999.99), a date's column any date.
  EXPECT_EQ(FormatWidth("#,##0.00").fits_below(13), 1e7);
  EXPECT_EQ(FormatWidth("yyyy-mm-dd").fits_below(9), 0);
  EXPECT_EQ(FormatWidth("yyyy-mm-dd").fits_below(10), HUGE_VAL);
}

TEST(DisplayWidth, BuiltInStandsInForACustomFormatOfItsKind) {
  const std::pair<const char*, unsigned> cases[] = {
      {"yyyy\"年\"m\"月\"d\"日\"", 14},
      {"hh:mm:ss.000", 21},
      {"h\"时\"mm\"分\"", 20},
      {"yyyy-mm-dd hh:mm", 22},
      {"[h]:mm", 46},
      {"@\" 号\"", 49},
      {"0.0%", 10},
      {"0%\"增\"", 9},
      {"0.0E+0", 11},
      {"#,##0.000\"元\";-#,##0.000", 4},
      {"#,##0\"人\"", 3},
      {"0.000\"kg\"", 2},
      {"000000", 1},
      {"\"无数字\"", 0},
      {"# ?\\?/100", 12},
  };
  for (const auto& [code, builtin] : cases) EXPECT_EQ(builtin_stand_in(code), builtin) << code;
}

TEST(DisplayWidth, BuiltInIdsHaveTheirCodes) {
  EXPECT_EQ(builtin_format_code(0), "General");
  EXPECT_EQ(builtin_format_code(3), "#,##0");
  EXPECT_EQ(builtin_format_code(10), "0.00%");
  EXPECT_EQ(builtin_format_code(46), "[h]:mm:ss");
  // A locale-dependent date id gets a code as wide as the Chinese one, so its column fits.
  EXPECT_GE(display_width(builtin_format_code(31), 45351), 11u);  // 2024年2月29日
  EXPECT_EQ(builtin_format_code(163), "General");
}

}  // namespace
}  // namespace tabulor::xlsx::detail
