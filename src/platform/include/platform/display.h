// The pixel density of the monitor a window is on, from which the window scales itself.
#pragma once

#include <cstdint>

namespace tabulor::platform {

// The density the window's layout is drawn for: 96 dots per inch, Windows' 100 %.
inline constexpr int kBaseDpi = 96;

// The dots per inch of the monitor that the native window `window` is on (on Windows an
// HWND, as Tk's `winfo id` names it). On Windows the monitor's own density where the
// system knows one (GetDpiForWindow from Windows 10 1607, GetDpiForMonitor from 8.1,
// both looked up at run time so that older systems still start), else the system's
// (LOGPIXELSX). The process must be DPI aware (its manifest says so), or Windows reports
// 96 and stretches the window itself. Elsewhere always kBaseDpi: on X11 the window keeps
// its 96-dpi layout whatever density the server reports.
int window_dpi(std::uintptr_t window);

}  // namespace tabulor::platform
