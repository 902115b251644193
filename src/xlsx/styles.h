// The cell styles of a workbook (xl/styles.xml) as far as values need them: for each cell
// style (an index into <cellXfs>), its number format as the result carries it, whether
// that format shows a date, a time or a date and time, and the format a text cell of the
// style carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xlsx/number_format.h"
#include "xlsx/sheet_builder.h"
#include "xlsx/value.h"

namespace tabulor::xlsx::detail {

class Package;

class CellStyles {
 public:
  std::size_t size() const { return format_.size(); }
  // The date kind of a style's format, or nullopt for a style that is no date (also for
  // an index past the table). Inline: asked once per number cell.
  std::optional<DateKind> date_kind(std::uint32_t style) const {
    if (style >= date_.size() || date_[style] == 0) return std::nullopt;
    return static_cast<DateKind>(date_[style] - 1);
  }
  // The format a cell of this style carries (General past the table).
  FormatId format(std::uint32_t style) const { return style < format_.size() ? format_[style] : kGeneralFormat; }
  // The format a text cell of this style carries: General unless the format shows texts.
  FormatId text_format(std::uint32_t style) const {
    return style < text_format_.size() ? text_format_[style] : kGeneralFormat;
  }

  void add(const CellFormat& format) {
    date_.push_back(format.date_kind ? static_cast<std::uint8_t>(1 + static_cast<int>(*format.date_kind)) : 0);
    format_.push_back(format.format);
    text_format_.push_back(format.text_format());
  }

 private:
  std::vector<std::uint8_t> date_;  // 0: no date; 1 + DateKind
  std::vector<FormatId> format_;
  std::vector<FormatId> text_format_;
};

// Reads the styles part ("" or absent: no styles, so nothing is a date).
CellStyles read_styles(const Package& package, const std::string& part);

}  // namespace tabulor::xlsx::detail
