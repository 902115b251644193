// The one seam between the background work (the two jobs and the version check) and the
// main window. Workers never touch Tk themselves: they ask through this interface, and the
// window carries each request out on the Tk thread while the worker waits for the answer.
// Tests implement it with a recording fake, so the jobs run without a display.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabulor::jobs {

// Thrown by every call once the window is gone (destroyed, or the program is closing):
// the worker cannot report anything any more and simply ends.
class WindowGone : public std::runtime_error {
 public:
  WindowGone() : std::runtime_error("the main window has been closed") {}
};

enum class MessageBox {
  Info,      // showinfo: OK only
  Error,     // showerror: OK only
  OkCancel,  // askokcancel: true for OK
  YesNo,     // askyesno: true for Yes
};

class WindowAccess {
 public:
  virtual ~WindowAccess() = default;

  // Value of one of the window's Tk variables, by its attribute name
  // ("sVarLblSrcFolder", "bVarSheetHeader", ...). Booleans read as "0"/"1".
  virtual std::string get_var(std::string_view name) = 0;
  virtual bool get_bool_var(std::string_view name) = 0;
  virtual void set_var(std::string_view name, std::string_view value) = 0;

  // Current text of an entry or spin box, by its attribute name ("entryShtName", "sboxShtNum").
  virtual std::string widget_text(std::string_view widget) = 0;

  // Sets one configuration option ("text", "fg", "state") of a widget by attribute name.
  virtual void set_widget_option(std::string_view widget, std::string_view option,
                                 std::string_view value) = 0;

  // Shows a modal message box and waits until the user has closed it.
  // Returns the answer of a question; true for the boxes that only have OK.
  virtual bool show_message(MessageBox kind, std::string_view title, std::string_view message) = 0;

  // Feeds the progress bar: done of total items (total 0 empties it).
  virtual void set_progress(std::size_t done, std::size_t total) = 0;
};

}  // namespace tabulor::jobs
