// A thin C++ binding over the Tcl/Tk C API: one interpreter with its Tk main window,
// living on the thread that created it (the Tk thread). Every text crosses as UTF-8;
// words reach Tcl as one object each, never pasted into a script.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;

namespace tabulor::tk {

class Dispatcher;

// A Tcl command failed; what() is the interpreter's error message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The main window is destroyed (or the interpreter is shutting down): nothing can be shown
// or read any more.
class Gone : public std::runtime_error {
 public:
  Gone() : std::runtime_error("the Tk main window is gone") {}
};

// What a bound event handler learns about its event.
struct Event {
  std::string widget;  // path of the widget that received the event (%W)
};

class Interp {
 public:
  // Starts Tcl and Tk on the calling thread, which becomes the Tk thread. `argv0` is the
  // program's path (Tcl uses it to find itself); `app_name` becomes the window class.
  // Throws Error when Tcl or Tk cannot start (no display, for example).
  static std::unique_ptr<Interp> create(const std::string& argv0, const std::string& app_name);

  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;
  // Shuts the dispatcher down, destroys the main window if it still exists and deletes
  // the interpreter. Must run on the Tk thread.
  ~Interp();

  // Runs one command, each word one Tcl object; returns the command's result.
  std::string eval(const std::vector<std::string>& words);
  std::string eval(std::initializer_list<std::string_view> words);
  // Runs a script that is part of the program itself (fixed text, never outside input).
  std::string eval_script(std::string_view script);

  // Global Tcl variables.
  std::string get_var(const std::string& name);
  void set_var(const std::string& name, std::string_view value);
  // Reads a variable as a Tcl boolean (1/0, true/false, yes/no, on/off).
  bool get_bool_var(const std::string& name);
  void set_bool_var(const std::string& name, bool value);

  // A Tcl command that calls back into C++. The callback gets the words after the command
  // name and returns the command's result; an exception becomes a Tcl error.
  using Command = std::function<std::string(const std::vector<std::string>& args)>;
  void create_command(const std::string& name, Command command);
  // A fresh command name of our own, for callbacks (bindings, -command options, protocols).
  std::string add_callback(std::function<void()> callback);

  // Binds `sequence` ("<Button-1>") on a widget or bind tag to a C++ handler.
  void bind(const std::string& tag, const std::string& sequence, std::function<void(const Event&)> handler);
  // Sets the -command option of a widget to a C++ handler.
  void set_command(const std::string& widget, std::function<void()> handler);
  // wm protocol <toplevel> <name> handler.
  void protocol(const std::string& toplevel, const std::string& name, std::function<void()> handler);

  // Runs the Tk event loop until the main window is destroyed.
  void main_loop();
  // Processes pending events without blocking (update); for tests and start-up.
  void update();
  // True while the main window "." exists.
  bool main_window_exists() const;
  // Destroys the main window (ends main_loop). Harmless when it is already gone.
  void destroy_main_window();

  // Runs code on the Tk thread and waits; see dispatcher.h.
  const std::shared_ptr<Dispatcher>& dispatcher() const { return dispatcher_; }

  Tcl_Interp* raw() const { return interp_; }

  struct CommandSlot;  // one C++ command (internal)

 private:
  Interp(Tcl_Interp* interp, std::shared_ptr<Dispatcher> dispatcher);
  std::string result_text() const;
  [[noreturn]] void throw_error(std::string_view what) const;

  Tcl_Interp* interp_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::vector<std::unique_ptr<CommandSlot>> commands_;
  unsigned next_callback_ = 0;
};

// Releases what Tcl holds for the process; called once at the very end, after every
// interpreter is gone.
void finalize();

}  // namespace tabulor::tk
