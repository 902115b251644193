#include "office/libreoffice/import_filters.h"

#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "platform/text.h"

namespace tabulor::office {

namespace fs = std::filesystem;

namespace {

// The import filters of spreadsheet workbooks.
const std::set<std::string, std::less<>>& workbook_filters() {
  static const std::set<std::string, std::less<>> filters = {
      "MS Excel 97",
      "MS Excel 97 Vorlage/Template",
      "MS Excel 95",
      "MS Excel 95 Vorlage/Template",
      "MS Excel 5.0/95",
      "MS Excel 5.0/95 Vorlage/Template",
      "MS Excel 4.0",
      "MS Excel 4.0 Vorlage/Template",
      "MS Excel 2003 XML",
      // The name LibreOffice 7.4 gives its newer reader of the same Excel 2003 XML files.
      "MS Excel 2003 XML Orcus",
      "Calc MS Excel 2007 XML",
      "Calc MS Excel 2007 VBA XML",
      "Calc MS Excel 2007 XML Template",
      "Calc Office Open XML",
      "Calc Office Open XML Template",
      "calc8",
      "calc8_template",
      "StarOffice XML (Calc)",
  };
  return filters;
}

// The import filters of HTML pages.
bool is_html_filter(std::string_view filter) { return filter == "calc_HTML_WebQuery" || filter == "HTML (StarCalc)"; }

// Whether the file holds an HTML table ("<table", any case), read in pieces.
bool holds_html_table(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  constexpr std::string_view tag = "<table";
  std::string window;
  std::array<char, 65536> buffer;
  bool found = false;
  while (!found) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n == 0) break;
    // The last bytes of the piece before, so a tag across two pieces is found.
    window.erase(0, window.size() > tag.size() ? window.size() - tag.size() : 0);
    window += platform::ascii_lower(std::string_view(buffer.data(), n));
    found = window.find(tag) != std::string::npos;
  }
  std::fclose(file);
  return found;
}

}  // namespace

bool is_workbook_import(std::string_view filter, const fs::path& file) {
  return workbook_filters().contains(filter) || (is_html_filter(filter) && holds_html_table(file));
}

}  // namespace tabulor::office
