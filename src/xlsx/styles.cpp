#include "xlsx/styles.h"

#include <map>

#include "platform/text.h"
#include "xlsx/numfmt.h"
#include "xlsx/package.h"
#include "xlsx/value_text.h"
#include "xlsx/xml.h"

namespace tabulor::xlsx::detail {

CellStyles read_styles(const Package& package, const std::string& part) {
  CellStyles styles;
  const zip::ZipEntry* e = part.empty() ? nullptr : package.find_part(part);
  if (!e) return styles;
  // The formats the part spells out (<numFmts>), by id.
  struct Custom {
    std::optional<DateKind> kind;
    FormatId format = kGeneralFormat;
  };
  std::map<unsigned, Custom> custom;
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
          const std::string code = x.attr_value(*c);
          // Ids of the formats every Excel shows alike stay ids when the code is theirs;
          // any other format spelt out here (a locale-dependent built-in id, a built-in
          // id given a code of its own, or a custom id) is carried by its code, so the
          // result looks as this workbook does.
          // An empty code, or one longer than the 255 characters Excel takes, is not
          // carried: such cells show as General in the result, as do codes that say so.
          const bool standard_id = id <= 4 || (id >= 9 && id <= 22) || (id >= 37 && id <= 40) || (id >= 45 && id <= 49);
          const bool standard = standard_id && is_builtin_code(static_cast<unsigned>(id), code);
          std::size_t chars = 0;
          for (const char ch : code) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
          const std::string lower_code = platform::ascii_lower(code);
          const FormatId format = standard                                               ? static_cast<FormatId>(id)
                                  : chars == 0 || chars > 255 || lower_code == "general" ? kGeneralFormat
                                                                                         : custom_format(code);
          custom[static_cast<unsigned>(id)] = Custom{format_date_kind(code), format};
        }
      } else if (ln == "cellXfs" && !x.self_closing()) {
        in_xfs = true;
        xfs_depth = x.depth();
      } else if (in_xfs && ln == "xf" && x.depth() <= xfs_depth + 1) {
        std::uint64_t id = 0;
        std::optional<DateKind> kind;
        FormatId format = kGeneralFormat;
        if (const auto* a = x.attr("numFmtId"); a && parse_uint(x.attr_value(*a), id) && id < 100000) {
          auto it = custom.find(static_cast<unsigned>(id));
          if (it != custom.end()) {
            kind = it->second.kind;
            format = it->second.format;
          } else {
            kind = builtin_date_kind(static_cast<unsigned>(id));
            // An id without a code: a built-in one as it is; an undefined custom id
            // shows as General in Excel.
            if (id < kFirstCustomFormat) format = static_cast<FormatId>(id);
          }
        }
        styles.add(kind, format);
      }
    } else if (ln == "cellXfs") {
      in_xfs = false;
    }
  }
  return styles;
}

}  // namespace tabulor::xlsx::detail
