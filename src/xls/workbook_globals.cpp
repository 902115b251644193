// The workbook globals: the records from the stream's BOF to its EOF.
#include <map>

#include "xls/error.h"
#include "xls/little_endian.h"
#include "xls/workbook_globals.h"

namespace tabulor::xls::detail {
namespace {

[[noreturn]] void bad(const Stream& stream, const Record& r, const char* what) {
  throw Error(Error::Fault::BadRecord, stream.file_name(), stream.name(), what, r.offset, r.type);
}

// The text after a record's fixed fields: BIFF8's own form, or BIFF5's 8-bit characters
// after a count of count_bytes bytes.
std::string record_text(PieceCursor& cursor, const WorkbookGlobals& g, bool short_count) {
  if (g.biff8) return cursor.unicode_text(short_count);
  const std::size_t count = short_count ? cursor.u8() : cursor.u16();
  return cursor.code_page_text(count, g.code_page);
}

void read_shared_strings(WorkbookGlobals& g, const Stream& stream, Record& sst, RecordReader& reader) {
  std::vector<std::vector<std::uint8_t>> pieces;
  pieces.push_back(std::move(sst.data));
  reader.take_continues(pieces);
  if (pieces.front().size() < 8) bad(stream, sst, "SST shorter than its counts");
  const std::uint32_t unique = le32(&pieces.front()[4]);
  PieceCursor cursor(pieces, stream.file_name(), sst.offset, 8);
  // The count is what the record claims: each string takes at least 3 bytes.
  std::uint64_t bytes = 0;
  for (const auto& p : pieces) bytes += p.size();
  g.shared_strings.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(unique, bytes / 3)));
  // Some writers declare more strings than they write: the table ends with its records.
  for (std::uint32_t i = 0; i < unique && !cursor.at_end(); ++i) g.shared_strings.push_back(cursor.unicode_text(false));
}

}  // namespace

WorkbookGlobals read_globals(const Stream& stream) {
  WorkbookGlobals g;
  RecordReader reader(stream, 0);
  Record r;
  if (!reader.next(r)) throw Error(Error::Fault::NoBof, stream.file_name(), stream.name());
  if (r.type == record::kBofBiff2 || r.type == record::kBofBiff3 || r.type == record::kBofBiff4)
    throw Error(Error::Fault::Unsupported, stream.file_name(), stream.name(), {}, 0,
                r.type == record::kBofBiff2   ? 2
                : r.type == record::kBofBiff3 ? 3
                                              : 4);
  if (r.type != record::kBof || r.data.size() < 4) throw Error(Error::Fault::NoBof, stream.file_name(), stream.name());
  const std::uint16_t version = le16(r.data.data());
  g.biff8 = version != 0x0500;
  std::map<unsigned, xlsx::CellFormat> formats;
  std::vector<std::uint16_t> xf_format_ids;
  int depth = 0;
  while (reader.next(r)) {
    const std::vector<std::uint8_t>& d = r.data;
    if (r.type == record::kBof) {
      ++depth;
      continue;
    }
    if (r.type == record::kEof) {
      if (depth-- == 0) break;
      continue;
    }
    if (depth > 0) continue;
    switch (r.type) {
      case record::kFilePass: throw Error(Error::Fault::FilePass, stream.file_name(), stream.name(), {}, r.offset);
      case record::kCodePage:
        if (d.size() >= 2) g.code_page = le16(d.data());
        break;
      case record::kDateMode:
        if (d.size() >= 2) g.date1904 = le16(d.data()) == 1;
        break;
      case record::kFormat: {
        if (d.size() < 3) bad(stream, r, "FORMAT");
        std::vector<std::vector<std::uint8_t>> pieces{d};
        PieceCursor cursor(pieces, stream.file_name(), r.offset, 2);
        const unsigned id = le16(d.data());
        formats[id] = xlsx::format_of_code(id, record_text(cursor, g, !g.biff8));
        break;
      }
      case record::kXf:
        if (d.size() < 4) bad(stream, r, "XF");
        xf_format_ids.push_back(le16(&d[2]));
        break;
      case record::kSst:
        if (g.biff8) read_shared_strings(g, stream, r, reader);
        break;
      case record::kBoundSheet: {
        if (d.size() < 7) bad(stream, r, "BOUNDSHEET");
        std::vector<std::vector<std::uint8_t>> pieces{d};
        PieceCursor cursor(pieces, stream.file_name(), r.offset, 6);
        SheetEntry sheet;
        sheet.offset = le32(d.data());
        sheet.hidden = (d[4] & 0x03) != 0;
        // 0 a worksheet, 2 a chart sheet; 1 (an Excel 4 macro sheet) and 6 (a module)
        // hold no values to merge.
        sheet.info.kind = d[5] == 0   ? xlsx::SheetKind::Worksheet
                          : d[5] == 2 ? xlsx::SheetKind::Chartsheet
                                      : xlsx::SheetKind::Other;
        sheet.info.name = record_text(cursor, g, true);
        g.sheets.push_back(std::move(sheet));
        break;
      }
      default: break;
    }
  }
  g.xf_formats.reserve(xf_format_ids.size());
  for (const std::uint16_t id : xf_format_ids) {
    const auto it = formats.find(id);
    g.xf_formats.push_back(it != formats.end() ? it->second : xlsx::format_of_id(id));
  }
  return g;
}

}  // namespace tabulor::xls::detail
