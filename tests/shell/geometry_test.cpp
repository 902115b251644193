#include "shell/geometry.h"

#include <gtest/gtest.h>

namespace tabulor::shell {
namespace {

TEST(WindowGeometry, CentredAtOneSixthOfTheFreeHeightTruncatedTowardZero) {
  struct Case {
    int width, height;
    const char* expected;
  };
  const Case cases[] = {
      {1920, 1080, "960x394+480+96"},
      {1366, 768, "960x394+203+44"},  // 44.67 truncated
      {800, 600, "960x394+-80+16"},   // narrower than the window: minus after the plus
      {1280, 1024, "960x394+160+87"},
      {959, 500, "960x394+0+0"},      // -0.5 truncates toward zero, not down
      {900, 400, "960x394+-30+-16"},  // -16.67 -> -16
      {2560, 1440, "960x394+800+156"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_geometry(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace tabulor::shell
