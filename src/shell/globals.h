// The program's constants and program-wide variables. Set during start-up on the main
// thread before any other thread exists, unless a comment says otherwise; the busy flag and
// the version-check state, which other threads touch, are atomics in their own modules.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "jobs/companion.h"
#include "jobs/jobs.h"
#include "vornkit/vornkit.h"

namespace tabulor::shell {

class MyUi;

inline constexpr std::string_view SOFTWARENAME = "Tabulor";  // stem of the program's file names
inline constexpr std::string_view WTITLE = "Plicata";        // first part of the window title
inline constexpr std::string_view VER = "3.2";               // version, second part of the title

extern std::string g_CurFolderPath;   // the program folder as the command line gives it ("" = cwd)
extern std::string g_ovkFilePath;     // the settings file "Tabulor.ovk" in the program folder
extern std::string g_ovkFileContent;  // its whole text as read at start-up
extern std::string g_srcPath;         // source folder stored in the settings file
extern std::string g_savePath;        // save folder stored in the settings file
extern MyUi* root;                    // the main window, once created
extern std::unique_ptr<vornkit::Timer> timerGetSoftVer;  // the version-check timer

using jobs::g_working;
using jobs::vornDLL;

// The settings step of start-up: locates the settings file in the program folder, reads it
// and looks up the stored folders. A missing file means no folders are stored; one that
// exists but cannot be read throws SettingsError.
void init_fun();

}  // namespace tabulor::shell
