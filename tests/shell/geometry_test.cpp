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
      {1920, 1080, "960x394+480+96"},  {1366, 768, "960x394+203+44"},  // 44.67 truncated
      {800, 600, "960x394+-80+16"},                                    // narrower than the window: minus after the plus
      {1280, 1024, "960x394+160+87"},  {959, 500, "960x394+0+0"},      // -0.5 truncates toward zero, not down
      {900, 400, "960x394+-30+-16"},                                   // -16.67 -> -16
      {2560, 1440, "960x394+800+156"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_geometry(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

// At a higher density the window and the frame it is placed by grow by dpi / 96, rounded
// to whole pixels; 96 dpi is the window above.
TEST(WindowGeometry, GrowsWithTheDisplayDensity) {
  struct Case {
    int width, height, dpi;
    const char* expected;
  };
  const Case cases[] = {
      {1920, 1080, 96, "960x394+480+96"},
      {1920, 1080, 120, "1200x493+360+75"},   // 492.5 rounds up; (1080 - 625) / 6 = 75.8
      {1920, 1080, 144, "1440x591+240+55"},   // (1080 - 750) / 6 = 55
      {3840, 2160, 192, "1920x788+960+193"},  // (2160 - 1000) / 6 = 193.3
      {1280, 720, 144, "1440x591+-80+-5"},    // larger than the screen: negative, toward zero
      {1920, 1080, 0, "960x394+480+96"},      // no density known: as at 96 dpi
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_geometry(c.width, c.height, c.dpi), c.expected) << c.width << "x" << c.height << " " << c.dpi;
  }
}

}  // namespace
}  // namespace tabulor::shell
