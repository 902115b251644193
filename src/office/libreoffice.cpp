// Where there is no COM: ThreadScope does nothing, no ProgID can be created, and the
// application is LibreOffice, reached through the module that links its UNO libraries.
#include <dlfcn.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "office/application.h"
#include "office/uno_module.h"

namespace tabulor::office {

namespace fs = std::filesystem;

ThreadScope::ThreadScope() = default;
ThreadScope::~ThreadScope() = default;

std::unique_ptr<Application> create_by_prog_id(std::string_view) { return nullptr; }

std::string missing_application_message() { return "该功能需电脑中装有LibreOffice!"; }

std::string starting_message() { return "正在启动LibreOffice…"; }

std::size_t workbook_path_limit() { return 0; }

std::size_t parallel_application_limit() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, 4);
}

namespace {

// The module is loaded from the running program's own folder and nowhere else: no folder
// of the build tree or any other place another user could write to. nullptr when it
// cannot be loaded, which is the case when LibreOffice's runtime libraries are not installed.
UnoStartFn load_module() {
  static std::once_flag once;
  static UnoStartFn start = nullptr;
  std::call_once(once, [] {
    std::vector<fs::path> dirs;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) dirs.push_back(exe.parent_path());
    for (const auto& dir : dirs) {
      fs::path module = dir / kUnoModuleName;
      if (!fs::exists(module, ec)) continue;
      // Never unloaded: objects it made may outlive any one caller.
      void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) continue;
      start = reinterpret_cast<UnoStartFn>(dlsym(handle, kUnoStartSymbol));
      if (start != nullptr) break;
    }
  });
  return start;
}

}  // namespace

std::unique_ptr<Application> start_libreoffice(const LibreOfficeOptions& options,
                                               std::string* reason) {
  // The bridge to LibreOffice is a pipe: when LibreOffice dies (killed, crashed, ended for
  // taking too long) a write to it must fail as an error of the call, not end this whole
  // process with SIGPIPE. LibreOffice itself starts with the signal at its default.
  std::signal(SIGPIPE, SIG_IGN);
  UnoStartFn start = load_module();
  if (start == nullptr) {
    if (reason) *reason = std::string("LibreOffice 的 UNO 运行库不可用 (") + kUnoModuleName + ")";
    return nullptr;
  }
  std::string why;
  std::unique_ptr<Application> app(start(&options, &why));
  if (!app && reason) *reason = why;
  return app;
}

}  // namespace tabulor::office
