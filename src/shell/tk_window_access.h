// The window-access seam served by the real window: each call is carried out on the Tk
// thread while the calling thread waits (inline when called on the Tk thread), and once
// the main window is destroyed every call throws jobs::WindowGone at once.
#pragma once

#include <memory>

#include "jobs/window_access.h"
#include "tk/dispatcher.h"
#include "ui/my_frame.h"

namespace tabulor::shell {

class TkWindowAccess final : public jobs::WindowAccess {
 public:
  // frame must live as long as this object; calls reach it only while the window exists.
  explicit TkWindowAccess(ui::MyFrame& frame);

  std::string get_var(std::string_view name) override;
  bool get_bool_var(std::string_view name) override;
  void set_var(std::string_view name, std::string_view value) override;
  std::string widget_text(std::string_view widget) override;
  void set_widget_option(std::string_view widget, std::string_view option, std::string_view value) override;
  bool show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) override;
  void set_progress(std::size_t done, std::size_t total) override;

  // Destroys the main window on the Tk thread (ends the event loop and the program).
  void destroy_window();

 private:
  template <class F>
  auto on_tk_thread(F&& fn);

  ui::MyFrame& frame_;
  std::shared_ptr<tk::Dispatcher> dispatcher_;
};

}  // namespace tabulor::shell
