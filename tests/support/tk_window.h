// Helpers of the tests that drive the real window: the standard dialogs replaced by
// scripted doubles inside the interpreter, pumping the event loop while other threads
// wait for it, and clicks as the X server delivers them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tk/interp.h"

namespace tabulor::testing {

// A folder text as the window shows a folder chosen as text: on Windows with '\\' for '/'.
inline std::string shown_folder(std::string text) {
#ifdef _WIN32
  for (char& c : text)
    if (c == '/') c = '\\';
#endif
  return text;
}

// The line break the program writes into a new settings file.
#ifdef _WIN32
inline constexpr const char* kLineBreak = "\r\n";
#else
inline constexpr const char* kLineBreak = "\n";
#endif

// One call of a replaced dialog: its command name and arguments.
struct DialogCall {
  std::string command;
  std::vector<std::string> args;

  // The value after an option ("-title" -> "Message:"), or "" when absent.
  std::string option(const std::string& name) const {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == name) return args[i + 1];
    }
    return {};
  }
};

// tk_messageBox, tk_chooseDirectory and the window's note dialog (::tabulor::note_box,
// recorded as "note_box") as Tcl procs that record each call and return the next scripted
// answer (or the default: "ok" for the boxes, "" for the chooser).
class DialogDoubles {
 public:
  explicit DialogDoubles(tk::Interp& interp) {
    interp.create_command("::test_dialog", [this](const std::vector<std::string>& words) {
      DialogCall call;
      call.command = words.at(0);
      call.args.assign(words.begin() + 1, words.end());
      calls.push_back(call);
      if (on_call) on_call(call);
      if (!answers.empty()) {
        std::string a = answers.front();
        answers.pop_front();
        return a;
      }
      return std::string(call.command == "tk_chooseDirectory" ? "" : "ok");
    });
    interp.eval_script(
        "proc tk_messageBox {args} { ::test_dialog tk_messageBox {*}$args }\n"
        "proc tk_chooseDirectory {args} { ::test_dialog tk_chooseDirectory {*}$args }\n"
        "namespace eval ::tabulor {}\n"
        "proc ::tabulor::note_box {args} { ::test_dialog note_box {*}$args }\n");
  }

  std::vector<DialogCall> calls;
  std::deque<std::string> answers;
  std::function<void(const DialogCall&)> on_call;
};

// Runs the Tk event loop until pred holds; false after the time-out.
inline bool pump_until(tk::Interp& interp, const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    interp.eval_script("after 5 {set ::tabulor_test_tick 1}; vwait ::tabulor_test_tick");
  }
  return true;
}

// The path of the window's widget whose last name is name (".f.actions.btnMerge" for
// "btnMerge"), found through Tk as a user's script would; "" when there is none.
inline std::string widget_path(tk::Interp& interp, const std::string& name) {
  return interp.eval({"apply",
                      "{name} {set todo [list .]; while {[llength $todo]} {"
                      " set w [lindex $todo 0]; set todo [lrange $todo 1 end];"
                      " if {[lindex [split $w .] end] eq $name} { return $w };"
                      " lappend todo {*}[winfo children $w] }; return {}}",
                      name});
}

// A mouse click as the X server delivers it: enter, press and release inside the widget.
inline void click(tk::Interp& interp, const std::string& widget) {
  for (const char* event : {"<Enter>", "<ButtonPress-1>", "<ButtonRelease-1>"}) {
    interp.eval({"event", "generate", widget, event, "-x", "4", "-y", "4"});
  }
  interp.update();
}

// The real Tk message box (the library's own dialog, on every platform) in place of
// whatever answers tk_messageBox: for tests that answer boxes as a user would.
inline void use_real_message_boxes(tk::Interp& interp) {
  interp.eval_script("proc ::tk_messageBox {args} { return [::tk::MessageBox {*}$args] }");
}

