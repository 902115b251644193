// Where there is no COM: ThreadScope does nothing, no ProgID can be created, and the
// application is LibreOffice, reached through the module that links its UNO libraries.
#include <algorithm>
#include <csignal>
#include <exception>
#include <memory>
#include <thread>

#include "office/application.h"
#include "office/libreoffice/uno_module.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"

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

// The module's entry point, loaded from the running program's own folder and nowhere
// else: no folder of the build tree or any other place another user could write to.
// nullptr when it cannot be loaded, which is the case when LibreOffice's runtime
// libraries are not installed. The module is never unloaded (objects it made may outlive
// any one caller), so the entry point stays valid once this object is gone.
UnoStartFn load_module() {
  fs::path folder;
  try {
    folder = platform::own_executable_path().parent_path();
  } catch (const std::exception&) {
    return nullptr;
  }
  std::string error;
  const std::unique_ptr<platform::DynamicLibrary> module =
      platform::DynamicLibrary::open(folder / kUnoModuleName, error, platform::DynamicLibrary::Unload::Never);
  if (!module) return nullptr;
  return reinterpret_cast<UnoStartFn>(module->symbol(kUnoStartSymbol));
}

}  // namespace

std::unique_ptr<Application> start_libreoffice(const LibreOfficeOptions& options, std::string* reason) {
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
