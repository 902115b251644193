/*
 * Checks the conversions between UTF-8 and GBK, which return an empty optional for text they
 * cannot convert, and the text form of a number of seconds.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace tabulor::platform {
namespace {

TEST(Gbk, RoundTripOfChineseFolderText) {
  const std::string utf8 = "D:\\数据\\输入 2024\\合并结果.xlsx";
  const std::optional<std::string> gbk = utf8_to_gbk(utf8);
  ASSERT_TRUE(gbk);
  // 数 is D3 FD in GBK; ASCII stays as it is.
  EXPECT_EQ(gbk->substr(0, 5), std::string("D:\\\xca\xfd", 5));
  EXPECT_EQ(gbk_to_utf8(*gbk), utf8);
}

// A refusal is an empty optional, which differs from the empty string that empty input gives.
TEST(Gbk, RefusesWhatItCannotEncode) {
  EXPECT_FALSE(utf8_to_gbk("D:\\photos\\😀"));   // outside GBK
  EXPECT_FALSE(utf8_to_gbk("bad \xff utf-8"));  // not UTF-8
  EXPECT_FALSE(gbk_to_utf8("\x81"));            // lead byte without trail byte
  EXPECT_FALSE(gbk_to_utf8(std::string("\xff\xff", 2)));
  EXPECT_EQ(utf8_to_gbk(""), std::string());
}

// Rounding comes first, then needless zeros go, but one decimal stays: 2.999 becomes 3.00 and is
// written "3.0". Negative values and NaN give "0.0".
TEST(SecondsText, RoundedToTwoDecimalsAndWrittenShortest) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {4.27, "4.27"},     {12.5, "12.5"},      {3.0, "3.0"},     {0.0, "0.0"},
      {0.004, "0.0"},     {0.006, "0.01"},     {2.999, "3.0"},   {59.996, "60.0"},
      {10.10, "10.1"},    {123.456, "123.46"}, {-0.5, "0.0"},    {0.005001, "0.01"},
      {100.25, "100.25"}, {61.06, "61.06"},    {120.0, "120.0"}, {std::numeric_limits<double>::quiet_NaN(), "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_seconds(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace tabulor::platform
