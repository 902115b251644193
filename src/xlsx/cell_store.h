// The compact in-memory form of one worksheet's values: 16 bytes a cell, texts in one
// arena, shared strings by index into the workbook's table, and an index of the rows.
// The sheet scanner adds the cells in the order of the part; the store keeps them sorted
// by (row, column) and answers the Worksheet's questions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/reader.h"
#include "xlsx/shared_strings.h"
#include "xlsx/value.h"

namespace tabulor::xlsx::detail {

enum class StoredType : std::uint8_t { Number, DateTime, Boolean, Error, Text, Shared };

// 16 bytes a value.
struct StoredCell {
  std::uint16_t col = 0;  // 1..16384
  StoredType type = StoredType::Number;
  union {
    DateKind kind = DateKind::Date;  // DateTime
    // Text: 0, or 1 + the index of its format among the store's text formats.
    std::uint8_t text_format_slot;
  };
  // Text/Error: length in the sheet's text arena; Number/DateTime: FormatId; Shared: the
  // FormatId of a format that shows texts (CellFormat::text_format), else General.
  std::uint32_t len = 0;
  union {
    double number;
    std::uint64_t offset;  // Text/Error: offset in the arena; Shared: string index
  };
  StoredCell() : number(0) {}
};

class CellStore {
 public:
  explicit CellStore(std::shared_ptr<const SharedStrings> shared) : shared_(std::move(shared)) {}

  void reserve(std::size_t cells) { cells_.reserve(cells); }

  // Adds a cell at (row, col); cells normally arrive in order, row by row.
  void add(StoredCell c, std::uint32_t row, std::uint32_t col) {
    c.col = static_cast<std::uint16_t>(col);
    if (sorted_ && (row > last_row_added_ || (row == last_row_added_ && col > last_col_added_))) {
      if (row != last_row_added_) {
        row_no_.push_back(row);
        row_begin_.push_back(static_cast<std::uint32_t>(cells_.size()));
      }
    } else if (sorted_) {
      start_unsorted();
    }
    if (!sorted_) cell_rows_.push_back(row);
    last_row_added_ = row;
    last_col_added_ = col;
    cells_.push_back(c);
  }

  // A Text or Error cell whose text goes to the arena; a Text cell in this format (one
  // that shows texts, or General).
  void add_text(StoredType type, std::string_view text, std::uint32_t row, std::uint32_t col,
                FormatId format = kGeneralFormat) {
    StoredCell c;
    c.type = type;
    c.text_format_slot = type == StoredType::Text && format != kGeneralFormat ? slot_of_text_format(format) : 0;
    // A text longer than a cell holds is kept as far as the cells read need it.
    const std::string_view kept = text_as_read(text);
    c.offset = texts_.size();
    c.len = static_cast<std::uint32_t>(kept.size());
    texts_ += kept;
    add(c, row, col);
  }

  // While adding: whether the cells so far came in order, and the first row holding one
  // (0 before any).
  bool in_order() const { return sorted_; }
  std::uint32_t first_row() const { return row_no_.empty() ? 0 : row_no_.front(); }

  // After the last cell: sorts cells that came out of order (a later duplicate wins),
  // closes the row index and works out the used range.
  void finish();

  Rect used_range() const { return used_; }
  std::uint64_t bytes_held() const {
    return cells_.capacity() * sizeof(StoredCell) + texts_.capacity() +
           (row_no_.capacity() + row_begin_.capacity() + cell_rows_.capacity()) * sizeof(std::uint32_t);
  }
  std::uint32_t last_value_row() const { return last_row_; }
  void for_each_row(const Rect& rect, const std::function<void(std::span<const CellValue>)>& fn) const;
  void for_each_sparse_row(const Rect& rect, const std::function<void(const SparseRow&)>& fn) const;
  CellValue cell(std::uint32_t row, std::uint32_t col) const;

 private:
  void start_unsorted();
  std::uint8_t slot_of_text_format(FormatId format);
  void fill(CellValue& out, const StoredCell& c) const;

  std::shared_ptr<const SharedStrings> shared_;
  std::string texts_;
  // The formats of the sheet's inline text cells (a sheet has a few), by slot.
  std::vector<FormatId> text_formats_;
  std::vector<StoredCell> cells_;
  std::vector<std::uint32_t> row_no_;        // the rows that hold cells, ascending
  std::vector<std::uint32_t> row_begin_{0};  // row i's cells are [row_begin_[i], row_begin_[i+1])
  Rect used_;
  std::uint32_t last_row_ = 0;
  // While adding
  bool sorted_ = true;
  std::uint32_t last_row_added_ = 0, last_col_added_ = 0;
  std::vector<std::uint32_t> cell_rows_;  // the row of each cell, only once they arrive out of order
};

}  // namespace tabulor::xlsx::detail

namespace tabulor::xlsx {

struct Worksheet::Impl {
  explicit Impl(std::string sheet_title, std::shared_ptr<const detail::SharedStrings> shared)
      : title(std::move(sheet_title)), cells(std::move(shared)) {}
  std::string title;
  detail::CellStore cells;
  std::vector<Rect> merged_areas;
  bool cells_below_head = false;
};

}  // namespace tabulor::xlsx
