// The XML of a worksheet as the writer streams it: the cell styles of the workbook (one
// per number format used), and per sheet the rows and cells, the dimension and the
// column widths measured from the values shown in every row. The writer frames and
// deflates the text; the head, which holds the widths, is made last.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/number_format.h"
#include "xlsx/numfmt.h"
#include "xlsx/value.h"

namespace tabulor::xlsx::detail {

class SharedStringTable;

// Column widths: (column, widest value shown, in digit widths), for the columns that hold one.
using ColumnWidths = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

// Whether an error value is one Excel knows; any other is written as its text.
bool is_error_code(std::string_view e);

// The format of a date-time that comes without one (an ISO date cell), by its kind.
FormatId fallback_date_format(DateKind kind);

// The cell styles of the workbook written (the reader has its own, CellStyles): one per
// number format used, in order of first use; style 0 is General. Past kMaxCustomFormats
// custom formats, a new one takes the style of the built-in format that stands in for it.
class OutputStyles {
 public:
  // The style of a number format, added on its first use; an id no format code was
  // interned under (or an empty code) is General.
  std::uint32_t style_of(FormatId format);
  // Whether a custom format was given a built-in's style for want of room.
  bool simplified() const { return simplified_; }
  // The format of each style, in style order.
  const std::vector<FormatId>& formats() const { return xf_formats; }
  // How wide v shows in style xf (not General), in digit widths.
  unsigned shown_width(std::uint32_t xf, double v) const { return xf_width[xf].of(v); }
  // A magnitude below which no value in style xf is wider than widest digit widths.
  double fits_below(std::uint32_t xf, unsigned widest) const { return xf_width[xf].fits_below(widest); }
  // The width of a text shown in style xf, in digit widths (0 when the style's format has
  // no section for texts).
  unsigned shown_text_width(std::uint32_t xf, std::string_view text) const;

 private:
  std::vector<FormatId> xf_formats{kGeneralFormat};
  // Style of each format id (0: none yet); custom ids are dense, so a vector serves both.
  std::vector<std::uint32_t> xf_of_format = std::vector<std::uint32_t>(kFirstCustomFormat, 0);
  FormatId last_format = kGeneralFormat;
  std::uint32_t last_xf = 0;
  std::size_t customs = 0;
  bool simplified_ = false;
  // Each style's format code, and the code read once for measuring numbers.
  std::vector<std::string> xf_code{"General"};
  std::vector<FormatWidth> xf_width{FormatWidth("General")};
};

// One worksheet's rows: cells with their styles, texts as shared strings.
class SheetXml {
 public:
  SheetXml(OutputStyles& styles, SharedStringTable& strings);

  // The part before the rows, exactly size bytes (spaces after the dimension fill it):
  // the dimension of the values so far, the sheet view (selected for the first sheet),
  // the column widths measured so far and <sheetData>. When the widths do not fit,
  // neighbouring columns share the wider width until they do. size is at least
  // kSmallestHead.
  std::string head(bool selected, std::size_t size) const;
  static constexpr std::size_t kSmallestHead = 1024;
  // The end of the part, after the rows.
  static std::string_view tail();

  // Starts a new sheet: no rows, no widths.
  void reset();
  // Appends the next row's XML to buf and widens the columns for its numbers, dates and
  // texts in formats that show texts.
  // The caller has checked the row against the limits.
  void append_row(std::string& buf, const SparseRow& row);
  // As append_row, with the shared-string index of each text or error-as-text cell, in
  // the order of the cells, taken from next_text instead of the table.
  void append_row(std::string& buf, const SparseRow& row, const std::uint32_t*& next_text, std::uint32_t text_base);
  std::uint32_t rows_written() const { return rows; }
  // Makes the next row this row number (rows formatted elsewhere came before).
  void skip_rows(std::uint32_t to) { rows = to; }
  // Widens column col to at least chars digit widths.
  void widen(std::uint32_t col, std::uint16_t chars);
  // The widths measured so far.
  ColumnWidths widths() const;
  // Takes in the range of values of rows formatted elsewhere.
  void extend_range(std::uint32_t min_r, std::uint32_t max_r, std::uint32_t min_c, std::uint32_t max_c);
  std::uint32_t min_row_written() const { return min_row; }
  std::uint32_t max_row_written() const { return max_row; }
  std::uint32_t min_col_written() const { return min_col; }
  std::uint32_t max_col_written() const { return max_col; }
  // The range of the values so far, "A1" when there are none.
  std::string dimension_ref() const;

 private:
  // "<c r=\"" and the letters of each column, built as columns are first used.
  struct CellPrefix {
    char text[12];
    std::uint8_t len;
  };
  const CellPrefix& prefix_of(std::uint32_t col);
  template <typename TextIndex>
  void format_row(std::string& buf, const SparseRow& row, TextIndex&& text_index);

  OutputStyles& styles_;
  SharedStringTable& strings_;
  std::vector<CellPrefix> cell_prefix;
  std::vector<std::uint16_t> col_chars;  // by column: widest value shown so far, in digit widths
  // By column: the style of the last number measured, and the magnitude below which a
  // number of that style is no wider than the column already is (it need not be measured).
  struct ColumnFit {
    std::uint32_t xf = 0;
    double below = 0;
  };
  std::vector<ColumnFit> col_fit;
  std::uint32_t rows = 0;
  std::uint32_t min_row = 0, max_row = 0, min_col = 0, max_col = 0;
};

}  // namespace tabulor::xlsx::detail
