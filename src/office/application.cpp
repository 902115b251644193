/*
 * Returns the first application a ProgID yields; LibreOffice is tried only after all give nullptr.
 */
#include "office/application.h"

namespace tabulor::office {

std::unique_ptr<Application> start_spreadsheet_application() {
  for (std::string_view prog_id : kProgIds) {
    if (auto app = create_by_prog_id(prog_id)) return app;
  }
  return start_libreoffice();
}

}  // namespace tabulor::office
