// Unicode digits and letters as the Windows program classifies them through Win32 and the
// Linux program through ICU: the same answers on both, or a range list or a sheet number
// would be read differently on the two systems.
#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

using tabulor::platform::decimal_digit_value;
using tabulor::platform::is_letter;

struct DigitCase {
  char32_t cp;
  int value;
  const char* what;
};

TEST(PlatformAgreement, DecimalDigitsAreExactlyUnicodesDecimalDigits) {
  const DigitCase cases[] = {
      {U'0', 0, "ASCII 0"},
      {U'9', 9, "ASCII 9"},
      {0xFF10, 0, "full-width 0"},
      {0xFF17, 7, "full-width 7"},
      {0x0663, 3, "Arabic-Indic 3"},
      {0x06F5, 5, "extended Arabic-Indic 5"},
      {0x0966, 0, "Devanagari 0"},
      {0x0E52, 2, "Thai 2"},
      {0x00B2, -1, "superscript 2"},
      {0x00B9, -1, "superscript 1"},
      {0x2074, -1, "superscript 4"},
      {0x2083, -1, "subscript 3"},
      {0x2460, -1, "circled 1"},
      {0x2776, -1, "dingbat negative circled 1"},
      {0x3007, -1, "ideographic zero (a letter-like number)"},
      {0x4E09, -1, "CJK three"},
      {U'a', -1, "Latin a"},
      {U' ', -1, "space"},
  };
  for (const DigitCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decimal_digit_value(c.cp), c.value);
  }
}

TEST(PlatformAgreement, LettersAreNotDigits) {
  EXPECT_TRUE(is_letter(U'A'));
  EXPECT_TRUE(is_letter(0x6570));  // 数
  EXPECT_TRUE(is_letter(0x00E9));  // é
  EXPECT_FALSE(is_letter(U'5'));
  EXPECT_FALSE(is_letter(0xFF15));  // full-width 5
  EXPECT_FALSE(is_letter(U':'));
  EXPECT_FALSE(is_letter(U' '));
}

}  // namespace
