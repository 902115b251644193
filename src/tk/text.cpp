#include "tk/text.h"

namespace tabulor::tk {

namespace {

Tcl_Encoding utf8_encoding() {
  // Encodings are reference counted per process; this one is kept for the whole run.
  static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
  return encoding;
}

// Standard UTF-8 equals Tcl's form unless it holds NUL or a 4-byte sequence.
bool needs_conversion_in(std::string_view utf8) {
  for (unsigned char c : utf8) {
    if (c == 0 || c >= 0xF0) return true;
  }
  return false;
}

// Tcl's form differs from UTF-8 where it holds C0 80 (NUL) or a surrogate (ED A0..BF).
bool needs_conversion_out(const char* text, int length) {
  for (int i = 0; i + 1 < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    auto next = static_cast<unsigned char>(text[i + 1]);
    if ((c == 0xC0 && next == 0x80) || (c == 0xED && next >= 0xA0)) return true;
  }
  return false;
}

}  // namespace

Tcl_Obj* to_obj(std::string_view utf8) {
  if (!needs_conversion_in(utf8)) {
    return Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()));
  }
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

std::string from_obj(Tcl_Obj* obj) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  if (!needs_conversion_out(text, length)) return std::string(text, static_cast<std::size_t>(length));
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), text, length, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

}  // namespace tabulor::tk
