// How the files of the program are named and used on this system: the executable and the
// companion library carry the system's suffixes, and the window icon comes from the file
// the window system can take.
#pragma once

namespace tabulor::platform {

#ifdef _WIN32
inline constexpr const char* kExecutableSuffix = ".exe";
inline constexpr const char* kSharedLibrarySuffix = ".dll";
// Windows takes the window icon from the .ico file, with all its sizes.
inline constexpr bool kWindowIconFromIco = true;
#else
inline constexpr const char* kExecutableSuffix = "";
inline constexpr const char* kSharedLibrarySuffix = ".so";
// X11 knows no .ico: the icon is the PNG of the same name beside it.
inline constexpr bool kWindowIconFromIco = false;
#endif

}  // namespace tabulor::platform
