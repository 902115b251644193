#include "shell/version_timer.h"

#include "platform/paths.h"
#include "shell/globals.h"
#include "shell/main_window.h"
#include "update/companion_adapter.h"
#include "update/version_check.h"

namespace tabulor::shell {

VersionCheckHook make_version_check(MyUi& root, const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments) {
  // Both objects are left alive for the whole run (see the header).
  auto* companion = new update::LoadedCompanion(*vornDLL);
  TkWindowAccess* window = &root.window_access();
  auto* check = new update::VersionCheck(*window, *companion, platform::path_from_utf8(g_CurFolderPath),
                                         update::RestartCommand{executable, arguments},
                                         [window] { window->destroy_window(); });
  VersionCheckHook hook;
  hook.callback = [check] { check->OnTimerGetSoftVer(); };
  hook.attach_timer = [check](vornkit::Timer* timer) { check->set_timer(timer); };
  return hook;
}

}  // namespace tabulor::shell
