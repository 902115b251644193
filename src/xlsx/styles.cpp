/*
 * Reads the styles part in one forward pass, adding an entry to the CellStyles table for each xf
 * directly under cellXfs. Codes from numFmt elements are kept by id as they are met, so a style
 * finds only those that came before it. An id without one goes to format_of_id.
 */
#include "xlsx/styles.h"

#include <map>

#include "xlsx/package.h"
#include "xlsx/sheet_builder.h"
#include "xlsx/value_text.h"
#include "xlsx/xml.h"

namespace tabulor::xlsx::detail {

CellStyles read_styles(const Package& package, const std::string& part) {
  CellStyles styles;
  const zip::ZipEntry* e = part.empty() ? nullptr : package.find_part(part);
  if (!e) return styles;
  // The formats the part spells out (<numFmts>), by id.
  std::map<unsigned, CellFormat> custom;
  PartXml px(package.archive(), *e);
  XmlReader& x = px.xml();
  bool in_xfs = false;
  std::size_t xfs_depth = 0;
  for (auto ev = x.next(); ev != XmlReader::Event::Eof; ev = x.next()) {
    const auto ln = x.local_name();
    if (ev == XmlReader::Event::Start) {
      if (ln == "numFmt") {
        std::uint64_t id = 0;
        const auto* a = x.attr("numFmtId");
        const auto* c = x.attr("formatCode");
        if (a && c && parse_uint(x.attr_value(*a), id) && id < 100000) {
          custom[static_cast<unsigned>(id)] = format_of_code(static_cast<unsigned>(id), x.attr_value(*c));
        }
      } else if (ln == "cellXfs" && !x.self_closing()) {
        in_xfs = true;
        xfs_depth = x.depth();
      } else if (in_xfs && ln == "xf" && x.depth() <= xfs_depth + 1) {
        std::uint64_t id = 0;
        CellFormat format;
        if (const auto* a = x.attr("numFmtId"); a && parse_uint(x.attr_value(*a), id) && id < 100000) {
          auto it = custom.find(static_cast<unsigned>(id));
          format = it != custom.end() ? it->second : format_of_id(static_cast<unsigned>(id));
        }
        // Added even without a usable numFmtId: if style 1 were skipped, style 2 would be looked
        // up as 1.
        styles.add(format);
      }
    } else if (ln == "cellXfs") {
      in_xfs = false;
    }
  }
  return styles;
}

}  // namespace tabulor::xlsx::detail
