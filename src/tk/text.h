// Conversion between the program's UTF-8 texts and Tcl objects (internal to src/tk).
// Tcl 8.6 keeps text in its own variant of UTF-8 (NUL as C0 80, characters beyond the
// BMP as surrogate pairs), so texts holding those are converted through Tcl's "utf-8"
// encoding; everything else is already in Tcl's form and passes as it is.
#pragma once

#include <tcl.h>

#include <string>
#include <string_view>

namespace tabulor::tk {

Tcl_Obj* to_obj(std::string_view utf8);
std::string from_obj(Tcl_Obj* obj);

}  // namespace tabulor::tk
