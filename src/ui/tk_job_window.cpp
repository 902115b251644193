#include "ui/tk_job_window.h"

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace tabulor::ui {

TkJobWindow::TkJobWindow(MyFrame& frame)
    : frame_(frame), dispatcher_(frame.interp().dispatcher()), boxes_(frame.interp()) {
  // When the main window is destroyed, by whatever means, the boxes still waiting are
  // dropped, which frees the threads that wait for their answers.
  tk::Interp& interp = frame.interp();
  const std::string on_destroy = interp.add_callback([this] { boxes_.close(); });
  interp.eval_script("bindtags . [linsert [bindtags .] 0 TabulorBoxQueue]");
  interp.eval({"bind", "TabulorBoxQueue", "<Destroy>", on_destroy});
}

TkJobWindow::~TkJobWindow() {
  boxes_.close();
  try {
    tk::Interp& interp = frame_.interp();
    interp.eval({"bind", "TabulorBoxQueue", "<Destroy>", ""});
  } catch (const tk::Error&) {
    // The interpreter is being torn down: the binding goes with it.
  }
}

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

void TkJobWindow::set_status_note(std::string_view note, std::string_view aside) {
  on_tk_thread([&] { frame_.set_status_note(note, aside); });
}

void TkJobWindow::set_progress(std::size_t done, std::size_t total) {
  on_tk_thread([&] { frame_.set_progress(done, total); });
}

bool TkJobWindow::show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) {
  if (dispatcher_->on_tk_thread()) {
    if (dispatcher_->is_shut_down() || !frame_.interp().main_window_exists()) throw jobs::WindowGone();
    // With no box open it is shown now and answered before post returns. Behind an open
    // box a notice simply waits its turn; a question cannot be waited for here, under the
    // open box's own wait, so it gets the cautious answer. (The handlers on the Tk thread
    // ask their questions through the queue with a callback instead.)
    const bool question = kind == jobs::MessageBox::OkCancel || kind == jobs::MessageBox::YesNo;
    if (boxes_.busy()) {
      if (question) return false;
      boxes_.post(kind, std::string(title), std::string(message));
      return true;
    }
    bool answer = !question;
    boxes_.post(kind, std::string(title), std::string(message), [&answer](bool a) { answer = a; });
    return answer;
  }
  // Posted without waiting for the Tk thread: this thread waits for its own answer only, so
  // it goes on as soon as its box is closed, even while the Tk thread shows the boxes that
  // waited behind it. The queued call and then the box's callback are the only owners of
  // the promise: a call or a box dropped unanswered (the window went away) breaks it, and
  // this thread is freed.
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = promise->get_future();
  try {
    dispatcher_->post([this, kind, title = std::string(title), message = std::string(message),
                       promise = std::move(promise)]() mutable {
      boxes_.post(kind, std::move(title), std::move(message), [p = std::move(promise)](bool a) { p->set_value(a); });
    });
  } catch (const tk::Gone&) {
    throw jobs::WindowGone();
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    throw jobs::WindowGone();
  }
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
