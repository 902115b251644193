// Processes: starting another program, and which ones run.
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

// The id of the running process, as the system numbers it.
unsigned long current_process_id();

// Whether a process of that id runs now, of any user. On POSIX one that has exited but
// is not yet reaped (a zombie) does not: it holds no file and writes nothing.
bool process_running(unsigned long id);

}  // namespace tabulor::platform
