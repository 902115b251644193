/*
 * Builds the sorted row index over one sheet's cells and answers reads from it. Cells added in
 * order need only a list of rows; the first one out of order makes the store remember a row for
 * each cell, and finish then sorts them. Reads rely on finish having closed the index, and look up
 * rows and columns by binary search. Both row walks turn stored cells into CellValues through
 * fill, the dense walk being built on the sparse one, and Worksheet forwards its questions here.
 */
#include "xlsx/cell_store.h"

#include <algorithm>
#include <numeric>

namespace tabulor::xlsx::detail {

// Runs before add appends the first cell that breaks the order, and gives the cells already stored
// their rows. While adding, row_begin_ still has its leading 0, so row i starts at row_begin_[i +
// 1]. With row_no_ {1, 3}, row_begin_ {0, 0, 2} and 3 cells, cell_rows_ becomes {1, 1, 3}.
void CellStore::start_unsorted() {
  sorted_ = false;
  cell_rows_.reserve(cells_.size() + 1);
  for (std::size_t i = 0; i < row_no_.size(); ++i) {
    const std::size_t end = i + 1 < row_no_.size() ? row_begin_[i + 2] : cells_.size();
    cell_rows_.insert(cell_rows_.end(), end - row_begin_[i + 1], row_no_[i]);
  }
}

void CellStore::finish() {
  // The total closes the last row, so that readers can take row_begin_[ri + 1] as the end of any
  // row: {0, 0, 2} with 3 cells becomes {0, 2, 3}.
  row_begin_.push_back(static_cast<std::uint32_t>(cells_.size()));
  row_begin_.erase(row_begin_.begin());  // the leading 0 of an empty index
  if (row_begin_.empty() || row_begin_.front() != 0) row_begin_.insert(row_begin_.begin(), 0);

  if (!sorted_) {
    // Cells out of order: sort by (row, column); a later duplicate wins.
    std::vector<std::uint32_t> order(cells_.size());
    std::iota(order.begin(), order.end(), 0u);
    // Stability keeps cells of equal position in the order they arrived, which the duplicate check
    // below depends on.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return cell_rows_[a] != cell_rows_[b] ? cell_rows_[a] < cell_rows_[b] : cells_[a].col < cells_[b].col;
    });
    std::vector<StoredCell> cells;
    cells.reserve(order.size());
    row_no_.clear();
    row_begin_.assign(1, 0);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::uint32_t k = order[i];
      // A cell is dropped when the next one has the same position. A at (2, 1), B at (1, 1) and C
      // at (2, 1) sort as B, A, C; A goes, leaving row_no_ {1, 2} and row_begin_ {0, 1, 2}.
      if (i + 1 < order.size() && cell_rows_[order[i + 1]] == cell_rows_[k] &&
          cells_[order[i + 1]].col == cells_[k].col)
        continue;
      if (row_no_.empty() || row_no_.back() != cell_rows_[k]) {
        if (!row_no_.empty()) row_begin_.push_back(static_cast<std::uint32_t>(cells.size()));
        row_no_.push_back(cell_rows_[k]);
      }
      cells.push_back(cells_[k]);
    }
    row_begin_.push_back(static_cast<std::uint32_t>(cells.size()));
    cells_.swap(cells);
    // The swap gives up the memory; clear would keep the capacity, which bytes_held counts.
    std::vector<std::uint32_t>().swap(cell_rows_);
  }
  if (cells_.capacity() > 2 * cells_.size()) cells_.shrink_to_fit();
  if (!cells_.empty()) {
    std::uint32_t minc = kMaxCols, maxc = 1;
    // The rows are sorted, so their ends give the row range, but the widest columns may be in any
    // row.
    for (const StoredCell& c : cells_)
      minc = std::min<std::uint32_t>(minc, c.col), maxc = std::max<std::uint32_t>(maxc, c.col);
    used_ = Rect{row_no_.front(), row_no_.back(), minc, maxc};
    last_row_ = row_no_.back();
  }
}

// Slots count from 1, since 0 in a cell stands for no text format of its own.
std::uint8_t CellStore::slot_of_text_format(FormatId format) {
  for (std::size_t i = 0; i < text_formats_.size(); ++i)
    if (text_formats_[i] == format) return static_cast<std::uint8_t>(i + 1);
  // A byte numbers the slots: past 255 formats of texts in one sheet (no real sheet has
  // that many) a text shows as it is.
  if (text_formats_.size() == 255) return 0;
  text_formats_.push_back(format);
  return static_cast<std::uint8_t>(text_formats_.size());
}

// out may still hold an earlier cell, so the format is reset first and type tells which of the
// other fields counts.
void CellStore::fill(CellValue& out, const StoredCell& c) const {
  out.format = kGeneralFormat;
  // A value that held a text in an earlier row keeps none now unless it is one.
  if (c.type != StoredType::Text && c.type != StoredType::Error && c.type != StoredType::Shared) out.text.clear();
  switch (c.type) {
    case StoredType::Number:
      out.type = ValueType::Number;
      out.number = c.number;
      out.format = c.len;
      break;
    case StoredType::DateTime:
      out.type = ValueType::DateTime;
      out.number = c.number;
      out.date_kind = c.kind;
      out.format = c.len;
      break;
    case StoredType::Boolean:
      out.type = ValueType::Boolean;
      out.boolean = c.number != 0;
      break;
    case StoredType::Error:
      out.type = ValueType::Error;
      out.text.assign(texts_, static_cast<std::size_t>(c.offset), c.len);
      break;
    case StoredType::Text:
      out.type = ValueType::Text;
      out.text.assign(texts_, static_cast<std::size_t>(c.offset), c.len);
      if (c.text_format_slot != 0) out.format = text_formats_[c.text_format_slot - 1];
      break;
    case StoredType::Shared: {
      out.type = ValueType::Text;
      // A shared text's len is its format, not a length; its offset is an index into the shared
      // table.
      out.format = c.len;
      out.text.assign(shared_->get(static_cast<std::size_t>(c.offset)));
      break;
    }
  }
}

