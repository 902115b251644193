// The must-read note's dialog: the program's own Tk dialog on every system. Tk's message
// box is the system's own on Windows (MessageBoxW), which wraps the text again at a width
// of its own and leaves a clause's last words alone on a line; this dialog shows each line
// of the note whole, as it is written, and is as wide as its longest line.
#pragma once

#include <string_view>

#include "tk/interp.h"

namespace tabulor::ui {

// The dialog's top-level window while it is open.
inline constexpr std::string_view kNoteDialog = ".tabulorNote";

// Shows text under title in the dialog, through the Tcl command
// ::tabulor::note_box -title TITLE -message TEXT; returns once it is closed (the command's
// result is "ok", or "" when the main window went away under it). The command is defined
// on first use, so one defined before it (a test's stand-in) is the one called. On the
// Tk thread.
void show_note(tk::Interp& interp, std::string_view title, std::string_view text);

}  // namespace tabulor::ui
