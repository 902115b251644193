// One worksheet's substream: its cell records, from its BOF to its EOF, into a sheet.
// Excel 2-4 keep a sheet's formats among its own records and BIFF2 its cells' styles in
// three bytes of attributes: both are read here with the cells.
#include <algorithm>

#include "xls/error.h"
#include "xls/little_endian.h"
#include "xls/workbook_globals.h"

namespace tabulor::xls::detail {
namespace {

class SheetCells {
 public:
  SheetCells(const Stream& stream, const WorkbookGlobals& globals, const std::string& title)
      : stream_(stream), g_(globals), title_(title), out_(title) {}

  xlsx::Worksheet read(std::uint32_t offset) {
    RecordReader reader(stream_, offset);
    Record r;
    if (offset >= stream_.size() || !reader.next(r) || !is_bof(r.type))
      throw Error(Error::Fault::BadSheetOffset, stream_.file_name(), stream_.name(), title_, offset);
    int depth = 0;  // BOF..EOF of the charts embedded in the sheet
    while (reader.next(r)) {
      if (is_bof(r.type)) {
        ++depth;
      } else if (r.type == record::kEof) {
        if (depth-- == 0) break;
      } else if (depth == 0) {
        cell(r, reader);
      }
    }
    return out_.finish();
  }

 private:
  [[noreturn]] void bad(const Record& r) const {
    throw Error(Error::Fault::BadRecord, stream_.file_name(), stream_.name(), "cell record too short", r.offset,
                r.type);
  }
  void need(const Record& r, std::size_t bytes) const {
    if (r.data.size() < bytes) bad(r);
  }

  // Cells are 1-based; a column beyond what a worksheet holds cannot be one.
  bool place(const std::uint8_t* d, std::uint32_t& row, std::uint32_t& col, std::uint16_t col_field) const {
    row = std::uint32_t{le16(d)} + 1;
    col = std::uint32_t{col_field} + 1;
    return col <= xlsx::kMaxCols;
  }

  void number(const std::uint8_t* d, std::uint16_t col_field, const xlsx::CellFormat& format, double value) {
    std::uint32_t row, col;
    if (place(d, row, col, col_field)) out_.number(row, col, value, format, g_.date1904);
  }

  const xlsx::CellFormat& format_of(std::uint16_t xf) const {
    if (g_.biff_version >= 5) return g_.format_of(xf);
    return xf < old_xf_formats_.size() ? old_format(old_xf_formats_[xf]) : old_format(0);
  }
  // Excel 2-4 number their formats by the order of their FORMAT records.
  const xlsx::CellFormat& old_format(std::size_t ordinal) const {
    static const xlsx::CellFormat general;
    return ordinal < old_formats_.size() ? old_formats_[ordinal] : general;
  }
  // A BIFF2 cell's attributes: the XF index in the low six bits of the first byte (63: the
  // last IXFE record's), or, in a file without XF records, the format in the second's.
  const xlsx::CellFormat& biff2_format_of(const std::uint8_t* attributes) const {
    if (old_xf_formats_.empty()) return old_format(attributes[1] & 0x3F);
    const std::uint16_t xf = (attributes[0] & 0x3F) == 0x3F ? ixfe_ : attributes[0] & 0x3F;
    return format_of(xf);
  }

  std::string short_text(const Record& r, std::size_t at) const {
    std::vector<std::vector<std::uint8_t>> pieces{r.data};
    PieceCursor cursor(pieces, stream_.file_name(), r.offset, at);
    return cursor.code_page_text(cursor.u8(), g_.code_page);
  }

  void formula_result(const std::uint8_t* result, std::uint32_t row, std::uint32_t col,
                      const xlsx::CellFormat& format) {
    if (le16(result + 6) != 0xFFFF) {
      out_.number(row, col, le_double(result), format, g_.date1904);
      return;
    }
    // Not a number: the first byte says what the cached result is.
    switch (result[0]) {
      case 0:  // a text, in the STRING record that follows
        pending_string_ = true;
        pending_row_ = row;
        pending_col_ = col;
        break;
      case 1: out_.boolean(row, col, result[2] != 0); break;
      case 2: out_.error(row, col, error_text(result[2])); break;
      default: break;  // 3: an empty text, which is no value
    }
  }

  // The records of Excel 2-4 that later versions do not have, or read otherwise; false
  // for the records they share with BIFF5.
  bool old_record(const Record& r) {
    const std::uint8_t* d = r.data.data();
    std::uint32_t row, col;
    switch (r.type) {
      case record::kFormatBiff2:
      case record::kFormat:
        need(r, r.type == record::kFormat ? 3 : 1);
        old_formats_.push_back(xlsx::format_of_code_alone(short_text(r, r.type == record::kFormat ? 2 : 0)));
        return true;
      case record::kXfBiff2:
        need(r, 3);
        old_xf_formats_.push_back(d[2] & 0x3F);
        return true;
      case record::kXfBiff3:
      case record::kXfBiff4:
        need(r, 2);
        old_xf_formats_.push_back(d[1]);
        return true;
      default: break;
    }
    if (g_.biff_version != 2) return false;
    switch (r.type) {
      case record::kIxfe:
        need(r, 2);
        ixfe_ = le16(d);
        return true;
      case record::kIntegerBiff2:
        need(r, 9);
        number(d, le16(d + 2), biff2_format_of(d + 4), le16(d + 7));
        return true;
      case record::kNumberBiff2:
        need(r, 15);
        number(d, le16(d + 2), biff2_format_of(d + 4), le_double(d + 7));
        return true;
      case record::kLabelBiff2: {
        need(r, 8);
        const std::string text = short_text(r, 7);
        if (place(d, row, col, le16(d + 2)) && !text.empty())
          out_.text(row, col, text, biff2_format_of(d + 4).text_format());
        return true;
      }
      case record::kBoolErrBiff2:
        need(r, 9);
        if (!place(d, row, col, le16(d + 2))) return true;
        if (d[8])
          out_.error(row, col, error_text(d[7]));
        else
          out_.boolean(row, col, d[7] != 0);
        return true;
      case record::kFormulaBiff2:
        need(r, 15);
        pending_string_ = false;
        if (place(d, row, col, le16(d + 2))) formula_result(d + 7, row, col, biff2_format_of(d + 4));
        return true;
      case record::kStringBiff2:
        if (pending_string_) {
          need(r, 1);
          const std::string text = short_text(r, 0);
          if (!text.empty()) out_.text(pending_row_, pending_col_, text);
          pending_string_ = false;
        }
        return true;
      default: return false;
    }
  }

