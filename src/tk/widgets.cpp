/*
 * Reads and changes Tcl variables and Tk widgets by asking the interpreter at each call, caching
 * no value here. Variables go by name and widgets by path, so the interpreter must outlive these
 * objects. Option names are normalized before configure and cget, and replacing a widget's text
 * first checks its disabled state.
 */
#include "tk/widgets.h"

namespace tabulor::tk {

StringVar::StringVar(Interp& interp, std::string name, std::string_view initial)
    : interp_(&interp), name_(std::move(name)) {
  // Overwrites a value the Tcl variable already had.
  interp_->set_var(name_, initial);
}

std::string StringVar::get() const { return interp_->get_var(name_); }
void StringVar::set(std::string_view value) const { interp_->set_var(name_, value); }

BoolVar::BoolVar(Interp& interp, std::string name, bool initial) : interp_(&interp), name_(std::move(name)) {
  interp_->set_bool_var(name_, initial);
}

bool BoolVar::get() const { return interp_->get_bool_var(name_); }
void BoolVar::set(bool value) const { interp_->set_bool_var(name_, value); }

// Accepts names with or without the dash: "state" gives "-state" and "-fg" gives "-foreground".
// The short colour names are spelled out because ttk widgets don't know them.
std::string option_name(std::string_view option) {
  if (!option.empty() && option.front() == '-') option.remove_prefix(1);
  if (option == "fg") return "-foreground";
  if (option == "bg") return "-background";
  return "-" + std::string(option);
}

void Widget::configure(std::string_view option, std::string_view value) const {
  interp_->eval({path_, "configure", option_name(option), value});
}

std::string Widget::cget(std::string_view option) const { return interp_->eval({path_, "cget", option_name(option)}); }

std::string Widget::text() const { return interp_->eval({path_, "get"}); }

void Widget::set_text(std::string_view text) const {
  // A disabled entry refuses edits; lift the flag for the change and restore it.
  bool was_disabled = disabled();
  if (was_disabled) configure("state", "normal");
  // Insertion is at index 0, so old text left in place would follow the new.
  interp_->eval({path_, "delete", "0", "end"});
  interp_->eval({path_, "insert", "0", text});
  if (was_disabled) configure("state", "disabled");
}

std::string Widget::invoke() const { return interp_->eval({path_, "invoke"}); }

bool Widget::disabled() const {
  std::string wclass = interp_->eval({"winfo", "class", path_});
  // Themed classes such as TEntry keep disabled as a state flag, which instate reports as 1.
  if (!wclass.empty() && wclass.front() == 'T') {
    return interp_->eval({path_, "instate", "disabled"}) == "1";
  }
  return interp_->eval({path_, "cget", "-state"}) == "disabled";
}

}  // namespace tabulor::tk
