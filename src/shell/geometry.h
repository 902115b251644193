// Where the main window sits on the screen.
#pragma once

#include <string>

namespace tabulor::shell {

// The geometry text of the 960 x 394 main window: horizontally centred, its top edge one
// sixth of the way down the space that a 500-pixel-high window would leave free. Positions
// are truncated toward zero; on a screen narrower than the window x is negative and is
// written after the plus sign ("960x394+-80+16" on 800 x 600).
std::string window_geometry(int screen_width, int screen_height);

}  // namespace tabulor::shell