  // MERGEDCELLS: a count, then the first and last row and column of each area, 0-based.
  void merged_cells(const Record& r) {
    need(r, 2);
    const std::uint8_t* d = r.data.data();
    const std::size_t count = std::min<std::size_t>(le16(d), (r.data.size() - 2) / 8);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* a = d + 2 + 8 * i;
      const xlsx::Rect area{std::uint32_t{le16(a)} + 1, std::uint32_t{le16(a + 2)} + 1, std::uint32_t{le16(a + 4)} + 1,
                            std::uint32_t{le16(a + 6)} + 1};
      // An area named backwards, or past the columns a worksheet holds, merges nothing.
      if (area.last_row >= area.first_row && area.last_col >= area.first_col && area.last_col <= xlsx::kMaxCols)
        out_.merged_area(area);
    }
  }

  std::string text_after(const Record& r, std::size_t at, RecordReader& reader) {
    std::vector<std::vector<std::uint8_t>> pieces{r.data};
    reader.take_continues(pieces);
    PieceCursor cursor(pieces, stream_.file_name(), r.offset, at);
    if (g_.biff8) return cursor.unicode_text(false);
    return cursor.code_page_text(cursor.u16(), g_.code_page);
  }

  void cell(const Record& r, RecordReader& reader) {
    if (g_.biff_version < 5 && old_record(r)) return;
    const std::uint8_t* d = r.data.data();
    std::uint32_t row, col;
    switch (r.type) {
      case record::kNumber:
        need(r, 14);
        number(d, le16(d + 2), format_of(le16(d + 4)), le_double(d + 6));
        break;
      case record::kRk:
        need(r, 10);
        number(d, le16(d + 2), format_of(le16(d + 4)), rk_number(le32(d + 6)));
        break;
      case record::kMulRk: {
        need(r, 6);
        const std::uint16_t first = le16(d + 2);
        const std::size_t count = (r.data.size() - 6) / 6;
        for (std::size_t i = 0; i < count; ++i)
          number(d, static_cast<std::uint16_t>(first + i), format_of(le16(d + 4 + 6 * i)),
                 rk_number(le32(d + 6 + 6 * i)));
        break;
      }
      case record::kLabelSst: {
        need(r, 10);
        const std::uint32_t index = le32(d + 6);
        // An index past the table: the string is lost, the cell stays empty.
        if (place(d, row, col, le16(d + 2)) && index < g_.shared_strings.size() && !g_.shared_strings[index].empty())
          out_.text(row, col, g_.shared_strings[index], format_of(le16(d + 4)).text_format());
        break;
      }
      case record::kLabel:
      case record::kRString: {
        need(r, 8);
        std::string text = text_after(r, 6, reader);
        if (place(d, row, col, le16(d + 2)) && !text.empty())
          out_.text(row, col, text, format_of(le16(d + 4)).text_format());
        break;
      }
      case record::kBoolErr:
        need(r, 8);
        if (!place(d, row, col, le16(d + 2))) break;
        if (d[7])
          out_.error(row, col, error_text(d[6]));
        else
          out_.boolean(row, col, d[6] != 0);
        break;
      case record::kFormula:
      case record::kFormulaBiff3:
      case record::kFormulaBiff4:
        need(r, 14);
        pending_string_ = false;
        if (place(d, row, col, le16(d + 2))) formula_result(d + 6, row, col, format_of(le16(d + 4)));
        break;
      case record::kMergedCells: merged_cells(r); break;
      case record::kString:
        if (pending_string_) {
          need(r, 2);
          std::string text = text_after(r, 0, reader);
          if (!text.empty()) out_.text(pending_row_, pending_col_, text);
          pending_string_ = false;
        }
        break;
      default: break;  // BLANK, MULBLANK and the rest hold no value
    }
  }

  const Stream& stream_;
  const WorkbookGlobals& g_;
  std::string title_;
  xlsx::SheetBuilder out_;
  bool pending_string_ = false;
  std::uint32_t pending_row_ = 0, pending_col_ = 0;
  // Excel 2-4: the sheet's formats by their order, each XF's format, the last IXFE.
  std::vector<xlsx::CellFormat> old_formats_;
  std::vector<std::uint8_t> old_xf_formats_;
  std::uint16_t ixfe_ = 0;
};

}  // namespace

xlsx::Worksheet read_sheet(const Stream& stream, const WorkbookGlobals& globals, const SheetEntry& sheet) {
  return SheetCells(stream, globals, sheet.info.name).read(sheet.offset);
}

}  // namespace tabulor::xls::detail
