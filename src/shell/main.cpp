// Tabulor: merges many .xlsx workbooks into one and converts .xls/.xlsx workbooks.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "office/application.h"
#include "platform/paths.h"
#include "shell/app.h"
#include "tk/interp.h"

#ifdef _WIN32
// Wide arguments, so that Chinese paths arrive intact; they become UTF-8 texts here.
int wmain(int argc, wchar_t** argv) {
  using namespace tabulor;
  shell::StartupOptions options;
  options.arguments = platform::utf8_arguments(argc, argv);
#else
int main(int argc, char** argv) {
  using namespace tabulor;
  shell::StartupOptions options;
  options.arguments.assign(argv, argv + argc);
#endif
  try {
    options.executable = platform::own_executable_path();
  } catch (const std::exception& e) {
    std::cerr << "Tabulor: start-up failed: cannot locate the program file: " << e.what() << std::endl;
    return 1;
  }
  options.library_folder = options.executable.parent_path();
  const int status = shell::run_application(options, std::cerr);
  tk::finalize();
  // A job or the version check may still be running on its thread: it is neither stopped
  // nor waited for, so the process ends here without running static destructors under it.
  // A conversion's headless LibreOffice would outlive it, though: that one is stopped.
  office::stop_running_applications();
  std::fflush(nullptr);
  std::_Exit(status);
}
