// The workbook globals: the records from the stream's BOF to its EOF.
#include <map>
#include <optional>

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

xlsx::SheetKind kind_of_bof(std::uint16_t type) {
  return type == record::kBofWorksheet ? xlsx::SheetKind::Worksheet
         : type == record::kBofChart   ? xlsx::SheetKind::Chartsheet
                                       : xlsx::SheetKind::Other;
}

// The records that matter before a sheet's cells in a BIFF2-4 stream; the rest are the
// sheet's, read with its cells.
void old_global_record(WorkbookGlobals& g, const Stream& stream, const Record& r) {
  const std::vector<std::uint8_t>& d = r.data;
  if (r.type == record::kFilePass) throw Error(Error::Fault::FilePass, stream.file_name(), stream.name(), {}, r.offset);
  if (r.type == record::kCodePage && d.size() >= 2) g.code_page = code_page_of_record(le16(d.data()));
  if (r.type == record::kDateMode && d.size() >= 2) g.date1904 = le16(d.data()) == 1;
}

// Excel 2-4: a stream of one sheet (its own formats among its records), or an Excel 4
// workbook whose globals hold each sheet after a SHEETHDR record that names it.
WorkbookGlobals read_old_globals(const Stream& stream, RecordReader& reader, const Record& bof, unsigned version) {
  WorkbookGlobals g;
  g.biff_version = version;
  g.biff8 = false;
  if (bof.data.size() < 4) throw Error(Error::Fault::NoBof, stream.file_name(), stream.name());
  const std::uint16_t type = le16(&bof.data[2]);
  Record r;
  if (type != record::kBofBiff4Workbook) {
    // The sheet is named as Excel names it: after its file.
    SheetEntry sheet;
    sheet.info.kind = kind_of_bof(type);
    const std::string& file = stream.file_name();
    const std::size_t dot = file.rfind('.');
    sheet.info.name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    g.sheets.push_back(std::move(sheet));
    while (reader.next(r) && r.type != record::kEof) old_global_record(g, stream, r);
    return g;
  }
  int depth = 0;
  std::optional<std::string> announced;  // the name of the sheet whose BOF comes next
  while (reader.next(r)) {
    if (is_bof(r.type)) {
      if (depth++ == 0 && announced) {
        SheetEntry sheet;
        sheet.offset = static_cast<std::uint32_t>(r.offset);
        sheet.info.kind = r.data.size() >= 4 ? kind_of_bof(le16(&r.data[2])) : xlsx::SheetKind::Other;
        sheet.info.name = *std::move(announced);
        g.sheets.push_back(std::move(sheet));
      }
      announced.reset();
      continue;
    }
    if (r.type == record::kEof) {
      if (depth-- == 0) break;
      continue;
    }
    if (depth > 0) continue;
    if (r.type == record::kSheetHeader) {
      if (r.data.size() < 5) bad(stream, r, "SHEETHDR");
      std::vector<std::vector<std::uint8_t>> pieces{r.data};
      PieceCursor cursor(pieces, stream.file_name(), r.offset, 4);
      announced = record_text(cursor, g, true);
      continue;
    }
    old_global_record(g, stream, r);
  }
  return g;
}

}  // namespace

unsigned code_page_of_record(std::uint16_t value) {
  if (value == 32768) return 10000;  // Mac Roman
  if (value == 32769) return 1252;   // Windows Latin 1, as Excel 2 and 3 number it
  return value;
}

WorkbookGlobals read_globals(const Stream& stream) {
  WorkbookGlobals g;
  RecordReader reader(stream, 0);
  Record r;
  if (!reader.next(r)) throw Error(Error::Fault::NoBof, stream.file_name(), stream.name());
  if (r.type == record::kBofBiff2) return read_old_globals(stream, reader, r, 2);
  if (r.type == record::kBofBiff3) return read_old_globals(stream, reader, r, 3);
  if (r.type == record::kBofBiff4) return read_old_globals(stream, reader, r, 4);
  if (r.type != record::kBof || r.data.size() < 4) throw Error(Error::Fault::NoBof, stream.file_name(), stream.name());
  const std::uint16_t version = le16(r.data.data());
  g.biff8 = version != 0x0500;
  g.biff_version = g.biff8 ? 8 : 5;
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
        if (d.size() >= 2) g.code_page = code_page_of_record(le16(d.data()));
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
