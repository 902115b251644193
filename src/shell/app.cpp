#include "shell/app.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "convert/conversion_job.h"
#include "merge/merge_engine.h"
#include "platform/display.h"
#include "platform/paths.h"
#include "platform/product.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "shell/geometry.h"

namespace tabulor::shell {

namespace {

constexpr double kVersionTimerPeriodSeconds = 1.2;

// The program folder as the command line names it: the directory part of the path the
// program was started by. Started by bare name (found on the PATH) that part is empty,
// and the program's files are then where the running program file is, not in whatever
// folder the user happens to be in.
std::filesystem::path program_folder_of(const StartupOptions& options) {
  const std::string argv0 = options.arguments.empty() ? std::string() : options.arguments.front();
  std::filesystem::path folder = platform::path_from_utf8(platform::directory_part(argv0));
  if (folder.empty() && !options.executable.empty()) folder = options.executable.parent_path();
  return folder;
}

// The settings file in the program folder.
std::filesystem::path settings_file_of(const StartupOptions& options) {
  return program_folder_of(options) / platform::path_from_utf8(std::string(platform::kProductName) + ".ovk");
}

}  // namespace

std::unique_ptr<Application> Application::start(const StartupOptions& options,
                                                std::unique_ptr<tk::Interp>& interp_out) {
  std::unique_ptr<Application> app(new Application());
  const std::string argv0 = options.arguments.empty() ? std::string() : options.arguments.front();

  // Tk with its dialogs. The window stays hidden until it is complete.
  interp_out = tk::Interp::create(argv0, std::string(platform::kProductName));
  ui::hide_main_window(*interp_out);
  if (options.on_tk_started) options.on_tk_started(*interp_out);

  // The window is laid out for the density of the monitor it opens on (Windows; on X11
  // always the 96-dpi layout).
  const int dpi =
      options.display_dpi > 0 ? options.display_dpi : platform::window_dpi(ui::native_main_window(*interp_out));
  ui::set_display_density(*interp_out, dpi);

  const std::filesystem::path program_folder = program_folder_of(options);

  // The companion library, from the folder of the running executable. Never from the
  // working directory: whoever controls that folder could otherwise run code in here.
  app->companion_ = companion::CompanionLibrary::load_from_program_folder(options.library_folder);

  // The settings file in the program folder, and the folders stored in it.
  app->settings_file_ = settings_file_of(options);
  const std::string settings = settings::read_settings_file(app->settings_file_);
  const std::string stored_source = settings::find_folder(settings, "srcpath");
  const std::string stored_save = settings::find_folder(settings, "savepath");
  const std::chrono::milliseconds file_time_limit =
      convert::file_time_limit_from_setting(settings::find_value(settings, convert::kFileTimeLimitKey));

  // The main window and its two jobs.
  app->window_ = std::make_unique<ui::MainWindow>(*interp_out, *app->companion_, app->settings_file_);
  ui::MainWindow& window = *app->window_;
  window.set_merge_job([](jobs::JobWindow& seam, const merge::MergeRequest& request, std::stop_token stop) {
    merge::run_merge(seam, request, std::move(stop));
  });
  window.set_conversion_job(
      [file_time_limit](jobs::JobWindow& seam, const convert::ConversionRequest& request, std::stop_token stop) {
        convert::ConversionEnvironment environment = convert::ConversionEnvironment::installed();
        environment.file_time_limit = file_time_limit;
        environment.starting_message = convert::installed_starting_message;
        convert::run_conversion(seam, request, std::move(stop), environment);
      });

  window.show_version(platform::kProductVersion);
  window.set_icon(program_folder / "images" / "ovk.ico");
  window.geometry(window_geometry(window.winfo_screenwidth(), window.winfo_screenheight(), dpi));

  // The version check on its timer, not yet running. The files to replace are where the
  // program's files really are: the folder the companion library was loaded from (the
  // program folder text is empty when the program was started by bare name, and the
  // working directory must never receive an update).
  jobs::PeriodicTimer::Callback on_tick = options.version_timer_callback;
  if (!on_tick) {
    app->update_companion_ = std::make_unique<update::LoadedCompanion>(*app->companion_);
    ui::TkJobWindow* seam = &window.job_window();
    app->version_check_ = std::make_unique<update::VersionCheck>(
        *seam, *app->update_companion_, app->companion_->file().parent_path(),
        update::RestartCommand{options.executable, options.arguments}, [seam] { seam->destroy_window(); },
        [&window] { return window.job_running(); });
    app->version_check_->set_settings_file(app->settings_file_);
    on_tick = [check = app->version_check_.get()](std::stop_token stop) { check->on_timer_tick(std::move(stop)); };
  }
  app->version_timer_ = std::make_unique<jobs::PeriodicTimer>(std::chrono::duration<double>(kVersionTimerPeriodSeconds),
                                                              std::move(on_tick));
  if (app->version_check_) app->version_check_->set_timer(app->version_timer_.get());

  window.dim_update_notice();

  // The stored folders as they are, or the prompts.
  window.show_stored_folders(stored_source, stored_save);

  app->version_timer_->start();

  window.handle_close_requests();

  window.show();
  app->interp_ = std::move(interp_out);
  return app;
}

Application::~Application() {
  // Calls that the version check or a job make to the window fail at once from here on,
  // so both can be stopped and joined while this thread waits.
  if (interp_) interp_->dispatcher()->shut_down();
  version_timer_.reset();
  version_check_.reset();
  update_companion_.reset();
  window_.reset();
}

void Application::run() { window_->mainloop(); }

int run_application(const StartupOptions& options, std::ostream& err) {
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<Application> app;
  // A folder that an interrupted update left half-replaced is completed or undone before
  // the companion library is loaded from it.
  if (!options.library_folder.empty())
    update::repair_program_folder(options.library_folder, settings_file_of(options), err);
  try {
    app = Application::start(options, interp);
  } catch (const std::exception& e) {
    std::string reason = e.what();
    if (!platform::is_valid_utf8(reason)) reason = platform::to_utf8(platform::to_u32(reason));
    err << "Tabulor: start-up failed: " << reason << std::endl;
    if (interp) {
      try {
        ui::show_startup_failure(*interp, reason);
      } catch (const std::exception&) {
        // Tk cannot show it either; the message is on standard error.
      }
    }
    return 1;
  }
  app->run();
  return 0;
}

}  // namespace tabulor::shell
