#include "shell/app.h"

#include <exception>
#include <utility>

#include "jobs/companion.h"
#include "jobs/xls_conversion.h"
#include "merge/merge_engine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shell/geometry.h"
#include "shell/globals.h"
#include "shell/main_window.h"
#include "shell/version_timer.h"
#include "tk/dialogs.h"
#include "vornkit/vornkit.h"

namespace tabulor::shell {

namespace {

constexpr double kVersionTimerPeriod = 1.2;  // seconds
constexpr const char* kStartupErrorTitle = "Err Message:";

}  // namespace

std::unique_ptr<Application> Application::start(const StartupOptions& options,
                                                 std::unique_ptr<tk::Interp>& interp_out) {
  std::unique_ptr<Application> app(new Application());
  const std::string argv0 = options.arguments.empty() ? std::string() : options.arguments.front();

  // 1. Tk with its dialogs. The window stays hidden until it is complete.
  interp_out = tk::Interp::create(argv0, std::string(SOFTWARENAME));
  interp_out->eval({"wm", "withdraw", "."});
  if (options.on_tk_started) options.on_tk_started(*interp_out);

  // 2. The program folder: the directory part of the path the program was started by.
  g_CurFolderPath = platform::directory_part(argv0);

  // 3. The companion library, from the folder of the running executable. Never from the
  // working directory: whoever controls that folder could otherwise run code in here.
  vornDLL = jobs::CompanionLibrary::load_from_program_folder(options.library_folder);

  // 4. Program-wide variables take their initial values.
  g_working.store(0);
  g_ovkFilePath.clear();
  g_ovkFileContent.clear();
  g_srcPath.clear();
  g_savePath.clear();

  // 5. Settings.
  init_fun();

  // 6. The main window.
  root = new MyUi(*interp_out);
  app->root_ = root;
  // The merge job; its options are read afresh at the start of every merge and kept for
  // the window's whole life, as the window's own attributes are.
  root->set_merge_worker([options = std::make_shared<merge::MergeOptions>()](jobs::WindowAccess& window) {
    merge::run_btnMerge_click(window, *options);
  });
  // The conversion job, through the installed spreadsheet application.
  root->set_conversion_worker([](jobs::WindowAccess& window) { jobs::run_btnXlsToXlsx_click(window); });

  // 7. Title.
  root->title(std::string(WTITLE) + std::string(VER));

  // 8. Icon, from images/ovk.ico in the program folder.
  root->iconbitmap(platform::path_from_utf8(
      platform::join_path_text(platform::join_path_text(g_CurFolderPath, "images"), "ovk.ico")));

  // 9. Geometry.
  root->geometry(window_geometry(root->winfo_screenwidth(), root->winfo_screenheight()));

  // 10. The version-check timer, not yet running.
  std::function<void()> OnTimerGetSoftVer = options.version_timer_callback;
  VersionCheckHook hook;
  if (!OnTimerGetSoftVer) {
    hook = make_version_check(*root, options.executable, options.arguments);
    OnTimerGetSoftVer = hook.callback;
  }
  timerGetSoftVer = vornkit::create_timer(kVersionTimerPeriod, false, OnTimerGetSoftVer);
  if (hook.attach_timer) hook.attach_timer(timerGetSoftVer.get());

  // 11. The notice label is gray.
  root->lblSerExplain.configure("fg", "gray");

  // 12, 13. Folder labels: the stored folders as they are, or the prompts.
  root->sVarLblSrcFolder.set(g_srcPath.empty() ? kSrcFolderPrompt : g_srcPath);
  root->sVarLblSaveFolder.set(g_savePath.empty() ? kSaveFolderPrompt : g_savePath);

  // 14. The version check begins.
  timerGetSoftVer->Start();

  // 15. Close handler.
  root->protocol("WM_DELETE_WINDOW", [] { root->on_closing(); });

  interp_out->eval({"wm", "deiconify", "."});
  app->interp_ = std::move(interp_out);
  return app;
}

Application::~Application() {
  // The window object is left alive on purpose: a job or the timer may still hold it, and
  // every call they make through it now fails with WindowGone.
  interp_.reset();
}

void Application::run() { root_->mainloop(); }

int run_application(const StartupOptions& options, std::ostream& err) {
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<Application> app;
  try {
    app = Application::start(options, interp);
  } catch (const std::exception& e) {
    std::string reason = e.what();
    if (!platform::is_valid_utf8(reason)) reason = platform::to_utf8(platform::to_u32(reason));
    err << "Tabulor: start-up failed: " << reason << std::endl;
    if (interp && interp->main_window_exists()) {
      try {
        interp->eval({"wm", "withdraw", "."});
        tk::show_error(*interp, kStartupErrorTitle, "软件启动失败:\n" + reason);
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
