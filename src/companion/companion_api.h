// The companion library's C interface ("Tabulor.so"; "Tabulor.dll" on Windows).
// Texts cross it as zero-terminated GBK byte strings; text results point to static
// storage inside the library and stay valid while it is loaded; integers are 32 bits.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(TABULOR_COMPANION_BUILD)
#define TABULOR_COMPANION_API __declspec(dllexport)
#else
#define TABULOR_COMPANION_API __declspec(dllimport)
#endif
#else
#define TABULOR_COMPANION_API __attribute__((visibility("default")))
#endif

extern "C" {

// Results of Vorn_IniSetValueToFile.
enum {
  VORN_INI_OK = 0,
  VORN_INI_BAD_ARGUMENT = 1,  // null pointer; empty key; key holding '=', CR or LF;
                              // key or value not valid GBK; value holding CR, LF or "key="
  VORN_INI_READ_FAILED = 2,   // the existing file could not be read
  VORN_INI_WRITE_FAILED = 3,  // the new file could not be written or put in place
};

// Stores key=value in the settings file `file` so that the program finds it at its next
// start, where it reads the text after the first occurrence of "key=". When that first
// occurrence begins a line, the line is replaced; when there is none, the entry is
// appended as a new last line; when it lies inside another line ("mysrcpath=..."), the
// entry is put first in the file. Every other byte of the file stays as it was; a new line
// ends in the file's own line break (CR LF, LF or CR, as its first line break is; none in
// the file: CR LF on Windows, LF elsewhere). The new file is written beside the old one
// and renamed over it, so the file is either the old or the new one, never half written.
// A missing file is created; an existing file keeps its permissions.
TABULOR_COMPANION_API int32_t Vorn_IniSetValueToFile(const char* file, const char* key, const char* value);

// Base address of the update service, e.g. "https://update.tabulor.example/".
TABULOR_COMPANION_API const char* Vorn_GetHttpZeltixcom();
// Path of the version page, appended to the base address as it is.
TABULOR_COMPANION_API const char* Vorn_Get_verhtmlpath();
// 0 when version (a dotted number such as "3.10", white space at the ends allowed) names
// a newer version than the running one; 1 when it names the same or an older one;
// 2 when it cannot be read as a version. Only 0 means "update".
TABULOR_COMPANION_API int32_t Vorn_Check_Ver(const char* version);
// Path of the update package folder, appended to the base address; "Tabulor.zip" follows.
TABULOR_COMPANION_API const char* Vorn_Get_verfilefolder();
// Base64 key line (second line of a minisign .pub file) of the maker's public key that
// update packages are signed with; empty when the build holds no key, and then no
// update may be installed.
TABULOR_COMPANION_API const char* Vorn_Get_PublicKey();

using VornIniSetValueToFileFn = int32_t (*)(const char*, const char*, const char*);
using VornTextFn = const char* (*)();
using VornCheckVerFn = int32_t (*)(const char*);

}  // extern "C"
