// The scanner of one worksheet part: reads <sheetData> row by row and cell by cell and
// adds each value to a CellStore. Cells in their usual shape are read straight from the
// XML parser's buffer; anything else goes through the generic parser, which checks it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xlsx/cell_store.h"
#include "xlsx/shared_strings.h"
#include "xlsx/styles.h"
#include "xlsx/xml.h"

namespace tabulor::xlsx::detail {

class SheetParser {
 public:
  // Errors name the file and part the XML reader was opened with.
  SheetParser(XmlReader& xml, const SharedStrings& shared, const CellStyles& styles, bool date1904, CellStore& out);

  // Reads the part into the store (and finishes it): the whole part, or with head_rows > 0
  // only that many rows from the first row holding a value, the rest left unparsed (while
  // the cells come in order; once they do not, to the end). Throws Error.
  void run(std::uint32_t head_rows = 0);
  // The <mergeCell> areas go to out; with head rows, the part is then read to its end.
  void collect_merged_areas(std::vector<Rect>& out) { merged_areas_ = &out; }
  // Whether the part held a cell below the head rows (the reading stopped there).
  bool stopped_at_head() const { return head_done_; }

 private:
  // What a cell's t attribute says it holds.
  enum class CellType : std::uint8_t {
    Number,         // n, or no t
    SharedString,   // s
    Boolean,        // b
    ErrorValue,     // e
    IsoDate,        // d
    InlineString,   // inlineStr
    FormulaString,  // str
    Other,          // anything else: the cell is skipped
  };
  static CellType cell_type(std::string_view t);
  static std::uint32_t style_index(std::string_view s);

  XmlReader::Event next();
  void start_tag();
  void end_tag();
  void start_row(std::string_view r);
  void add_merged_area(std::string_view ref);
  // The position and kind of a cell from its attributes (ref_col/ref_row 0 when its r is
  // absent or invalid); a cell without a reference follows the one before it.
  void place_cell(std::uint32_t ref_col, std::uint32_t ref_row, CellType type, std::uint32_t style);
  void finish_cell();
  // Whether the cell in hand lies below the first rows asked for (head_rows_): then the
  // part's rest is left.
  bool past_head();
  // The value of a number cell, and of a shared string cell, once read (finish_cell's
  // steps for them).
  void store_number(double d);
  void store_shared(std::uint64_t index);
  // A reference (or a row's "N:N") past XFD1048576: the sheet is refused.
  [[noreturn]] void beyond_sheet(std::string reference) const;
  [[noreturn]] void bad_cell(Error::Fault fault, std::string detail = {}, std::uint64_t index = 0,
                             std::uint64_t count = 0) const;

  // The usual shape, from the parser's buffer: rows and cells until something else.
  void scan_fast();
  // One cell from just after "<c"; read tentatively, so that only a cell read whole
  // changes the state. Returns the position after the cell, or nullptr.
  const char* scan_cell(const char* p, const char* e);
  // The commonest shape of all, from just after "<c": attributes among r, t and s in
  // double quotes and one <v> of a plain number or string index, read in one pass with the
  // number parsed as it goes. Returns nullptr on anything else, having changed nothing.
  const char* scan_plain_cell(const char* p, const char* e);

  XmlReader& x_;
  const SharedStrings& shared_;
  const CellStyles& styles_;
  const bool date1904_;
  CellStore& out_;

  bool in_data_ = false;         // inside <sheetData>
  std::uint32_t head_rows_ = 0;  // > 0: the rows to read from the first row holding a value
  bool head_done_ = false;       // those rows are read: the part's rest is left (or only scanned)
  std::vector<Rect>* merged_areas_ = nullptr;
  std::uint32_t row_ = 0;  // the current row
  std::uint32_t col_ = 0;  // the last column seen in it

  // The cell being read
  bool in_cell_ = false;
  bool in_v_ = false, in_is_ = false, in_t_ = false;
  bool have_v_ = false, have_is_ = false;
  int phonetic_depth_ = 0;  // open <rPh> inside <is>
  CellType type_ = CellType::Number;
  std::uint32_t style_ = 0, cell_row_ = 0, cell_col_ = 0;
  std::string value_text_;   // the <v> text, decoded
  std::string inline_text_;  // the <is> text, decoded
  std::string scratch_;
  std::string_view value_raw_;  // the <v> text in the parser's buffer, when value_raw_ok_
  bool value_raw_ok_ = false;
};

}  // namespace tabulor::xlsx::detail
