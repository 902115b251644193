#include "ui/main_window.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <variant>

#include "platform/files.h"
#include "platform/paths.h"
#include "tk/dialogs.h"
#include "ui/note_dialog.h"

namespace tabulor::ui {

void hide_main_window(tk::Interp& interp) { interp.eval({"wm", "withdraw", "."}); }

std::uintptr_t native_main_window(tk::Interp& interp) {
  try {
    return static_cast<std::uintptr_t>(std::stoull(interp.eval({"winfo", "id", "."}), nullptr, 16));
  } catch (const std::exception&) {
    return 0;
  }
}

void show_startup_failure(tk::Interp& interp, const std::string& reason) {
  if (!interp.main_window_exists()) return;
  hide_main_window(interp);
  use_chinese_text(interp);
  tk::show_error(interp, std::string(kStartupErrorTitle), std::string(kStartupErrorLead) + reason);
}

MainWindow::MainWindow(tk::Interp& interp, const companion::CompanionLibrary& companion,
                       std::filesystem::path settings_file)
    : MyFrame(interp),
      companion_(companion),
      settings_file_(std::move(settings_file)),
      job_window_(std::make_unique<TkJobWindow>(*this)),
      runner_(*job_window_) {}

MainWindow::~MainWindow() {
  // A job waiting for the Tk thread or for a box is released at once, so the runner can
  // join it here.
  interp().dispatcher()->shut_down();
  job_window_->boxes().close();
  runner_.stop_and_join();
}

void MainWindow::show_version(std::string_view version) { title(std::string(kTitlePrefix) + std::string(version)); }

void MainWindow::set_icon(const std::filesystem::path& ico_file) {
  try {
    iconbitmap(ico_file);
  } catch (const tk::Error&) {
    throw std::runtime_error(std::string(kIconUnreadableLead) + platform::path_to_utf8(ico_file) +
                             std::string(kIconUnreadableTail));
  }
}

void MainWindow::dim_update_notice() { lblSerExplain.configure("fg", "gray"); }

void MainWindow::show_stored_folders(const std::string& source, const std::string& save) {
  sVarLblSrcFolder.set(source.empty() ? kSrcFolderPrompt : source);
  sVarLblSaveFolder.set(save.empty() ? kSaveFolderPrompt : save);
}

void MainWindow::handle_close_requests() {
  protocol("WM_DELETE_WINDOW", [this] { on_closing(); });
}

void MainWindow::show() { interp().eval({"wm", "deiconify", "."}); }

merge::MergeForm MainWindow::merge_form() const {
  merge::MergeForm form;
  form.source_folder = sVarLblSrcFolder.get();
  form.save_folder = sVarLblSaveFolder.get();
  const std::string sheets = sVarSelSht.get();
  form.sheets = sheets == kNthSheet     ? merge::SheetChoice::Nth
                : sheets == kNamedSheet ? merge::SheetChoice::ByName
                                        : merge::SheetChoice::All;
  form.sheet_number_text = sboxShtNum.text();
  form.sheet_name = entryShtName.text();
  // Only the used-cells choice takes the used range; any other value takes the ranges.
  form.cells = sVarCellSel.get() == kAllUsedCells ? merge::CellChoice::UsedRange : merge::CellChoice::Ranges;
  form.range_text = entryCellRange.text();
  form.add_file_name_column = bVarAddFileNameCol.get();
  form.add_sheet_name_column = bVarAddSheetNameCol.get();
  form.has_header = bVarSheetHeader.get();
  form.header_rows_text = sVarSheetHeaderNum.get();
  form.one_row_per_sheet = bVarRangesCol.get();
  form.side_by_side = bVarMergeTransverse.get();
  form.align_by_header = bVarAlignByHeader.get();
  form.all_kinds = bVarAllKinds.get();
  form.add_row_number_column = bVarAddRowNumber.get();
  form.file_name_with_folder = bVarFileNameWithFolder.get();
  form.report = bVarReport.get();
  return form;
}

void MainWindow::choose_folder(std::string_view key, const tk::StringVar& var) {
  // The chooser opens on the folder the box shows, when it is one.
  std::string start_folder;
  std::error_code ec;
  if (const std::string shown = var.get();
      !shown.empty() && platform::is_directory(platform::path_from_utf8(shown), ec)) {
    start_folder = shown;
  }
  const std::string chosen =
      job_window_->boxes().run_modal([&] { return tk::choose_directory(interp(), start_folder); });
  const std::string rs = platform::normalize_folder_text(chosen);
  if (rs == ".") return;  // cancelled
  // A folder that GBK cannot encode cannot be stored: label and file stay as they were.
  // A failed write is not reported; the choice then holds for this run only.
  if (companion_.ini_set_value(settings_file_, key, rs) == companion::IniSetResult::NotEncodable) return;
  var.set(rs);
}

void MainWindow::on_lblSrcFolder_click(const tk::Event&) { choose_folder("srcpath", sVarLblSrcFolder); }

void MainWindow::on_lblSaveFolder_click(const tk::Event&) { choose_folder("savepath", sVarLblSaveFolder); }

void MainWindow::on_lblExplain_click(const tk::Event&) {
  // In the program's own dialog, not a message box: on Windows that is the system's, which
  // breaks the note's lines again at its own width.
  job_window_->boxes().post_dialog([this] {
    show_note(interp(), kMustReadTitle, kMustReadNote);
    return true;
  });
}

void MainWindow::start_job(const std::function<jobs::Job()>& make_job) {
  std::optional<jobs::JobRunner::Claim> claim = runner_.claim();
  if (!claim) return;  // the busy message has been shown
  jobs::Job job;
  try {
    job = make_job();
  } catch (const std::exception& error) {
    job_window_->boxes().post(jobs::MessageBox::Error, jobs::kErrorTitle, error.what());
    return;
  }
  if (job) runner_.start(std::move(*claim), std::move(job));
}

void MainWindow::on_btnMerge_click(const tk::Event&) {
  if (!merge_job_) return;  // this job is not part of the program yet
  start_job([this]() -> jobs::Job {
    auto checked = merge::read_merge_request(merge_form());
    if (const auto* refusal = std::get_if<jobs::Message>(&checked)) {
      job_window_->show_message(*refusal);
      return {};
    }
    return [this, request = std::get<merge::MergeRequest>(std::move(checked))](std::stop_token stop) {
      merge_job_(*job_window_, request, std::move(stop));
    };
  });
}

void MainWindow::on_btnXlsToXlsx_click() {
  if (!conversion_job_) return;
  start_job([this]() -> jobs::Job {
    auto checked = convert::read_conversion_request(sVarLblSrcFolder.get(), sVarLblSaveFolder.get());
    if (const auto* refusal = std::get_if<jobs::Message>(&checked)) {
      job_window_->show_message(*refusal);
      return {};
    }
    return [this, request = std::get<convert::ConversionRequest>(std::move(checked))](std::stop_token stop) {
      conversion_job_(*job_window_, request, std::move(stop));
    };
  });
}

void MainWindow::on_rbtnSelSht_click(const tk::Event& event) {
  const std::string text = interp().eval({event.widget, "cget", "-text"});
  if (text == kAllSheets) {
    sboxShtNum.configure("state", DISABLED);
    entryShtName.configure("state", DISABLED);
  } else if (text == kNthSheet) {
    sboxShtNum.configure("state", NORMAL);
    entryShtName.configure("state", DISABLED);
  } else if (text == kNamedSheet) {
    sboxShtNum.configure("state", DISABLED);
    entryShtName.configure("state", NORMAL);
  }
}

void MainWindow::on_rbtnSelCell_click(const tk::Event& event) {
  const std::string text = interp().eval({event.widget, "cget", "-text"});
  if (text == kAllUsedCells) {
    entryCellRange.configure("state", DISABLED);
  } else if (text == kCellRanges) {
    entryCellRange.configure("state", NORMAL);
  }
}

void MainWindow::on_cbtnSheetHeader_click(const tk::Event&) {
  // Runs after the toggle: the count, and lining columns up by name, are usable while the
  // header option is ticked.
  const bool header = bVarSheetHeader.get();
  sboxSheetHeader.configure("state", header ? NORMAL : DISABLED);
  set_align_state(header);
}

void MainWindow::on_cbtnRangesCol_click() {
  cbtnMergeTransverse.configure("state", bVarRangesCol.get() ? DISABLED : NORMAL);
  set_align_state(bVarSheetHeader.get());
}

void MainWindow::on_cbtnMergeTransverse_click() {
  cbtnRangesCol.configure("state", bVarMergeTransverse.get() ? DISABLED : NORMAL);
  set_align_state(bVarSheetHeader.get());
}

void MainWindow::set_align_state(bool header) {
  // Lining columns up by name needs header rows to read names from, and rows stacked.
  const bool stacked = !bVarRangesCol.get() && !bVarMergeTransverse.get();
  cbtnAlignByHeader.configure("state", header && stacked ? NORMAL : DISABLED);
}

void MainWindow::on_closing() {
  if (closing_) return;
  if (!runner_.busy()) {
    destroy();
    return;
  }
  closing_ = true;
  BoxQueue& boxes = job_window_->boxes();
  boxes.post(jobs::MessageBox::OkCancel, std::string(kCloseTitle), std::string(kCloseQuestion),
             [this, &boxes](bool ok) {
               if (!ok) {
                 closing_ = false;
                 return;
               }
               // With no box of the job left the window goes at once (its end stops the job).
               // Otherwise the job is told to stop at its next file; a question it has waiting
               // no longer matters and is answered No unshown, a message it has open or waiting
               // is shown first, and the program ends once that box is closed.
               if (boxes.busy()) {
                 runner_.request_stop();
                 boxes.answer_waiting_questions(false);
               }
               boxes.when_idle([this] { destroy(); });
             });
}

}  // namespace tabulor::ui
