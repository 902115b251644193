// The parts of a written workbook that do not hold cell data: the package's content
// types and relationships, the document properties, the workbook part with its sheet
// list, the styles and the theme. Each is a function of what it depends on, so the
// writer only gathers the inputs.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "xlsx/number_format.h"

namespace tabulor::xlsx::detail {

// [Content_Types].xml for worksheets xl/worksheets/sheet1.xml .. sheetN.xml.
std::string content_types_xml(std::size_t sheets);

// _rels/.rels: the workbook part and the two property parts.
std::string root_rels_xml();

// A version "major.minor" in the XX.YYYY form of the AppVersion property: "3.2" is
// "03.0002".
std::string app_version(std::string_view version);

// docProps/app.xml: this program as the application, and the sheet names.
std::string app_xml(std::span<const std::string> sheet_names);

// docProps/core.xml, created and modified at stamp (W3CDTF, e.g. "2026-01-02T03:04:05Z").
std::string core_xml(std::string_view stamp);

// xl/workbook.xml: the sheets in order, sheet i (from 1) related as rIdi.
std::string workbook_xml(std::span<const std::string> sheet_names);

// xl/_rels/workbook.xml.rels: the sheets as rId1..rIdN, then the styles, the shared
// strings and the theme.
std::string workbook_rels_xml(std::size_t sheets);

// xl/styles.xml with one cell style per format, in order (the first is General); the
// custom formats are numbered 164, 165, ... in that order.
std::string styles_xml(std::span<const FormatId> cell_formats);

// xl/theme/theme1.xml: the Office colours and fonts the styles refer to.
std::string_view theme_xml();

}  // namespace tabulor::xlsx::detail
