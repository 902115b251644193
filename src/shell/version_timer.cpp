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
  // The files to replace are where the program's files really are: the folder the
  // companion library was loaded from. g_CurFolderPath is empty when the program was
  // started by bare name, and the working directory must never receive an update.
  auto* check = new update::VersionCheck(*window, *companion, vornDLL->file().parent_path(),
                                         update::RestartCommand{executable, arguments},
                                         [window] { window->destroy_window(); });
  VersionCheckHook hook;
  hook.callback = [check] { check->OnTimerGetSoftVer(); };
  hook.attach_timer = [check](vornkit::Timer* timer) { check->set_timer(timer); };
  return hook;
}

}  // namespace tabulor::shell