void CellStore::for_each_row(const Rect& rect, const std::function<void(std::span<const CellValue>)>& fn) const {
  // The cells present spread over a row of every position; only those set are cleared.
  std::vector<CellValue> row;
  std::vector<std::uint32_t> set;
  for_each_sparse_row(rect, [&](const SparseRow& cells) {
    row.resize(cells.width);
    for (const std::uint32_t k : set) {
      row[k].type = ValueType::Empty;
      row[k].text.clear();
    }
    // Remembers the positions filled now, so that the next row clears just these.
    set.assign(cells.columns.begin(), cells.columns.end());
    for (std::size_t i = 0; i < cells.values.size(); ++i) row[cells.columns[i]] = cells.values[i];
    fn(std::span<const CellValue>(row.data(), row.size()));
  });
}

// Calls fn once for every row of the clamped rect, also for rows without cells, and with width 0
// when no column is left. The spans passed point into buffers that the next row overwrites, so fn
// must copy what it keeps.
void CellStore::for_each_sparse_row(const Rect& rect, const std::function<void(const SparseRow&)>& fn) const {
  const std::uint32_t first_row = std::max<std::uint32_t>(rect.first_row, 1);
  const std::uint32_t last_row = std::min<std::uint32_t>(rect.last_row, kMaxRows);
  const std::uint32_t first_col = std::max<std::uint32_t>(rect.first_col, 1);
  const std::uint32_t last_col = std::min<std::uint32_t>(rect.last_col, kMaxCols);
  if (first_row > last_row) return;
  const std::size_t width = first_col <= last_col ? last_col - first_col + 1 : 0;
  // The values keep their texts' room from row to row.
  std::vector<CellValue> values;
  std::vector<std::uint32_t> columns;
  const SparseRow empty_row{{}, {}, width};
  std::size_t ri =
      static_cast<std::size_t>(std::lower_bound(row_no_.begin(), row_no_.end(), first_row) - row_no_.begin());
  for (std::uint64_t r = first_row; r <= last_row; ++r) {
    if (ri >= row_no_.size() || row_no_[ri] != r || width == 0) {
      // A stored row skipped because of the zero width must still be stepped over, or ri would
      // fall behind r.
      if (ri < row_no_.size() && row_no_[ri] == r) ++ri;
      fn(empty_row);
      continue;
    }
    const StoredCell* b = cells_.data() + row_begin_[ri];
    const StoredCell* e = cells_.data() + row_begin_[ri + 1];
    ++ri;
    const StoredCell* c =
        std::lower_bound(b, e, first_col, [](const StoredCell& x, std::uint32_t v) { return x.col < v; });
    std::size_t n = 0;
    columns.clear();
    for (; c != e && c->col <= last_col; ++c, ++n) {
      // values only grows, so entries from n on may be left from a longer row; the span below
      // stops at n.
      if (n == values.size()) values.emplace_back();
      fill(values[n], *c);
      // Columns are passed relative to the rect: with first_col 3, a cell in column 5 gets
      // position 2.
      columns.push_back(c->col - first_col);
    }
    fn(SparseRow{std::span<const CellValue>(values.data(), n), columns, width});
  }
}

// A position without a cell, or outside the sheet, gives a default CellValue.
CellValue CellStore::cell(std::uint32_t row, std::uint32_t col) const {
  CellValue out;
  auto it = std::lower_bound(row_no_.begin(), row_no_.end(), row);
  if (it == row_no_.end() || *it != row) return out;
  const std::size_t ri = static_cast<std::size_t>(it - row_no_.begin());
  const StoredCell* b = cells_.data() + row_begin_[ri];
  const StoredCell* e = cells_.data() + row_begin_[ri + 1];
  const StoredCell* c = std::lower_bound(b, e, col, [](const StoredCell& x, std::uint32_t v) { return x.col < v; });
  if (c != e && c->col == col) fill(out, *c);
  return out;
}

}  // namespace tabulor::xlsx::detail

namespace tabulor::xlsx {

// These members are defined where Impl is complete, as unique_ptr needs that to delete it. A
// moved-from Worksheet has no Impl, and the accessors below must not be called on it.
Worksheet::Worksheet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Worksheet::Worksheet(Worksheet&&) noexcept = default;
Worksheet& Worksheet::operator=(Worksheet&&) noexcept = default;
Worksheet::~Worksheet() = default;

const std::string& Worksheet::title() const { return impl_->title; }
Rect Worksheet::used_range() const { return impl_->cells.used_range(); }
std::uint32_t Worksheet::last_value_row() const { return impl_->cells.last_value_row(); }
bool Worksheet::has_cells_below_head() const { return impl_->cells_below_head; }
const std::vector<Rect>& Worksheet::merged_areas() const { return impl_->merged_areas; }
std::uint64_t Worksheet::bytes_held() const { return impl_->cells.bytes_held(); }

void Worksheet::for_each_row(const Rect& rect, const std::function<void(std::span<const CellValue>)>& fn) const {
  impl_->cells.for_each_row(rect, fn);
}

void Worksheet::for_each_sparse_row(const Rect& rect, const std::function<void(const SparseRow&)>& fn) const {
  impl_->cells.for_each_sparse_row(rect, fn);
}

CellValue Worksheet::cell(std::uint32_t row, std::uint32_t col) const { return impl_->cells.cell(row, col); }

}  // namespace tabulor::xlsx
