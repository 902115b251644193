/*
 * Scales the window's lengths by density first, then places it on the screen and joins both into
 * one geometry text.
 */
#include "shell/geometry.h"

#include <cmath>

namespace tabulor::shell {

std::string window_geometry(int screen_width, int screen_height, int dpi) {
  // A dpi of zero or less gives the unscaled 96-dpi layout.
  const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
  const auto scaled = [scale](int pixels) { return static_cast<int>(std::lround(pixels * scale)); };
  const int windowWidth = scaled(960);
  const int windowHeight = scaled(394);
  const int rootWidth = scaled(960);  // reference frame for placing the window
  const int rootHeight = scaled(500);
  const double rootX = (screen_width - rootWidth) / 2.0;
  // At 1920 x 1080 and 96 dpi, 580 / 6.0 is 96.67, cut to 96 below: "960x394+480+96".
  const double rootY = (screen_height - rootHeight) / 6.0;
  return std::to_string(windowWidth) + "x" + std::to_string(windowHeight) + "+" +
         std::to_string(static_cast<int>(rootX)) + "+" + std::to_string(static_cast<int>(rootY));
}

}  // namespace tabulor::shell
