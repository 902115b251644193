// The rows of the result for the transverse layout: every chosen sheet's rows a block,
// the blocks side by side, each sheet's first row beside the others' first. Nothing is
// written before the last workbook has been read, so the blocks are held compactly (16
// bytes a cell plus its text) until then. The first block sets the number of result rows;
// rows of later blocks beyond it are never written, so they are not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "merge/merge_endings.h"
#include "merge/merge_request.h"
#include "merge/prepared_book.h"
#include "merge/result_rows.h"
#include "xlsx/value.h"

namespace tabulor::merge {

class TransverseBlocks {
 public:
  // The sheets of a workbook read whole (its path as listed), a block each, after those
  // of the workbooks before it; every sheet but the first of the merge leaves out its
  // rectangles' first header rows. The ending of a sheet with a range error: the merge
  // ends there. Cells whose texts were cut go to cuts. Throws TooWide, StopRequested.
  // What a workbook gave: the rows of its blocks the result keeps, and how far down the
  // result its deepest block reaches.
  struct BookRows {
    std::uint64_t kept = 0;
    std::uint64_t deepest = 0;
  };
  std::optional<Ending> add_book(const PreparedBook& book, const MergeRequest& request,
                                 const std::filesystem::path& path, StopPoll& poll, CutCells& cuts, BookRows& rows);

  // The result rows, every block's row beside the others'.
  void write_to(ResultSheets& out) const;

 private:
  // A new block, whose rows end with suffix (numbered: its last a row number); then its
  // rows one by one. A row beyond the
  // first block's rows is not kept (false): the result has as many rows as the first block.
  void begin_block(std::span<const xlsx::CellValue> suffix, bool numbered);
  bool add_row(const Row& values, std::uint32_t row_number);

  // A value the row holds (empty ones are not kept).
  struct Packed {
    union {
      double number;               // a boolean's as 0 or 1
      xlsx::FormatId text_format;  // a text's format (General for an error)
    };
    std::uint32_t text_size_or_format;  // a number's FormatId, the length of any other value's text
    xlsx::ValueType type;
    xlsx::DateKind date_kind;
    std::uint16_t column;  // its position in the row, from 0
  };
  struct Block {
    std::vector<Packed> cells;
    std::string text;
    std::vector<std::size_t> row_end;        // end of each row in cells
    std::vector<std::size_t> text_end;       // end of each row in text
    std::vector<std::uint16_t> width;        // positions of each row, its name columns left out
    std::vector<xlsx::CellValue> suffix;     // the name columns, the same on every row but its row number
    bool numbered = false;                   // the suffix ends with a row-number column
    std::vector<std::uint32_t> row_numbers;  // then each row's number in its sheet
    std::size_t rows() const { return row_end.size(); }
  };
  std::vector<Block> blocks_;
  std::vector<std::size_t> widths_;  // width of each result row so far
  std::size_t sheets_ = 0;           // sheets merged so far
};

}  // namespace tabulor::merge
