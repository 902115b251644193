/*
 * Turns rows into pieces of sheet XML in two passes. RowNotes goes over the rows first, gathering
 * the formats they use and numbering their texts; PieceFormatter then takes the same rows in the
 * same order and writes them out, walking the noted text numbers from the front. The notes must
 * outlive the formatter and stay unchanged meanwhile, because it keeps a pointer into their ids.
 * Finished pieces queue up in the formatter's state until take() hands them out.
 */
#include "xlsx/row_pieces.h"

#include <algorithm>
#include <cmath>

#include "xlsx/shared_string_table.h"
#include "xlsx/sheet_xml.h"

namespace tabulor::xlsx {

using detail::OutputStyles;
using detail::SheetXml;

// ---- RowNotes -------------------------------------------------------------------------

RowNotes::RowNotes() : strings_(std::make_unique<detail::StringBlock>()) {}
RowNotes::~RowNotes() = default;
// A moved-from RowNotes has no string block left, so it may only be destroyed or assigned to.
RowNotes::RowNotes(RowNotes&&) noexcept = default;
RowNotes& RowNotes::operator=(RowNotes&&) noexcept = default;

std::uint32_t RowNotes::new_texts() const { return strings_->size(); }
std::uint64_t RowNotes::bytes_held() const {
  return text_ids_.capacity() * sizeof(std::uint32_t) + strings_->xml().capacity();
}
std::uint32_t RowNotes::first_text() const { return strings_->first(); }

// The format memory is copied but formats_ starts empty, so the new notes list just the formats
// that these and earlier ones have not met. Texts work alike: after three texts numbered 0 to 2, a
// new one gets 3, while a remembered one keeps its old number.
RowNotes RowNotes::follow_on() {
  RowNotes next;
  *next.strings_ = strings_->follow_on();
  next.format_seen_ = format_seen_;
  next.last_format_ = last_format_;
  return next;
}

void RowNotes::clear() {
  strings_->clear();
  formats_.clear();
  format_seen_.clear();
  last_format_ = kGeneralFormat;
  text_ids_.clear();
  cells_ = 0;
}

// Lists formats in order of first use. For formats 5, 5, 7, 5 the second 5 stops at the
// last_format_ check and the last one at format_seen_, which leaves 5, 7 in formats_.
void RowNotes::note_format(FormatId format) {
  if (format == last_format_) return;
  last_format_ = format;
  if (format >= format_seen_.size()) format_seen_.resize(std::size_t{format} + 1, false);
  if (!format_seen_[format]) {
    format_seen_[format] = true;
    formats_.push_back(format);
  }
}

void RowNotes::note(const SparseRow& row) {
  cells_ += row.values.size();
  for (const CellValue& v : row.values) {
    switch (v.type) {
      case ValueType::Number:
      case ValueType::DateTime: {
        // The same choice as the sheet's cells make: a value that is not finite is an
        // error cell and takes no style.
        if (!std::isfinite(v.number)) break;
        FormatId format = v.format;
        // A General number needs no style, but a General date would show as a bare number, so it
        // gets a fallback format for its kind.
        if (format == kGeneralFormat) {
          if (v.type != ValueType::DateTime) break;
          format = detail::fallback_date_format(v.date_kind);
        }
        note_format(format);
        break;
      }
      case ValueType::Text:
        if (v.format != kGeneralFormat) note_format(v.format);
        text_ids_.push_back(strings_->add(v.text));
        break;
      case ValueType::Error:
        // Only an error whose text is not a known code needs a string entry.
        if (!detail::is_error_code(v.text)) text_ids_.push_back(strings_->add(v.text));
        break;
      case ValueType::Empty:
      case ValueType::Boolean: break;
    }
  }
}

// ---- PieceFormatter -------------------------------------------------------------------

struct PieceFormatter::State {
  State(const FixedStyles& fixed, const RowNotes& notes, std::uint32_t base, SheetSplit sheet_split,
        std::uint64_t first)
      : styles(fixed.styles()),
        xml(styles, unused),
        next_text(notes.text_ids().data()),
        text_base(base),
        split(sheet_split),
        next_row(first) {}

  // Must run before xml is reset for the next piece. Rows are counted from the top of the sheet,
  // skipped ones included: with first_row 101 and 150 rows written, the piece holds 150 - 101 + 1
  // = 50.
  void close_piece() {
    if (!open) return;
    current.min_row = xml.min_row_written();
    current.max_row = xml.max_row_written();
    current.min_col = xml.min_col_written();
    current.max_col = xml.max_col_written();
    current.rows = xml.rows_written() - current.first_row + 1;
    current.widths = xml.widths();
    done.push_back(std::move(current));
    current = RowPiece{};
    open = false;
  }

  // The order of styles, unused and xml matters: xml is constructed from the two before it.
  OutputStyles styles;
  detail::SharedStringTable unused;  // every text's index comes from the notes
  SheetXml xml;
  const std::uint32_t* next_text;
  const std::uint32_t text_base;
  const SheetSplit split;
  std::uint64_t next_row;
  bool open = false;
  RowPiece current;
  std::vector<RowPiece> done;
  std::size_t taken = 0;  // pieces of done already handed out
};

PieceFormatter::PieceFormatter(const FixedStyles& styles, const RowNotes& notes, std::uint32_t text_base,
                               SheetSplit split, std::uint64_t first_row)
    : state_(std::make_unique<State>(styles, notes, text_base, split, first_row)) {}
PieceFormatter::~PieceFormatter() = default;

void PieceFormatter::row(const SparseRow& row) {
  State& s = *state_;
  const SheetSplit::Place place = s.split.place(s.next_row++);
  if (s.open && s.current.sheet != place.sheet) s.close_piece();
  if (!s.open) {
    s.open = true;
    s.current.sheet = place.sheet;
    s.current.first_row = place.before + 1;
    s.xml.reset();
    s.xml.skip_rows(place.before);
  }
  s.xml.append_row(s.current.xml, row, s.next_text, s.text_base);
  // Ends a piece right after the repeated rows of the first sheet, so that no piece mixes them
  // with the rows below.
  if (place.sheet == 0 && place.before + 1 == s.split.repeated_rows()) s.close_piece();
}

std::size_t PieceFormatter::held() const { return state_->current.xml.size(); }

// Once the finished pieces are used up, closes the open one and hands that out too, so a call
// between rows cuts the piece there and the next row starts another. Returns false when no row is
// waiting.
bool PieceFormatter::take(RowPiece& piece) {
  State& s = *state_;
  if (s.taken == s.done.size()) {
    s.done.clear();
    s.taken = 0;
    s.close_piece();
    if (s.done.empty()) return false;
  }
  piece = std::move(s.done[s.taken++]);
  return true;
}

}  // namespace tabulor::xlsx
