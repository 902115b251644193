// One worksheet's substream: its cell records, from its BOF to its EOF, into a sheet.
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
    if (offset >= stream_.size() || !reader.next(r) || r.type != record::kBof)
      throw Error(Error::Fault::BadSheetOffset, stream_.file_name(), stream_.name(), title_, offset);
    int depth = 0;  // BOF..EOF of the charts embedded in the sheet
    while (reader.next(r)) {
      if (r.type == record::kBof) {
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

  void number(const std::uint8_t* d, std::uint16_t col_field, std::uint16_t xf, double value) {
    std::uint32_t row, col;
    if (place(d, row, col, col_field)) out_.number(row, col, value, g_.format_of(xf), g_.date1904);
  }

  std::string text_after(const Record& r, std::size_t at, RecordReader& reader) {
    std::vector<std::vector<std::uint8_t>> pieces{r.data};
    reader.take_continues(pieces);
    PieceCursor cursor(pieces, stream_.file_name(), r.offset, at);
    if (g_.biff8) return cursor.unicode_text(false);
    return cursor.code_page_text(cursor.u16(), g_.code_page);
  }

  void cell(const Record& r, RecordReader& reader) {
    const std::uint8_t* d = r.data.data();
    std::uint32_t row, col;
    switch (r.type) {
      case record::kNumber:
        need(r, 14);
        number(d, le16(d + 2), le16(d + 4), le_double(d + 6));
        break;
      case record::kRk:
        need(r, 10);
        number(d, le16(d + 2), le16(d + 4), rk_number(le32(d + 6)));
        break;
      case record::kMulRk: {
        need(r, 6);
        const std::uint16_t first = le16(d + 2);
        const std::size_t count = (r.data.size() - 6) / 6;
        for (std::size_t i = 0; i < count; ++i)
          number(d, static_cast<std::uint16_t>(first + i), le16(d + 4 + 6 * i), rk_number(le32(d + 6 + 6 * i)));
        break;
      }
      case record::kLabelSst: {
        need(r, 10);
        const std::uint32_t index = le32(d + 6);
        // An index past the table: the string is lost, the cell stays empty.
        if (place(d, row, col, le16(d + 2)) && index < g_.shared_strings.size() && !g_.shared_strings[index].empty())
          out_.text(row, col, g_.shared_strings[index]);
        break;
      }
      case record::kLabel:
      case record::kRString: {
        need(r, 8);
        std::string text = text_after(r, 6, reader);
        if (place(d, row, col, le16(d + 2)) && !text.empty()) out_.text(row, col, text);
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
      case record::kFormula: {
        need(r, 14);
        pending_string_ = false;
        if (!place(d, row, col, le16(d + 2))) break;
        if (le16(d + 12) != 0xFFFF) {
          number(d, le16(d + 2), le16(d + 4), le_double(d + 6));
          break;
        }
        // Not a number: the first byte says what the cached result is.
        switch (d[6]) {
          case 0:  // a text, in the STRING record that follows
            pending_string_ = true;
            pending_row_ = row;
            pending_col_ = col;
            break;
          case 1: out_.boolean(row, col, d[8] != 0); break;
          case 2: out_.error(row, col, error_text(d[8])); break;
          default: break;  // 3: an empty text, which is no value
        }
        break;
      }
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
};

}  // namespace

xlsx::Worksheet read_sheet(const Stream& stream, const WorkbookGlobals& globals, const SheetEntry& sheet) {
  return SheetCells(stream, globals, sheet.info.name).read(sheet.offset);
}

}  // namespace tabulor::xls::detail
