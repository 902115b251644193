/*
 * Turns a screen size into a Tk geometry string by plain arithmetic, without calling Tk.
 */
#include "shell/geometry.h"

namespace tabulor::shell {

std::string window_geometry(int screen_width, int screen_height) {
  constexpr int windowWidth = 960;
  constexpr int windowHeight = 394;
  constexpr int rootWidth = 960;   // reference frame for placing the window
  constexpr int rootHeight = 500;
  // On a 1920 x 1080 screen these are 480 and 96.67, giving "960x394+480+96".
  const double rootX = (screen_width - rootWidth) / 2.0;
  const double rootY = (screen_height - rootHeight) / 6.0;
  return std::to_string(windowWidth) + "x" + std::to_string(windowHeight) + "+" +
         std::to_string(static_cast<int>(rootX)) + "+" + std::to_string(static_cast<int>(rootY));
}

}  // namespace tabulor::shell
