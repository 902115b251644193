// Tabulor: merges many .xlsx workbooks into one and converts .xls/.xlsx workbooks.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/paths.h"
#include "shell/app.h"
#include "tk/interp.h"

namespace {

// The program from its arguments (UTF-8). The application, with its threads, is gone
// when run_application returns; Tcl is finalised after it.
int run_program(std::vector<std::string> arguments) {
  using namespace tabulor;
  shell::StartupOptions options;
  options.arguments = std::move(arguments);
  try {
    options.executable = platform::own_executable_path();
  } catch (const std::exception& e) {
    std::cerr << "Tabulor: start-up failed: cannot locate the program file: " << e.what() << std::endl;
    return 1;
  }
  options.library_folder = options.executable.parent_path();
  // The window's merges read on every core.
  platform::tune_heap_for_reading(0);
  const int status = shell::run_application(options, std::cerr);
  tk::finalize();
  return status;
}

}  // namespace

#ifdef _WIN32
// Wide arguments, so that Chinese paths arrive intact; they become UTF-8 texts here.
int wmain(int argc, wchar_t** argv) { return run_program(tabulor::platform::utf8_arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return run_program(std::vector<std::string>(argv, argv + argc)); }
#endif
