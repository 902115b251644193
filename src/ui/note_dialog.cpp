/*
 * Runs the dialog's Tcl command, first evaluating its script if info commands finds no command of
 * that name.
 */
#include "ui/note_dialog.h"

#include <string>

#include "ui/tcl_scripts.h"

namespace tabulor::ui {

void show_note(tk::Interp& interp, std::string_view title, std::string_view text) {
  if (interp.eval({"info", "commands", "::tabulor::note_box"}).empty()) interp.eval_script(tcl::kNoteDialogScript);
  interp.eval({"::tabulor::note_box", "-title", title, "-message", text});
}

}  // namespace tabulor::ui
