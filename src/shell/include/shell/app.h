// The program's entry and its start-up sequence.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "companion/loader.h"
#include "jobs/periodic_timer.h"
#include "tk/interp.h"
#include "ui/main_window.h"
#include "update/companion_adapter.h"
#include "update/version_check.h"

namespace tabulor::shell {

struct StartupOptions {
  // The command line as received; arguments[0] is the path the program was started by.
  std::vector<std::string> arguments;
  // Where the companion library is loaded from: the folder of the running executable.
  std::filesystem::path library_folder;
  // The executable a restart after an update starts again.
  std::filesystem::path executable;

  // The density the window is laid out for, in dots per inch; 0: that of the monitor the
  // window opens on (platform::window_dpi). Tests set one.
  int display_dpi = 0;

  // For tests: called as soon as Tk runs (to answer dialogs), and a replacement for the
  // version check as the timer's callback.
  std::function<void(tk::Interp&)> on_tk_started;
  std::function<void(std::stop_token)> version_timer_callback;
};

// The running program: the interpreter, the companion library, the main window with its
// jobs, and the version check on its timer. Destroying it stops the version check and a
// running job and waits for both, then ends Tk: nothing of the program outlives it.
class Application {
 public:
  // Runs the start-up steps in their order. Throws on any failure; `interp_out` then holds
  // the interpreter if Tk had started, so the failure can be shown.
  static std::unique_ptr<Application> start(const StartupOptions& options, std::unique_ptr<tk::Interp>& interp_out);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  ui::MainWindow& window() { return *window_; }
  tk::Interp& interp() { return *interp_; }
  jobs::PeriodicTimer& version_timer() { return *version_timer_; }
  // The settings file: "Tabulor.ovk" in the program folder.
  const std::filesystem::path& settings_file() const { return settings_file_; }

  // The Tk event loop, until the main window is destroyed.
  void run();

 private:
  Application() = default;

  // In the order they are built; destroyed the other way round, each before what it uses.
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<companion::CompanionLibrary> companion_;
  std::filesystem::path settings_file_;
  std::unique_ptr<ui::MainWindow> window_;
  std::unique_ptr<update::LoadedCompanion> update_companion_;
  std::unique_ptr<update::VersionCheck> version_check_;
  std::unique_ptr<jobs::PeriodicTimer> version_timer_;
};

// Start-up, the event loop and the end. A start-up failure is printed to `err`, shown in
// an error box when Tk is running, and gives exit status 1; a normal end gives 0.
int run_application(const StartupOptions& options, std::ostream& err);

}  // namespace tabulor::shell
