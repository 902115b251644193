// Path texts as the window shows them, and what the program needs to know of its own
// executable. The text functions are pure, so both styles are tested on every system.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tabulor::platform {

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The normalised display form of a folder chosen by the user.
// Windows: '/' becomes '\'; repeated separators and "." components go; no trailing
// separator except at a root ("D:\", "\"); "//server/share/dir" -> "\\server\share\dir";
// a drive letter stays as typed; a long-path prefix goes ("\\?\D:\dir" -> "D:\dir", see
// strip_long_path_prefix). POSIX: the same on '/' ("/a//b/./c/" -> "/a/b/c", "/" stays
// "/"). ".." is kept (the folder may be a link). Empty text -> ".".
std::string normalize_folder_text(std::string_view text, PathStyle style = kNativePathStyle);

// The program folder from the first command-line argument: white space trimmed at both
// ends, then everything before the last separator; a root keeps its separator
// ("C:\Tabulor.exe" -> "C:\", "/Tabulor" -> "/"); repeated separators before the name go;
// empty when there is no directory part ("Tabulor").
std::string directory_part(std::string_view argv0, PathStyle style = kNativePathStyle);

// A Windows path text without the \\?\ prefix of long paths, as the user knows the path:
// "\\?\C:\a" -> "C:\a", "\\?\UNC\server\share\a" -> "\\server\share\a". Any other text, and
// every text in the POSIX style, is returned as it is. The program never keeps the prefix
// in its own paths: system_path adds it where a file function needs it.
std::string strip_long_path_prefix(std::string_view text, PathStyle style = kNativePathStyle);

// The length from which Windows' file functions refuse a path without the \\?\ prefix:
// CreateDirectoryW takes at most 247 characters (MAX_PATH, 260 with its terminating null,
// less room for an 8.3 file name), the other functions 259; the lower limit serves both.
inline constexpr std::size_t kLongPathLimit = 248;

// The form of path handed to the system's file functions. On Windows a path whose full
// form (made absolute against the working directory, "." and ".." resolved, '/' turned
// into '\', as Windows itself resolves a path) is kLongPathLimit UTF-16 units or longer
// becomes that full form behind the prefix that lifts the limit: "\\?\C:\..." for a drive
// path, "\\?\UNC\server\share\..." for "\\server\share\...". A shorter path is returned
// as it is, and so is one already in the "\\?\" or "\\.\" form. Elsewhere every path is
// returned as it is. Every call of a file function goes through this: the wrappers of
// platform/files.h take plain paths and call it themselves.
std::filesystem::path system_path(const std::filesystem::path& path);

// Conversions between UTF-8 texts and file-system paths (wide on Windows).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
// The wide command-line arguments of wmain, all of them, as UTF-8 texts.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

// Full path of the running executable (/proc/self/exe, GetModuleFileNameW).
// Throws std::system_error.
std::filesystem::path own_executable_path();

// Explorer's order of file names: < 0, 0, > 0 as a sorts before, with, after b.
// Case-insensitive; runs of decimal digits compare by their numeric value (file2 before
// file10). Names equal in that order are ordered by their bytes, so only equal names
// compare equal.
int compare_names_natural(std::string_view a, std::string_view b);

// Sorts names into that order. Each name is decoded and case-folded once, not at every
// comparison (a folder of thousands of workbooks is sorted in a blink).
void sort_names_natural(std::vector<std::string>& names);

}  // namespace tabulor::platform
