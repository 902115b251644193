#include "tk/dialogs.h"

namespace tabulor::tk {

namespace {

std::string message_box(Interp& interp, std::string_view type, std::string_view icon, std::string_view title,
                        std::string_view message) {
  return interp.eval({"tk_messageBox", "-type", type, "-icon", icon, "-title", title, "-message", message});
}

}  // namespace

void show_info(Interp& interp, std::string_view title, std::string_view message) {
  message_box(interp, "ok", "info", title, message);
}

void show_error(Interp& interp, std::string_view title, std::string_view message) {
  message_box(interp, "ok", "error", title, message);
}

bool ask_ok_cancel(Interp& interp, std::string_view title, std::string_view message) {
  return message_box(interp, "okcancel", "question", title, message) == "ok";
}

bool ask_yes_no(Interp& interp, std::string_view title, std::string_view message) {
  return message_box(interp, "yesno", "question", title, message) == "yes";
}

std::string choose_directory(Interp& interp, std::string_view initial_folder) {
  if (initial_folder.empty()) return interp.eval({"tk_chooseDirectory"});
  return interp.eval({"tk_chooseDirectory", "-initialdir", initial_folder});
}

}  // namespace tabulor::tk
