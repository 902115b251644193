/*
 * Forwards quoting and process creation to the platform layer, adding only the restart order: the
 * successor starts before the current window goes.
 */
#include "update/restart.h"

#include "platform/process.h"

namespace tabulor::update {

std::string quote_windows_argument(const std::string& argument) { return platform::quote_windows_argument(argument); }

bool start_new_instance(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  return platform::start_process(executable, arguments);
}

bool restart_program(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const std::function<void()>& destroy_window) {
  if (!start_new_instance(executable, arguments)) return false;
  // If this throws, the new process is already running; VersionCheck::update swallows the
  // exception.
  destroy_window();
  return true;
}

}  // namespace tabulor::update
