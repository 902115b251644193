#include "ui/box_queue.h"

#include <stdexcept>
#include <utility>

#include "tk/dialogs.h"

namespace tabulor::ui {

void BoxQueue::post(jobs::MessageBox kind, std::string title, std::string message, Answered answered) {
  const bool question = kind == jobs::MessageBox::OkCancel || kind == jobs::MessageBox::YesNo;
  enqueue(
      Box{[this, kind, title = std::move(title), message = std::move(message)] { return show(kind, title, message); },
          std::move(answered), question});
}

void BoxQueue::post_dialog(std::function<bool()> show, Answered answered) {
  enqueue(Box{std::move(show), std::move(answered)});
}

void BoxQueue::enqueue(Box box) {
  if (closed_) return;
  waiting_.push_back(std::move(box));
  pump();
}

void BoxQueue::answer_waiting_questions(bool answer) {
  // Taken out first: an answer's callback may post again.
  std::vector<Answered> questions;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->question) {
      questions.push_back(std::move(it->answered));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  for (Answered& answered : questions)
    if (answered) answered(answer);
}

void BoxQueue::when_idle(std::function<void()> action) {
  if (!busy()) {
    action();
    return;
  }
  on_idle_.push_back(std::move(action));
}

void BoxQueue::close() {
  closed_ = true;
  // Destroying the callbacks frees whoever waits on them (a worker's promise breaks).
  waiting_.clear();
  on_idle_.clear();
}

bool BoxQueue::show(jobs::MessageBox kind, const std::string& title, const std::string& message) {
  switch (kind) {
    case jobs::MessageBox::Info: tk::show_info(interp_, title, message); return true;
    case jobs::MessageBox::Error: tk::show_error(interp_, title, message); return true;
    case jobs::MessageBox::OkCancel: return tk::ask_ok_cancel(interp_, title, message);
    case jobs::MessageBox::YesNo: return tk::ask_yes_no(interp_, title, message);
  }
  throw std::invalid_argument("unknown message box kind");
}

void BoxQueue::pump() {
  if (showing_) return;
  while (!closed_ && !waiting_.empty()) {
    Box box = std::move(waiting_.front());
    waiting_.pop_front();
    showing_ = true;
    bool answer = false;
    bool answered = true;
    try {
      answer = box.show();
    } catch (const tk::Error&) {
      // The box could not be shown, or the window was destroyed under it.
      answered = false;
    }
    showing_ = false;
    // A box closed because the window went away has no answer from the user.
    if (!interp_.main_window_exists()) close();
    if (answered && !closed_ && box.answered) box.answered(answer);
  }
  if (closed_ || busy()) return;
  std::vector<std::function<void()>> actions = std::move(on_idle_);
  on_idle_.clear();
  for (auto& action : actions) action();
}

}  // namespace tabulor::ui
