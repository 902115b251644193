/*
 * Holds the start-up state; init_fun derives the settings part from g_CurFolderPath, which must be
 * set before the call.
 */
#include "shell/globals.h"

#include "platform/paths.h"
#include "shell/settings.h"

namespace tabulor::shell {

std::string g_CurFolderPath;
std::string g_ovkFilePath;
std::string g_ovkFileContent;
std::string g_srcPath;
std::string g_savePath;
MyUi* root = nullptr;
std::unique_ptr<vornkit::Timer> timerGetSoftVer;

// If the read throws, g_ovkFilePath is already set and the other strings are unchanged.
void init_fun() {
  g_ovkFilePath = platform::join_path_text(g_CurFolderPath, std::string(SOFTWARENAME) + ".ovk");
  g_ovkFileContent = read_settings_file(platform::path_from_utf8(g_ovkFilePath));
  g_srcPath = get_ovk_value(g_ovkFileContent, "srcpath");
  g_savePath = get_ovk_value(g_ovkFileContent, "savepath");
}

}  // namespace tabulor::shell
