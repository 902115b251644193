// Where the main window sits on the screen.
#pragma once

#include <string>

namespace tabulor::shell {

// The geometry text of the main window, 960 x 394 pixels at 96 dpi and as many times that
// at `dpi` as dpi / 96 (1440 x 591 at 144 dpi), rounded to whole pixels: horizontally
// centred, its top edge one sixth of the way down the space that a window of the same
// width and 500 pixels high at 96 dpi would leave free. Positions are truncated toward
// zero; on a screen narrower than the window x is negative and is written after the plus
// sign ("960x394+-80+16" on 800 x 600).
std::string window_geometry(int screen_width, int screen_height, int dpi = 96);

}  // namespace tabulor::shell
