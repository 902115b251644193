// The one seam between the background work (the two jobs and the version check) and the
// main window: what a running job does to the window, and nothing else. Jobs never read
// the window; they get everything they need as a request before they start. The window
// carries each call out on the Tk thread while the job waits for it; the command-line
// tools serve it on a terminal, and tests with a recording fake.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabulor::jobs {

// Thrown by every call once the window is gone (destroyed, or the program is closing):
// the job cannot report anything any more and simply ends.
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

// A message a job or an option check shows: the box, its title and its text.
struct Message {
  MessageBox kind = MessageBox::Info;
  std::string title;
  std::string text;
  friend bool operator==(const Message&, const Message&) = default;
};

class JobWindow {
 public:
  virtual ~JobWindow() = default;

  // The status line below the options: the file in hand, then the result.
  virtual void set_status(std::string_view text) = 0;

  // A note after the status text, until the status changes again: where a job's result
  // went ("已保存到 <file>"), and an aside about it that matters less (the further sheets
  // its rows continued on), empty when there is none. The window keeps the note in view
  // and gives the aside room only when both fit; a seam without room leaves both out.
  virtual void set_status_note(std::string_view /*note*/, std::string_view /*aside*/) {}

  // Feeds the progress bar: done of total items (total 0 empties it).
  virtual void set_progress(std::size_t done, std::size_t total) = 0;

  // Shows a modal message box and waits until the user has closed it.
  // Returns the answer of a question; true for the boxes that only have OK.
  virtual bool show_message(MessageBox kind, std::string_view title, std::string_view message) = 0;
  bool show_message(const Message& message) { return show_message(message.kind, message.title, message.text); }

  // The notice beside the job buttons that a newer version exists, shown in red.
  virtual void show_update_notice(std::string_view text) = 0;
};

}  // namespace tabulor::jobs
