// One workbook with a sheet too large to hold (PreparedSheet::stream), stacked, written on
// the merge's own thread. Its sheets become a run of units in order: a streamed sheet a
// unit per piece of rows cut from its part, any other sheet one unit whole. Each unit is
// read (a piece's cells), noted in list order (its texts numbered on from the unit before,
// its formats given their styles), formatted into pieces of sheet XML and handed to the
// writer in order. The units are done on up to `workers` threads, the merge's own among
// them, and only a few per thread are in hand at once: memory stays flat in the rows and
// the cutting, the only step on one thread, is the longest path. The result is the one the
// same rows appended one by one would give.
#pragma once

#include <functional>
#include <stop_token>

#include "merge/book_pipeline.h"
#include "merge/merge_request.h"
#include "xlsx/row_pieces.h"
#include "xlsx/writer.h"

namespace tabulor::merge {

// Whether the workbook read holds a streamed sheet.
bool has_streamed_sheet(const PreparedBook& book);

// Writes the rows of work (arranged) after order.rows rows of the result, handing each
// piece to write_piece in order; adds its rows to order.rows and its cut cells to
// work.cut_cells. Throws xlsx::StreamRefused when a streamed sheet is not what its part
// claimed or cannot be cut (then what was written is void: the merge is to be done again
// with every sheet read whole), StopRequested, and what the writer throws.
void write_streamed_book(BookWork& work, const MergeRequest& request, xlsx::Writer& writer, xlsx::SheetSplit split,
                         MergeOrder& order, unsigned workers, const std::stop_token& stop,
                         const std::function<void(xlsx::RowPiece&)>& write_piece);

}  // namespace tabulor::merge
