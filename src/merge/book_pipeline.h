// One workbook on its way to the result, in the stacked and row-per-sheet layouts: read
// (prepared_book.h), arranged, noted, placed, formatted. On the thread that read it, its
// rows are walked twice: noted (texts and formats in order of first use, errors
// found), then, once every workbook before it has been noted, formatted into pieces of
// sheet XML. Two steps run strictly in list order, each for one workbook after the other:
// arranging its sheets (which rows and columns they give the result) before its rows are
// noted, and placing it (its first result row, its first shared string, the styles of its
// formats) before they are formatted. The writer thread only joins the pieces; who calls
// the steps in that order is the read-ahead (read_ahead.h), or with one thread the pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merge/column_plan.h"
#include "merge/merge_endings.h"
#include "merge/merge_request.h"
#include "merge/prepared_book.h"
#include "merge/result_rows.h"
#include "xlsx/row_pieces.h"
#include "xlsx/writer.h"

namespace tabulor::merge {

// One workbook and what each step made of it.
struct BookWork {
  PreparedBook prepared;
  std::vector<SheetArrangement> arranged;  // one per sheet before any range error
  std::optional<Ending> ending;            // a range error or an error in the rows
  bool plan_outdated = false;              // aligned: it is not what the column plan was made from
  xlsx::RowNotes notes;                    // its rows' texts and formats, in order of first use
  std::uint64_t rows = 0;                  // result rows
  std::uint64_t first_row = 0;             // its first row in the result, over all result sheets
  std::uint32_t text_base = 0;             // the writer's index of its first new text
  std::optional<xlsx::FixedStyles> styles;
  std::size_t sheets = 0;  // sheets merged from it
  // For the report, kept here because the reading thread frees the parsed workbook: the
  // names of the sheets it gave, and whether they are all its sheets for want of the one asked for.
  std::vector<std::string> sheet_names;
  bool took_all_sheets_instead = false;
  CutCells cut_cells;  // cells whose texts were cut, found by the first walk
};

// The list-order state of the merge: what the workbooks before the next one gave.
struct MergeOrder {
  std::size_t sheets_merged = 0;
  std::uint64_t rows = 0;
  std::uint32_t texts = 0;
};

// What the merge reads of each workbook: aligned by header names, also the header rows, to
// check each rectangle against its plan.
ReadMode merge_read_mode(const MergeRequest& request, bool aligned);

// Arranges the sheets of workbook index read: which rows each gives and its name columns;
// aligned by header names (plan given), which result column each of its columns goes to.
void arrange_book(BookWork& work, const MergeRequest& request, const std::filesystem::path& path, MergeOrder& order,
                  const ColumnPlan* plan = nullptr, std::size_t index = 0);

// The first walk: the rows' texts and formats noted and counted; an error in them is kept
// for the writer to report when it reaches the workbook. Throws StopRequested.
void note_book(BookWork& work, const MergeRequest& request, StopPoll& poll);

// Places a noted workbook in the result, after those before it.
void place_book(BookWork& work, xlsx::Writer& writer, MergeOrder& order);

// Pieces are handed on once they hold this much XML, and at the workbook's end.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The second walk: the rows formatted into pieces, each given to publish. The parsed
// workbook is freed here, on the thread that read it. Throws StopRequested.
void format_book(BookWork& work, const MergeRequest& request, xlsx::SheetSplit split, StopPoll& poll,
                 const std::function<void(xlsx::RowPiece&)>& publish);

}  // namespace tabulor::merge
