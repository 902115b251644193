// Rows of the result formatted away from the writer, on the thread that read them, so
// that the writer only joins the pieces in order and deflates them. A run of rows is
// gone through twice: first noted (its new texts numbered and escaped, its number formats
// listed in order of first use), then, once the writer has given it the index of its
// first text and fixed the styles of its formats, formatted into pieces of sheet XML. The
// pieces are the bytes the writer would have made of the same rows itself.
#pragma once

#include <algorithm>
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

// How the result's rows lie on its sheets: the first sheet takes rows_per_sheet of them;
// every later one begins with the first sheet's first `repeated` rows (the result's
// header, which the writer repeats there) and takes rows_per_sheet - repeated more.
struct SheetSplit {
  std::uint32_t rows_per_sheet = kMaxRows;
  std::uint32_t repeated = 0;

  // The rows repeated: none unless a sheet has room for more than them.
  std::uint32_t repeated_rows() const { return repeated < rows_per_sheet ? repeated : 0; }
  struct Place {
    std::uint32_t sheet;   // from 0
    std::uint32_t before;  // rows before it on its sheet, repeated ones included
  };
  // Where the result's row `index` goes (from 0, counted over all sheets without the
  // repeated rows).
  Place place(std::uint64_t index) const {
    const std::uint32_t per_sheet = std::max<std::uint32_t>(rows_per_sheet, 1);
    if (index < per_sheet) return {0, static_cast<std::uint32_t>(index)};
    const std::uint32_t header = repeated_rows();
    const std::uint64_t later = index - per_sheet;
    const std::uint32_t per_later = per_sheet - header;
    return {static_cast<std::uint32_t>(1 + later / per_later), static_cast<std::uint32_t>(header + later % per_later)};
  }
};

// The notes of a run of rows: their texts and number formats, in the order the rows will
// be formatted.
class RowNotes {
 public:
  RowNotes();
  ~RowNotes();
  RowNotes(RowNotes&&) noexcept;
  RowNotes& operator=(RowNotes&&) noexcept;

  void note(const SparseRow& row);
  void clear();
  // Notes for the rows that follow these, as if noted on here: their texts numbered on
  // from these (a text seen here keeps its number), only the formats not listed here
  // listed; they hold only their own new texts and text cells. Takes these notes' memory
  // of texts: no more rows are noted here.
  RowNotes follow_on();

  // Number formats in order of first use (dates without one by the format of their kind),
  // those of texts among them.
  const std::vector<FormatId>& formats() const { return formats_; }
  // Cells held by the rows noted, for the bounds of the read-ahead.
  std::uint64_t cells() const { return cells_; }
  const detail::StringBlock& strings() const { return *strings_; }
  // Distinct new texts of the rows noted.
  std::uint32_t new_texts() const;
  // The number, within the run of notes these follow on from, of the first of them (0
  // unless made by follow_on).
  std::uint32_t first_text() const;
  // The index, within the run's new texts, of each text cell noted, in order.
  const std::vector<std::uint32_t>& text_ids() const { return text_ids_; }
  // The memory the notes take: a number for each text cell, and each new text's XML.
  std::uint64_t bytes_held() const;

 private:
  void note_format(FormatId format);

  std::unique_ptr<detail::StringBlock> strings_;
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
  // The widest value the piece shows in each column: (column, width in digit widths).
  std::vector<std::pair<std::uint32_t, std::uint16_t>> widths;
};

// Formats the rows noted, in the order noted, into pieces.
class PieceFormatter {
 public:
  // text_base: the writer's index of the notes' first new text; split: how the result's
  // rows lie on its sheets; first_row: the run's first row in the result, from 0, counted
  // over all its sheets without the repeated rows. A piece ends after the rows that later
  // sheets repeat, so that the writer can take them apart.
  PieceFormatter(const FixedStyles& styles, const RowNotes& notes, std::uint32_t text_base, SheetSplit split,
                 std::uint64_t first_row);
  ~PieceFormatter();

  void row(const SparseRow& row);
  // XML bytes held in the piece being made.
  std::size_t held() const;
  // The rows formatted since the last take, as one piece; none when there are none.
  bool take(RowPiece& piece);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tabulor::xlsx
