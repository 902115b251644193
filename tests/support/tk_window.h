// Helpers of the tests that drive the real window: the standard dialogs replaced by
// scripted doubles inside the interpreter, pumping the event loop while other threads
// wait for it, and clicks as the X server delivers them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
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

// tk_messageBox and tk_chooseDirectory as Tcl procs that record each call and return the
// next scripted answer (or the default: "ok" for message boxes, "" for the chooser).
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
      return std::string(call.command == "tk_messageBox" ? "ok" : "");
    });
    interp.eval_script(
        "proc tk_messageBox {args} { ::test_dialog tk_messageBox {*}$args }\n"
        "proc tk_chooseDirectory {args} { ::test_dialog tk_chooseDirectory {*}$args }\n");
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

// A mouse click as the X server delivers it: enter, press and release inside the widget.
inline void click(tk::Interp& interp, const std::string& widget) {
  for (const char* event : {"<Enter>", "<ButtonPress-1>", "<ButtonRelease-1>"}) {
    interp.eval({"event", "generate", widget, event, "-x", "4", "-y", "4"});
  }
  interp.update();
}

}  // namespace tabulor::testing
