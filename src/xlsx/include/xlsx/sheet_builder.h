// What the readers of other workbook formats (.xls, .csv) need to stand behind the same
// Workbook and Worksheet as an xlsx workbook: a worksheet filled cell by cell in the same
// compact store, a workbook whose sheets another reader reads when asked for, and the rule
// that gives a number its format and date kind from the format's id and code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/number_format.h"
#include "xlsx/reader.h"
#include "xlsx/value.h"

namespace tabulor::xlsx {

// The format a number of a cell style carries, and what part of a date it shows (none:
// the number is no date); and whether the format has a section that shows texts (such as
// @ or "客户："@), the only kind a text cell carries.
struct CellFormat {
  std::optional<DateKind> date_kind;
  FormatId format = kGeneralFormat;
  bool shows_text = false;

  // The format a text cell of this style carries: General unless the format shows texts.
  FormatId text_format() const { return shows_text ? format : kGeneralFormat; }
};

// A format the workbook spells out: id with its code. Ids whose look every Excel shares
// stay ids, a code that is empty, "General" or longer than Excel takes shows as General,
// and any other code is carried by its text.
CellFormat format_of_code(unsigned id, std::string_view code);
// A format spelt out without an id of Excel's (Excel 2-4 number their formats by their
// order): a standard id when the code is that format's, else carried by its code.
CellFormat format_of_code_alone(std::string_view code);
// A format id the workbook does not spell out: a built-in one as it is, an undefined
// custom id as General.
CellFormat format_of_id(unsigned id);

// One worksheet filled cell by cell, 1-based. Cells may come in any order (a later one
// at the same place wins).
class SheetBuilder {
 public:
  explicit SheetBuilder(std::string title);
  SheetBuilder(SheetBuilder&&) noexcept;
  SheetBuilder& operator=(SheetBuilder&&) noexcept;
  ~SheetBuilder();

  // A number in this format: a date when the format shows one. date1904: the number
  // counts days in the 1904 system (only a value shown as a date moves to the 1900 count).
  void number(std::uint32_t row, std::uint32_t col, double value, const CellFormat& format, bool date1904 = false);
  // A text in the cell style's format (kept only when it shows texts: CellFormat::text_format).
  void text(std::uint32_t row, std::uint32_t col, std::string_view text, FormatId format = kGeneralFormat);
  void boolean(std::uint32_t row, std::uint32_t col, bool value);
  void error(std::uint32_t row, std::uint32_t col, std::string_view code);
  void datetime(std::uint32_t row, std::uint32_t col, double serial, DateKind kind, FormatId format);
  // A merged area of the sheet, 1-based (Worksheet::merged_areas).
  void merged_area(const Rect& area);

  // The worksheet, done; the builder is empty afterwards.
  Worksheet finish();

 private:
  std::unique_ptr<Worksheet::Impl> sheet_;
};

// The sheets of a workbook that another reader reads, one when it is asked for
// (Workbook::of_sheets).
class SheetSource {
 public:
  virtual ~SheetSource() = default;
  // The sheet at this position of the workbook's sheets (a worksheet): whole, or with
  // head_rows > 0 at least its first head_rows rows from the first that holds a value.
  virtual Worksheet read(std::size_t sheet_index, std::uint32_t head_rows) const = 0;
};

}  // namespace tabulor::xlsx
