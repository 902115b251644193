/*
 * Collects sheets as packed blocks, then unpacks them into result rows once the blocks are in.
 * add_book opens a block per sheet and feeds its rows to add_row, which lays cells and texts end
 * to end in two buffers and notes where each row stops in both. The blocks share widths_: its
 * length, set by the first block, decides which later rows are kept, and its entries guard the
 * column limit. write_to relies on reading the buffers in the order add_row filled them.
 */
#include "merge/transverse_blocks.h"

#include <algorithm>

#include "merge/merge_texts.h"

namespace tabulor::merge {

using xlsx::CellValue;

std::optional<Ending> TransverseBlocks::add_book(const PreparedBook& book, const MergeRequest& request,
                                                 const std::filesystem::path& path, StopPoll& poll, CutCells& cuts,
                                                 BookRows& rows) {
  for (const PreparedSheet& sheet : book.sheets) {
    if (sheet.ranges.error) {
      return Ending{MergeStatus::RangeError, std::string(range_error_message(*sheet.ranges.error))};
    }
    // Counted before the test below, so the first sheet of the merge sees 1 and keeps its headers;
    // the count runs on across workbooks.
    ++sheets_;
    const bool drop_headers = request.header_rows > 0 && sheets_ > 1;
    begin_block(name_columns(request, path, sheet.name), request.add_row_number_column);
    // A cut cell counts only in a row the result keeps.
    std::size_t cuts_kept = cuts.size();
    collect_rows(sheet, drop_headers, request.header_rows, poll, &cuts, [&](SourceRow from, const Row& values) {
      // A refused row takes its cut cells with it: the list goes back to its length after the row
      // before.
      if (!add_row(values, from.number)) cuts.resize(cuts_kept);
      cuts_kept = cuts.size();
    });
    rows.kept += blocks_.back().rows();
    rows.deepest = std::max<std::uint64_t>(rows.deepest, blocks_.back().rows());
  }
  return std::nullopt;
}

void TransverseBlocks::begin_block(std::span<const CellValue> suffix, bool numbered) {
  Block& block = blocks_.emplace_back();
  block.numbered = numbered;
  block.suffix.assign(suffix.begin(), suffix.end());
}

bool TransverseBlocks::add_row(const Row& values, std::uint32_t row_number) {
  Block& block = blocks_.back();
  const std::size_t index = block.rows();
  if (blocks_.size() > 1 && index >= widths_.size()) return false;
  const std::size_t width = values.width + block.suffix.size();
  if (blocks_.size() == 1) {
    widths_.push_back(width);
  } else {
    widths_[index] += width;
  }
  if (widths_[index] > xlsx::kMaxCols) throw TooWide();
  for (std::size_t k = 0; k < values.values.size(); ++k) {
    const CellValue& value = values.values[k];
    if (value.type == xlsx::ValueType::Empty) continue;
    const bool number = value.type == xlsx::ValueType::Number || value.type == xlsx::ValueType::DateTime;
    const bool text = !number && value.type != xlsx::ValueType::Boolean;
    Packed& cell = block.cells.emplace_back();
    if (text) {
      cell.text_format = value.type == xlsx::ValueType::Text ? value.format : xlsx::kGeneralFormat;
      cell.text_size_or_format = static_cast<std::uint32_t>(value.text.size());
      block.text += value.text;
    } else {
      cell.number = value.type == xlsx::ValueType::Boolean ? (value.boolean ? 1.0 : 0.0) : value.number;
      cell.text_size_or_format = number ? value.format : 0;
    }
    cell.type = value.type;
    cell.date_kind = value.date_kind;
    cell.column = static_cast<std::uint16_t>(values.columns[k]);
  }
  if (block.numbered) block.row_numbers.push_back(row_number);
  // Ends are stored, not starts: a row with texts ab and c, then a row with def, give row_end 2, 3
  // and text_end 3, 6, so the second row begins at cell 2 and character 3.
  block.row_end.push_back(block.cells.size());
  block.text_end.push_back(block.text.size());
  block.width.push_back(static_cast<std::uint16_t>(values.width));  // at most kMaxCols, checked above
  return true;
}

void TransverseBlocks::write_to(ResultSheets& out) const {
  RowAssembly row;
  CellValue value;
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    row.clear();
    std::size_t at = 0;  // where the block's row begins in the result row
    for (const Block& block : blocks_) {
      // A block without row i takes no columns there, and widths_ counts it the same way. With
      // block widths 3, 2, 2 and only one row in the second, the third starts at 5 in row 0 but at
      // 3 in row 1.
      if (i >= block.rows()) continue;
      std::size_t text_at = i == 0 ? 0 : block.text_end[i - 1];
      const std::size_t begin = i == 0 ? 0 : block.row_end[i - 1];
      for (std::size_t c = begin; c < block.row_end[i]; ++c) {
        const Packed& cell = block.cells[c];
        value.type = cell.type;
        value.date_kind = cell.date_kind;
        const bool text = cell.type == xlsx::ValueType::Text || cell.type == xlsx::ValueType::Error;
        value.boolean = cell.type == xlsx::ValueType::Boolean && cell.number != 0;
        value.number = text ? 0.0 : cell.number;
        if (!text) {
          value.format = cell.type == xlsx::ValueType::Boolean ? xlsx::kGeneralFormat : cell.text_size_or_format;
          value.text.clear();
        } else {
          value.format = cell.text_format;
          value.text.assign(block.text, text_at, cell.text_size_or_format);
          // Only lengths are stored, so the text position must advance past each text in cell
          // order.
          text_at += cell.text_size_or_format;
        }
        row.put(static_cast<std::uint32_t>(at + cell.column), value);
      }
      at += block.width[i];
      // Trailing empty cells were never stored, so the width is set explicitly; otherwise the name
      // columns would slide left into their place.
      row.set_width(at);
      row.append(block.suffix);
      if (block.numbered) row.set_row_number(block.row_numbers[i]);
      at = row.width();
    }
    out.append(row.row());
  }
}

}  // namespace tabulor::merge
