#include "platform/text.h"

#include <gtest/gtest.h>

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

TEST(Gbk, RefusesWhatItCannotEncode) {
  EXPECT_FALSE(utf8_to_gbk("D:\\photos\\😀"));       // outside GBK
  EXPECT_FALSE(utf8_to_gbk("bad \xff utf-8"));       // not UTF-8
  EXPECT_FALSE(gbk_to_utf8("\x81"));                 // lead byte without trail byte
  EXPECT_FALSE(gbk_to_utf8(std::string("\xff\xff", 2)));
  EXPECT_EQ(utf8_to_gbk(""), std::string());
}

}  // namespace
}  // namespace tabulor::platform
