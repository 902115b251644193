#include "tk/dialogs.h"

#include <algorithm>

namespace tabulor::tk {

std::string wrap_long_runs(std::string_view message, std::size_t width) {
  std::string out;
  out.reserve(message.size() + message.size() / std::max<std::size_t>(width, 1));
  std::size_t run = 0;                             // characters since the last space or break
  std::size_t last_separator = std::string::npos;  // where in out the run may break
  for (std::size_t i = 0; i < message.size();) {
    // One character: a UTF-8 lead byte and its continuation bytes.
    std::size_t length = 1;
    while (i + length < message.size() && (static_cast<unsigned char>(message[i + length]) & 0xC0) == 0x80) ++length;
    const std::string_view character = message.substr(i, length);
    i += length;
    if (character == " " || character == "\n" || character == "\t") {
      out += character;
      run = 0;
      last_separator = std::string::npos;
      continue;
    }
    if (run >= width) {
      if (last_separator != std::string::npos) {
        // What follows the separator starts the next line.
        out.insert(last_separator, "\n");
        run = 0;
        for (std::size_t k = last_separator + 1; k < out.size(); ++k)
          run += (static_cast<unsigned char>(out[k]) & 0xC0) != 0x80;
      } else {
        out += '\n';
        run = 0;
      }
      last_separator = std::string::npos;
    }
    out += character;
    ++run;
    if (character == "/" || character == "\\") last_separator = out.size();
  }
  return out;
}

namespace {

std::string message_box(Interp& interp, std::string_view type, std::string_view icon, std::string_view title,
                        std::string_view message) {
  return interp.eval(
      {"tk_messageBox", "-type", type, "-icon", icon, "-title", title, "-message", wrap_long_runs(message)});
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
  // Without a folder the option is left out, so Tk picks the starting directory.
  if (initial_folder.empty()) return interp.eval({"tk_chooseDirectory"});
  return interp.eval({"tk_chooseDirectory", "-initialdir", initial_folder});
}

}  // namespace tabulor::tk
