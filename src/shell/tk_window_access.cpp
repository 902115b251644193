/*
 * Lets job threads read and change the window by name. Each override wraps its work in a lambda
 * for on_tk_thread, which has the dispatcher run it and turns failures caused by a vanished window
 * into jobs::WindowGone. A name the frame does not know raises std::invalid_argument instead, so
 * the two cases stay distinct.
 */
#include "shell/tk_window_access.h"

#include <stdexcept>
#include <string>

#include "tk/dialogs.h"

namespace tabulor::shell {

namespace {

// Being noreturn, it lets a lambda with a declared return type end here without a return
// statement.
[[noreturn]] void unknown(std::string_view what, std::string_view name) {
  throw std::invalid_argument("the main window has no " + std::string(what) + " " + std::string(name));
}

}  // namespace

TkWindowAccess::TkWindowAccess(ui::MyFrame& frame) : frame_(frame), dispatcher_(frame.interp().dispatcher()) {}

// In the second handler the shut-down test comes first, so after shut-down the frame is not asked
// at all. A Tk error with the window still present passes on unchanged. The return type is
// deduced, so this definition must stay above its callers.
template <class F>
auto TkWindowAccess::on_tk_thread(F&& fn) {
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

// Text variables are searched first; a true boolean reads as "1", a false one as "0".
std::string TkWindowAccess::get_var(std::string_view name) {
  return on_tk_thread([&]() -> std::string {
    if (const tk::StringVar* v = frame_.find_string_var(name)) return v->get();
    if (const tk::BoolVar* b = frame_.find_bool_var(name)) return b->get() ? "1" : "0";
    unknown("variable", name);
  });
}

bool TkWindowAccess::get_bool_var(std::string_view name) {
  return on_tk_thread([&]() -> bool {
    if (const tk::BoolVar* b = frame_.find_bool_var(name)) return b->get();
    unknown("boolean variable", name);
  });
}

void TkWindowAccess::set_var(std::string_view name, std::string_view value) {
  on_tk_thread([&] {
    if (const tk::StringVar* v = frame_.find_string_var(name)) return v->set(value);
    unknown("text variable", name);
  });
}

std::string TkWindowAccess::widget_text(std::string_view widget) {
  return on_tk_thread([&]() -> std::string {
    if (const tk::Widget* w = frame_.find_widget(widget)) return w->text();
    unknown("widget", widget);
  });
}

void TkWindowAccess::set_widget_option(std::string_view widget, std::string_view option, std::string_view value) {
  on_tk_thread([&] {
    if (const tk::Widget* w = frame_.find_widget(widget)) return w->configure(option, value);
    unknown("widget", widget);
  });
}

bool TkWindowAccess::show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) {
  return on_tk_thread([&]() -> bool {
    tk::Interp& interp = frame_.interp();
    // Only the two questions return the user's choice; Info and Error give true once the box call
    // returns.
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

// The caller waits for each update, so very frequent calls slow a job to the pace of the Tk
// thread.
void TkWindowAccess::set_progress(std::size_t done, std::size_t total) {
  on_tk_thread([&] { frame_.set_progress(done, total); });
}

void TkWindowAccess::destroy_window() {
  on_tk_thread([&] { frame_.destroy(); });
}

}  // namespace tabulor::shell