// The window's real note dialog in place of the double that DialogDoubles put there (the
// window defines its own when it next shows the note).
inline void use_real_note_box(tk::Interp& interp) { interp.eval_script("rename ::tabulor::note_box {}"); }

// The open note dialog: its text, or "" when none is shown.
inline std::string open_note(tk::Interp& interp) {
  if (interp.eval_script("winfo exists .tabulorNote") != "1") return {};
  if (interp.eval_script("winfo ismapped .tabulorNote") != "1") return {};
  return interp.eval_script(".tabulorNote.text cget -text");
}

// The open message box: its text, or "" when none is shown.
inline std::string open_message_box(tk::Interp& interp) {
  if (interp.eval_script("winfo exists .__tk__messagebox") != "1") return {};
  if (interp.eval_script("winfo ismapped .__tk__messagebox") != "1") return {};
  return interp.eval_script(".__tk__messagebox.msg cget -text");
}

// The label of a button of the open message box ("yes", "no", "ok", "cancel").
inline std::string message_box_button(tk::Interp& interp, const std::string& button) {
  return interp.eval({".__tk__messagebox." + button, "cget", "-text"});
}

// The user in front of the window, as a list of steps. The steps run from the event loop,
// so also inside the wait of a modal dialog, where the test's own code is held up: each
// step acts once its condition holds, in order. A step may open a dialog itself; the next
// one runs from inside that dialog's wait.
class ScriptedUser {
 public:
  explicit ScriptedUser(tk::Interp& interp) : interp_(interp), state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    const std::string command = "::test_user_tick" + std::to_string(++counter());
    tick_ = "after 5 " + command;
    interp.create_command(command, [weak, this](const std::vector<std::string>&) {
      auto state = weak.lock();
      if (!state) return std::string();
      interp_.eval_script(tick_);  // first, so that the next step can run inside this one's dialog
      if (state->steps.empty()) return std::string();
      const auto now = std::chrono::steady_clock::now();
      if (!state->since) state->since = now;
      if (state->steps.front().ready()) {
        Step step = std::move(state->steps.front());
        state->steps.pop_front();
        state->since.reset();
        step.act();
      } else if (now - *state->since > kStepTimeLimit) {
        // The awaited box never came: the user gives up, and closes the box that is open
        // so that the waits under it end and the test can report.
        ADD_FAILURE() << "the user waited in vain for: " << state->steps.front().what;
        state->steps.clear();
        interp_.eval_script("destroy .__tk__messagebox .tabulorNote");
      }
      return std::string();
    });
    interp.eval_script(tick_);
  }
  ~ScriptedUser() {
    state_.reset();
    try {
      interp_.eval({"after", "cancel", tick_.substr(std::string("after 5 ").size())});
    } catch (...) {
    }
  }
  ScriptedUser(const ScriptedUser&) = delete;
  ScriptedUser& operator=(const ScriptedUser&) = delete;

  // Adds a step: act once ready() holds.
  void then(std::string what, std::function<bool()> ready, std::function<void()> act) {
    state_->steps.push_back(Step{std::move(what), std::move(ready), std::move(act)});
  }
  // Adds a step that answers the open message box with button once its text holds part.
  void answer(const std::string& part, const std::string& button) {
    then(
        "answer " + button + " to " + part,
        [this, part] { return open_message_box(interp_).find(part) != std::string::npos; },
        [this, button] { click(interp_, ".__tk__messagebox." + button); });
  }
  bool done() const { return state_->steps.empty(); }
  // The step the user waits to take, for failure messages.
  std::string waiting_for() const { return done() ? "nothing" : state_->steps.front().what; }

 private:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  struct State {
    std::deque<Step> steps;
    std::optional<std::chrono::steady_clock::time_point> since;  // the first step waited since
  };
  static constexpr std::chrono::seconds kStepTimeLimit{15};
  static int& counter() {
    static int n = 0;
    return n;
  }

  tk::Interp& interp_;
  std::shared_ptr<State> state_;
  std::string tick_;
};

}  // namespace tabulor::testing
