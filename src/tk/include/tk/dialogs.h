// The standard Tk dialogs: message boxes and the folder chooser. Each is modal and returns
// when the user has answered; it must be called on the Tk thread.
#pragma once

#include <string>
#include <string_view>

#include "tk/interp.h"

namespace tabulor::tk {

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
