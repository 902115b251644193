// Handles on Tk variables and widgets of one interpreter. They hold names only; every
// call must be made on the Tk thread (workers go through the Dispatcher).
#pragma once

#include <string>
#include <string_view>

#include "tk/interp.h"

namespace tabulor::tk {

// A global Tcl variable holding text.
class StringVar {
 public:
  StringVar(Interp& interp, std::string name, std::string_view initial = {});
  std::string get() const;
  void set(std::string_view value) const;
  const std::string& name() const { return name_; }

 private:
  Interp* interp_;
  std::string name_;
};

// A global Tcl variable holding a boolean (the variable of a check button: 1/0).
class BoolVar {
 public:
  BoolVar(Interp& interp, std::string name, bool initial = false);
  bool get() const;
  void set(bool value) const;
  const std::string& name() const { return name_; }

 private:
  Interp* interp_;
  std::string name_;
};

class Widget {
 public:
  Widget() = default;
  Widget(Interp& interp, std::string path) : interp_(&interp), path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // One configuration option. Names may be given with or without the dash; "fg" and "bg"
  // mean the foreground and background colours, also on themed widgets.
  void configure(std::string_view option, std::string_view value) const;
  std::string cget(std::string_view option) const;
  // The text of an entry or spin box.
  std::string text() const;
  // Replaces the text of an entry or spin box (also while it is disabled).
  void set_text(std::string_view text) const;
  // Runs the widget's command as a click would (buttons, check and radio buttons).
  std::string invoke() const;
  // True when the widget is disabled: the "state" option of classic widgets, the state
  // flag of themed ones.
  bool disabled() const;

 private:
  Interp* interp_ = nullptr;
  std::string path_;
};

// The option name as Tk expects it ("-text"), with the colour aliases resolved.
std::string option_name(std::string_view option);

}  // namespace tabulor::tk
