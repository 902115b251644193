// The formats of number cells, and worksheets filled by the readers of other formats.
#include "xlsx/sheet_builder.h"

#include "platform/text.h"
#include "xlsx/cell_store.h"
#include "xlsx/numfmt.h"

namespace tabulor::xlsx {

using namespace detail;

CellFormat format_of_code(unsigned id, std::string_view code) {
  // Ids of the formats every Excel shows alike stay ids when the code is theirs; any other
  // format spelt out (a locale-dependent built-in id, a built-in id given a code of its
  // own, or a custom id) is carried by its code, so the result looks as the source workbook
  // does. An empty code, or one longer than the 255 characters Excel takes, is not
  // carried: such cells show as General in the result, as do codes that say so.
  const bool standard_id = id <= 4 || (id >= 9 && id <= 22) || (id >= 37 && id <= 40) || (id >= 45 && id <= 49);
  const bool standard = standard_id && is_builtin_code(id, code);
  std::size_t chars = 0;
  for (const char ch : code) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  const FormatId format = standard ? static_cast<FormatId>(id)
                          : chars == 0 || chars > 255 || platform::ascii_lower(code) == "general" ? kGeneralFormat
                                                                                                  : custom_format(code);
  return CellFormat{format_date_kind(code), format, format != kGeneralFormat && !text_section(code).empty()};
}

CellFormat format_of_code_alone(std::string_view code) {
  for (unsigned id = 0; id <= 49; ++id)
    if (is_builtin_code(id, code)) return format_of_code(id, code);
  return format_of_code(kFirstCustomFormat, code);
}

CellFormat format_of_id(unsigned id) {
  constexpr unsigned kTextFormatId = 49;  // "@"
  return CellFormat{builtin_date_kind(id), id < kFirstCustomFormat ? static_cast<FormatId>(id) : kGeneralFormat,
                    id == kTextFormatId};
}

SheetBuilder::SheetBuilder(std::string title) : sheet_(std::make_unique<Worksheet::Impl>(std::move(title), nullptr)) {}
SheetBuilder::SheetBuilder(SheetBuilder&&) noexcept = default;
SheetBuilder& SheetBuilder::operator=(SheetBuilder&&) noexcept = default;
SheetBuilder::~SheetBuilder() = default;

void SheetBuilder::number(std::uint32_t row, std::uint32_t col, double value, const CellFormat& format, bool date1904) {
  if (format.date_kind) {
    // A time of day or an elapsed duration is the same amount of time in either system.
    const DateKind kind = *format.date_kind;
    datetime(row, col, date1904 && kind != DateKind::Time ? value + kDays1900To1904 : value, kind, format.format);
    return;
  }
  StoredCell c;
  c.type = StoredType::Number;
  c.len = format.format;  // a number's format rides in len, which only texts use
  c.number = value;
  sheet_->cells.add(c, row, col);
}

void SheetBuilder::datetime(std::uint32_t row, std::uint32_t col, double serial, DateKind kind, FormatId format) {
  StoredCell c;
  c.type = StoredType::DateTime;
  c.kind = kind;
  c.len = format;
  c.number = serial;
  sheet_->cells.add(c, row, col);
}

void SheetBuilder::text(std::uint32_t row, std::uint32_t col, std::string_view text, FormatId format) {
  sheet_->cells.add_text(StoredType::Text, text, row, col, format);
}

void SheetBuilder::boolean(std::uint32_t row, std::uint32_t col, bool value) {
  StoredCell c;
  c.type = StoredType::Boolean;
  c.number = value ? 1 : 0;
  sheet_->cells.add(c, row, col);
}

void SheetBuilder::error(std::uint32_t row, std::uint32_t col, std::string_view code) {
  sheet_->cells.add_text(StoredType::Error, code, row, col);
}

void SheetBuilder::merged_area(const Rect& area) { sheet_->merged_areas.push_back(area); }

Worksheet SheetBuilder::finish() {
  sheet_->cells.finish();
  Worksheet done(std::move(sheet_));
  sheet_ = std::make_unique<Worksheet::Impl>(std::string(), nullptr);
  return done;
}

}  // namespace tabulor::xlsx
