// The sentence a user reads for a failure of the workbook layer, made from the error's
// fields. The one place these texts are made: the merge engine and the command-line tools
// show xlsx errors through it.
#pragma once

#include <string>

#include "xlsx/error.h"

namespace tabulor::merge {

std::string describe_read_error(const xlsx::Error& error);

}  // namespace tabulor::merge
