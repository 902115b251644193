// The program's entry and its start-up sequence.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tk/interp.h"

namespace tabulor::shell {

class MyUi;

struct StartupOptions {
  // The command line as received; arguments[0] is the path the program was started by.
  std::vector<std::string> arguments;
  // Where the companion library is loaded from: the folder of the running executable.
  std::filesystem::path library_folder;
  // The executable a restart after an update starts again.
  std::filesystem::path executable;

  // For tests: called as soon as Tk runs (to answer dialogs), and a replacement for the
  // version check as the timer's callback.
  std::function<void(tk::Interp&)> on_tk_started;
  std::function<void()> version_timer_callback;
};

// The started program: the main window with everything start-up set up, before the event
// loop runs.
class Application {
 public:
  // Runs the start-up steps in their order. Throws on any failure; `interp_out` then holds
  // the interpreter if Tk had started, so the failure can be shown.
  static std::unique_ptr<Application> start(const StartupOptions& options,
                                            std::unique_ptr<tk::Interp>& interp_out);
  ~Application();

  MyUi& window() { return *root_; }
  tk::Interp& interp() { return *interp_; }
  // The Tk event loop, until the main window is destroyed.
  void run();

 private:
  Application() = default;
  std::unique_ptr<tk::Interp> interp_;
  MyUi* root_ = nullptr;  // lives for the whole run: workers may still hold it after the loop
};

// Start-up, the event loop and the end. A start-up failure is printed to `err`, shown in
// an error box when Tk is running, and gives exit status 1; a normal end gives 0.
int run_application(const StartupOptions& options, std::ostream& err);

}  // namespace tabulor::shell
