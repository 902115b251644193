// X11: the window is laid out at 96 dpi whatever the server reports (a fixed layout drawn
// with the server's density would clip at 192 dpi).
#include "platform/display.h"

namespace tabulor::platform {

int window_dpi(std::uintptr_t) { return kBaseDpi; }

}  // namespace tabulor::platform
