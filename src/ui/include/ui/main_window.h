// The application's main window: the layout's widgets plus the event handlers, the close
// handler and the two job buttons. A job button reads the window here, on the Tk thread,
// checks the options and hands its job a plain request; the job then reaches the window
// only through the job seam.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "companion/loader.h"
#include "convert/conversion_job.h"
#include "jobs/job_runner.h"
#include "merge/merge_request.h"
#include "ui/my_frame.h"
#include "ui/texts.h"
#include "ui/tk_job_window.h"

namespace tabulor::ui {

// Start-up steps on the interpreter's main window ".", which the shell runs in its order.
// Hides the window while it is built.
void hide_main_window(tk::Interp& interp);
// The system's handle of the main window (an HWND on Windows, an X window id on X11), as
// Tk names it in hexadecimal; 0 when Tk gives none.
std::uintptr_t native_main_window(tk::Interp& interp);
// A failed start-up in an error box, in the window's Chinese font with a Chinese button
// even when the window itself was never built; nothing when the main window is gone.
// Throws tk::Error when Tk cannot show it.
void show_startup_failure(tk::Interp& interp, const std::string& reason);

class MainWindow : public MyFrame {
 public:
  // The chosen folders are stored in settings_file through the companion library, which
  // must outlive the window.
  MainWindow(tk::Interp& interp, const companion::CompanionLibrary& companion, std::filesystem::path settings_file);
  // Ends the seam (the window's calls then fail at once), asks a running job to stop and
  // waits for it.
  ~MainWindow() override;

  // The jobs the two buttons start, on the runner's thread. Until one is installed its
  // button does nothing.
  using MergeJob = std::function<void(jobs::JobWindow&, const merge::MergeRequest&, std::stop_token)>;
  using ConversionJob = std::function<void(jobs::JobWindow&, const convert::ConversionRequest&, std::stop_token)>;
  void set_merge_job(MergeJob job) { merge_job_ = std::move(job); }
  void set_conversion_job(ConversionJob job) { conversion_job_ = std::move(job); }

  // The window as the jobs and the version check use it.
  TkJobWindow& job_window() { return *job_window_; }
  // True while a job holds the busy flag.
  bool job_running() const { return runner_.busy(); }
  jobs::JobRunner& job_runner() { return runner_; }

  // Start-up steps, on the Tk thread, in the order the shell runs them.
  // The title: the program's name with its version.
  void show_version(std::string_view version);
  // The window icon (see iconbitmap). Throws std::runtime_error with the sentence the
  // start-up failure shows when it cannot be read.
  void set_icon(const std::filesystem::path& ico_file);
  // The version check's notice, drawn grey.
  void dim_update_notice();
  // The stored folders as they are, or the prompts where none is stored.
  void show_stored_folders(const std::string& source, const std::string& save);
  // The window manager's close request goes to on_closing.
  void handle_close_requests();
  // Shows the window, complete.
  void show();

  // The merge options as the window shows them now. On the Tk thread.
  merge::MergeForm merge_form() const;

  // Folder choice and the usage notes.
  void on_lblSrcFolder_click(const tk::Event& event) override;
  void on_lblSaveFolder_click(const tk::Event& event) override;
  void on_lblExplain_click(const tk::Event& event) override;

  // The two job buttons: claim the busy flag, read and check the options, start the job.
  void on_btnMerge_click(const tk::Event& event) override;
  void on_btnXlsToXlsx_click() override;

  // The option handlers keep the dependent inputs usable only when their option is chosen.
  void on_rbtnSelSht_click(const tk::Event& event) override;
  void on_rbtnSelCell_click(const tk::Event& event) override;
  void on_cbtnSheetHeader_click(const tk::Event& event) override;
  void on_cbtnRangesCol_click() override;
  void on_cbtnMergeTransverse_click() override;

  // The window manager's close request: asks first while a job runs. The question waits
  // behind a box that is open; answered OK, it stops the job and ends the program once
  // no box of the job is open or waiting any more (at once when none is).
  void on_closing();

 private:
  // Chooses a folder, stores it under key and shows it in var.
  void choose_folder(std::string_view key, const tk::StringVar& var);
  // Claims the busy flag, builds the job with make_job (which returns an empty job after
  // showing why it refuses) and starts it.
  void start_job(const std::function<jobs::Job()>& make_job);
  // The align-by-header check button: usable only with header rows (header: whether the
  // header option is ticked) and the stacked layout.
  void set_align_state(bool header);

  // A close request is being asked or carried out: a second one adds nothing.
  bool closing_ = false;
  const companion::CompanionLibrary& companion_;
  const std::filesystem::path settings_file_;
  std::unique_ptr<TkJobWindow> job_window_;
  MergeJob merge_job_;
  ConversionJob conversion_job_;
  jobs::JobRunner runner_;  // last: destroyed first, while what its job uses still exists
};

}  // namespace tabulor::ui
