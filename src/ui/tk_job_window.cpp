#include "ui/tk_job_window.h"

#include <stdexcept>
#include <string>

#include "tk/dialogs.h"

namespace tabulor::ui {

TkJobWindow::TkJobWindow(MyFrame& frame) : frame_(frame), dispatcher_(frame.interp().dispatcher()) {}

template <class F>
auto TkJobWindow::on_tk_thread(F&& fn) {
  try {
    return dispatcher_->call(std::forward<F>(fn));
  } catch (const tk::Gone&) {
    throw jobs::WindowGone();
  } catch (const tk::Error&) {
    // A Tk command fails when its window is already being torn down.
    if (dispatcher_->is_shut_down() || !frame_.interp().main_window_exists()) throw jobs::WindowGone();
    throw;
  }
}

void TkJobWindow::set_status(std::string_view text) {
  on_tk_thread([&] { frame_.sVarLblShowFilePath.set(text); });
}

void TkJobWindow::set_progress(std::size_t done, std::size_t total) {
  on_tk_thread([&] { frame_.set_progress(done, total); });
}

bool TkJobWindow::show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) {
  return on_tk_thread([&]() -> bool {
    tk::Interp& interp = frame_.interp();
    switch (kind) {
      case jobs::MessageBox::Info:
        tk::show_info(interp, title, message);
        return true;
      case jobs::MessageBox::Error:
        tk::show_error(interp, title, message);
        return true;
      case jobs::MessageBox::OkCancel:
        return tk::ask_ok_cancel(interp, title, message);
      case jobs::MessageBox::YesNo:
        return tk::ask_yes_no(interp, title, message);
    }
    throw std::invalid_argument("unknown message box kind");
  });
}

void TkJobWindow::show_update_notice(std::string_view text) {
  on_tk_thread([&] {
    frame_.lblSerExplain.configure("text", text);
    frame_.lblSerExplain.configure("fg", "red");
  });
}

void TkJobWindow::destroy_window() {
  on_tk_thread([&] { frame_.destroy(); });
}

}  // namespace tabulor::ui
