// The version check of update/ as the callback of the version timer timerGetSoftVer.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vornkit/vornkit.h"

namespace tabulor::shell {

class MyUi;

struct VersionCheckHook {
  std::function<void()> callback;                     // OnTimerGetSoftVer
  std::function<void(vornkit::Timer*)> attach_timer;  // the timer the check stops when done
};

// Builds the check for this run. It lives until the process ends, since the timer's thread
// may still call it after the window is gone. `executable` and `arguments` restart the
// program after an update.
VersionCheckHook make_version_check(MyUi& root, const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments);

}  // namespace tabulor::shell
