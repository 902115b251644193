// The window's message boxes, one at a time. Tk has one message box per parent and one
// variable for its answer, so a box opened while another is showing would destroy the
// first and hand both callers the second answer. Every box of the program goes through
// this queue instead: a box posted while another is open waits until that one is closed,
// and each caller gets the answer to its own box.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job_window.h"
#include "tk/interp.h"

namespace tabulor::ui {

class BoxQueue {
 public:
  // Called with the answer once the box is closed (true for OK and Yes, and for the boxes
  // that only have OK). A box that is dropped because the window went away is never
  // answered: its callback is destroyed uncalled.
  using Answered = std::function<void(bool answer)>;

  explicit BoxQueue(tk::Interp& interp) : interp_(interp) {}
  BoxQueue(const BoxQueue&) = delete;
  BoxQueue& operator=(const BoxQueue&) = delete;

  // On the Tk thread. When no box is open the box is shown at once, and post returns
  // after it is closed; otherwise it is queued behind the others and post returns now.
  void post(jobs::MessageBox kind, std::string title, std::string message, Answered answered = {});
  // A dialog of the window's own (the must-read note), shown in turn like the boxes:
  // show opens it and returns its answer once it is closed.
  void post_dialog(std::function<bool()> show, Answered answered = {});

  // Runs another modal dialog (the folder chooser) as one of the boxes: the boxes posted
  // meanwhile wait until it is closed.
  template <class F>
  auto run_modal(F&& dialog) {
    struct Open {
      BoxQueue& queue;
      bool was;
      ~Open() {
        queue.showing_ = was;
        if (!was) queue.pump();
      }
    } open{*this, showing_};
    showing_ = true;
    return dialog();
  }

  // True while a box is open or waiting.
  bool busy() const { return showing_ || !waiting_.empty(); }
  // The boxes waiting behind the open one.
  std::size_t waiting() const { return waiting_.size(); }

  // Runs action once no box is open or waiting: now if that is already so.
  void when_idle(std::function<void()> action);

  // The window is gone: the waiting boxes are dropped unanswered, and later posts too.
  void close();

 private:
  struct Box {
    std::function<bool()> show;  // opens the box and returns its answer once it is closed
    Answered answered;
  };
  // Shows the waiting boxes in turn until none is left; does nothing while one is open
  // (the loop that opened it goes on when it is closed).
  void pump();
  bool show(jobs::MessageBox kind, const std::string& title, const std::string& message);

  tk::Interp& interp_;
  std::deque<Box> waiting_;
  std::vector<std::function<void()>> on_idle_;
  bool showing_ = false;
  bool closed_ = false;
};

}  // namespace tabulor::ui
