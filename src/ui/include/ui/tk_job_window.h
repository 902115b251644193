// The job seam served by the real window: each call is carried out on the Tk thread while
// the calling thread waits (inline when called on the Tk thread), and once the main window
// is destroyed every call throws jobs::WindowGone at once. Message boxes, from any thread,
// go through one queue and are shown one after another.
#pragma once

#include <memory>

#include "jobs/job_window.h"
#include "tk/dispatcher.h"
#include "ui/box_queue.h"
#include "ui/my_frame.h"

namespace tabulor::ui {

class TkJobWindow final : public jobs::JobWindow {
 public:
  // frame must live as long as this object; calls reach it only while the window exists.
  explicit TkJobWindow(MyFrame& frame);
  // Unhooks the queue from the main window, which may outlive this object.
  ~TkJobWindow() override;

  void set_status(std::string_view text) override;
  void set_status_note(std::string_view note) override;
  void set_progress(std::size_t done, std::size_t total) override;
  bool show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) override;
  using jobs::JobWindow::show_message;
  void show_update_notice(std::string_view text) override;

  // Destroys the main window on the Tk thread (ends the event loop and the program).
  void destroy_window();

  // The queue every box of the window goes through. On the Tk thread only.
  BoxQueue& boxes() { return boxes_; }

 private:
  template <class F>
  auto on_tk_thread(F&& fn);

  MyFrame& frame_;
  std::shared_ptr<tk::Dispatcher> dispatcher_;
  BoxQueue boxes_;
};

}  // namespace tabulor::ui
