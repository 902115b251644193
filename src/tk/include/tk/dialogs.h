// The standard Tk dialogs: message boxes and the folder chooser. Each is modal and returns
// when the user has answered; it must be called on the Tk thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tk/interp.h"

namespace tabulor::tk {

// The message as the boxes show it: a run without spaces longer than width characters (a
// long path, typically) is broken into lines after its path separators, or where it
// reaches width when it has none in reach. Tk's dialog on X11 has no option to wrap such
// a run, and one that outgrows the box is cut at an arbitrary character.
inline constexpr std::size_t kMessageLineWidth = 48;
std::string wrap_long_runs(std::string_view message, std::size_t width = kMessageLineWidth);

// Each box shows its message through wrap_long_runs.
// tk_messageBox with an OK button and the information icon.
void show_info(Interp& interp, std::string_view title, std::string_view message);
// tk_messageBox with an OK button and the error icon.
void show_error(Interp& interp, std::string_view title, std::string_view message);
// tk_messageBox with OK and Cancel: true for OK.
bool ask_ok_cancel(Interp& interp, std::string_view title, std::string_view message);
// tk_messageBox with Yes and No: true for Yes.
bool ask_yes_no(Interp& interp, std::string_view title, std::string_view message);

// tk_chooseDirectory, opened on initial_folder when one is given (else without options);
// the chosen folder, or "" when cancelled.
std::string choose_directory(Interp& interp, std::string_view initial_folder = {});

}  // namespace tabulor::tk
