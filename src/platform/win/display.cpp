// The monitor's density by the newest function the running Windows has.
#include "platform/display.h"

#include <windows.h>

namespace tabulor::platform {

namespace {

// MONITOR_DPI_TYPE's MDT_EFFECTIVE_DPI: the density the user chose for that monitor.
constexpr int kEffectiveDpi = 0;

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// A function of a system DLL by name, or null where this Windows lacks it.
template <typename Function>
Function system_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Windows 10 1607 and later: the density of the window's monitor as the window sees it.
int dpi_by_window(HWND window) {
  const auto get_dpi = system_function<GetDpiForWindowFunction>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  return get_dpi != nullptr ? static_cast<int>(get_dpi(window)) : 0;
}

// Windows 8.1 and later: the effective density of the monitor the window is mostly on.
int dpi_by_monitor(HWND window) {
  HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shcore == nullptr) return 0;
  int dpi = 0;
  if (const auto get_dpi = system_function<GetDpiForMonitorFunction>(shcore, "GetDpiForMonitor")) {
    UINT x = 0;
    UINT y = 0;
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    if (SUCCEEDED(get_dpi(monitor, kEffectiveDpi, &x, &y))) dpi = static_cast<int>(x);
  }
  FreeLibrary(shcore);
  return dpi;
}

// Every Windows: the system's density, the same for all monitors.
int system_dpi() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 0;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace

int window_dpi(std::uintptr_t window) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  int dpi = hwnd != nullptr ? dpi_by_window(hwnd) : 0;
  if (dpi <= 0) dpi = dpi_by_monitor(hwnd);
  if (dpi <= 0) dpi = system_dpi();
  return dpi > 0 ? dpi : kBaseDpi;
}

}  // namespace tabulor::platform
