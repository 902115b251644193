// The boundary between tabulor_office and its LibreOffice part, a module loaded at run time.
// The module links LibreOffice's UNO runtime libraries; keeping them out of the program
// lets the program start on a machine without LibreOffice and say what is missing.
#pragma once

#include <string>

#include "office/application.h"

namespace tabulor::office {

// File name of the module in the program folder.
inline constexpr const char* kUnoModuleName = "tabulor_office_uno.so";
// Name of its one entry point, of type UnoStartFn.
inline constexpr const char* kUnoStartSymbol = "tabulor_office_uno_start";

// Starts LibreOffice and returns the application, owned by the caller; nullptr when it
// cannot be started, with the reason in *reason.
using UnoStartFn = Application* (*)(const LibreOfficeOptions* options, std::string* reason);

}  // namespace tabulor::office
