// Rows of the result formatted away from the writer, on the thread that read them, so
// that the writer only joins the pieces in order and deflates them. A run of rows is
// gone through twice: first noted (its new texts numbered and escaped, its number formats
// listed in order of first use), then, once the writer has given it the index of its
// first text and fixed the styles of its formats, formatted into pieces of sheet XML. The
// pieces are the bytes the writer would have made of the same rows itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "xlsx/number_format.h"
#include "xlsx/value.h"

namespace tabulor::xlsx {

namespace detail {
class OutputStyles;
class StringBlock;
}  // namespace detail

// Rows of a sheet's beginning that are measured for the column widths.
inline constexpr std::uint32_t kMeasuredRows = 2000;

// The notes of a run of rows: their texts and number formats, in the order the rows will
// be formatted.
class RowNotes {
 public:
  RowNotes();
  ~RowNotes();
  RowNotes(RowNotes&&) noexcept;
  RowNotes& operator=(RowNotes&&) noexcept;

  void note(std::span<const CellValue> row);
  void clear();

  // Number formats in order of first use (dates without one by the format of their kind).
  const std::vector<FormatId>& formats() const { return formats_; }
  // Cells of the rows noted, for the bounds of the read-ahead.
  std::uint64_t cells() const { return cells_; }
  const detail::StringBlock& strings() const { return *strings_; }
  // Distinct new texts of the rows noted.
  std::uint32_t new_texts() const;
  // The index, within the run's new texts, of each text cell noted, in order.
  const std::vector<std::uint32_t>& text_ids() const { return text_ids_; }

 private:
  std::unique_ptr<detail::StringBlock> strings_;
  std::unique_ptr<detail::OutputStyles> probe_;  // the formats of dates without one
  std::vector<FormatId> formats_;
  std::vector<bool> format_seen_;
  FormatId last_format_ = kGeneralFormat;
  std::vector<std::uint32_t> text_ids_;
  std::uint64_t cells_ = 0;
};

// The writer's cell styles as they stand once a run's formats have been given theirs.
class FixedStyles {
 public:
  explicit FixedStyles(std::shared_ptr<const detail::OutputStyles> styles) : styles_(std::move(styles)) {}
  const detail::OutputStyles& styles() const { return *styles_; }

 private:
  std::shared_ptr<const detail::OutputStyles> styles_;
};

// Formatted rows of one result sheet.
struct RowPiece {
  std::uint32_t sheet = 0;      // the result sheet, from 0
  std::uint32_t first_row = 0;  // sheet row number of the first row
  std::uint32_t rows = 0;       // rows formatted, empty ones included
  std::string xml;
  std::uint32_t min_row = 0, max_row = 0, min_col = 0, max_col = 0;  // range of the values; 0 when none
  // For each row among the sheet's first kMeasuredRows: where its XML ends, and where its
  // widenings of the columns end in growth.
  std::vector<std::size_t> measured_end;
  std::vector<std::size_t> growth_end;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> growth;  // (column, width)
};

// Formats the rows noted, in the order noted, into pieces.
class PieceFormatter {
 public:
  // text_base: the writer's index of the notes' first new text; rows_per_sheet: rows of a
  // result sheet before the next begins; first_row: the run's first row in the result,
  // from 0, counted over all its sheets.
  PieceFormatter(const FixedStyles& styles, const RowNotes& notes, std::uint32_t text_base,
                 std::uint32_t rows_per_sheet, std::uint64_t first_row);
  ~PieceFormatter();

  void row(std::span<const CellValue> row);
  // XML bytes held in the piece being made.
  std::size_t held() const;
  // The rows formatted since the last take, as one piece; none when there are none.
  bool take(RowPiece& piece);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tabulor::xlsx
