// Restarting the program after an update: the same executable with the same arguments.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tabulor::update {

// Starts executable as a new process with arguments (arguments[0] is its argv[0], as the
// current run received it) in the current working directory and environment. True once
// the new process runs the executable; false when it could not be started.
bool start_new_instance(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Starts the new instance and, only once it has started, calls destroy_window, which ends
// the current instance (destroying the main window ends the event loop and the program).
// When the new instance cannot be started, destroy_window is not called, false is returned
// and the current instance keeps running.
bool restart_program(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const std::function<void()>& destroy_window);

// Windows command-line quoting (the rules CommandLineToArgvW and the C runtime parse by):
// one argument as it must appear in a command line. Exposed for the tests.
std::string quote_windows_argument(const std::string& argument);

}  // namespace tabulor::update
