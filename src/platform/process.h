// Processes: starting another program, and what the current one writes to.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tabulor::platform {

// Starts executable as a new process with arguments (arguments[0] is its argv[0]; an
// empty list gives the executable's path as argv[0]) in the current working directory
// and environment; on POSIX with no signal blocked. It runs on its own: nobody waits for
// it. True once the new process runs the executable; false when it could not be started
// (a missing file, one that is not executable, a folder).
bool start_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Windows command-line quoting (the rules CommandLineToArgvW and the C runtime parse by):
// one argument as it must appear in a command line. Pure, so it is tested everywhere.
std::string quote_windows_argument(const std::string& argument);

// Whether the standard error stream goes to a terminal (a console window on Windows)
// rather than to a file or a pipe.
bool stderr_is_terminal();

// The id of the running process, as the system numbers it.
unsigned long current_process_id();

}  // namespace tabulor::platform
