// Installs a package into a program folder, or repairs one, and ends at once, as a kill
// would, just before the N-th step that renames or removes a program file: what the
// installation tests start to see what such a kill leaves.
//   update_kill_probe install <folder> <package.zip> <version> <N>
//   update_kill_probe repair <folder> <N>
// N = 0 runs to the end. Exit status 0 at the end, 86 when ended at step N, 2 on bad use.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/paths.h"
#include "update/replacement.h"

namespace {

constexpr int kEndedAtStep = 86;

int run(int argc, char** argv) {
  using namespace tabulor;
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool install = mode == "install" && argc == 6;
  if (!install && !(mode == "repair" && argc == 4)) return 2;
  const std::filesystem::path folder = platform::path_from_utf8(argv[2]);
  const int end_at = std::atoi(argv[argc - 1]);
  int step = 0;
  const update::StepHook hook = [&] {
    // A kill: nothing after this line runs, no destructor, no undo.
    if (++step == end_at) std::_Exit(kEndedAtStep);
  };
  const std::filesystem::path settings = folder / "Tabulor.ovk";
  const std::optional<update::UpdateLock> lock = update::UpdateLock::acquire(folder);
  if (!lock) return 3;
  if (install) {
    std::ifstream in(platform::path_from_utf8(argv[3]), std::ios::binary);
    const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const update::InstallResult result = update::install_package(folder, package, argv[4], {}, settings, hook);
    return result.outcome == update::InstallOutcome::Installed ? 0 : 4;
  }
  update::finish_interrupted_installation(folder, settings, std::cerr, hook);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
