// The merge job: every .xlsx workbook of the source folder, the chosen sheets of each and
// the chosen cells of each sheet, laid out stacked, side by side or one row per sheet in
// the worksheet "数据合并结果" of "合并结果.xlsx" in the save folder.
//
// Workbooks are read on a pool of threads, ahead of the one thread that writes within a
// bound of memory; each workbook's rows become sheet XML on the thread that read it, and
// the pieces reach the writer strictly in list order, so the result (byte for byte) and
// every message are the same as a one-by-one merge would give. Stacked rows lined up by
// header names (align_by_header) need every name before the first row is written: the list
// is then read once more beforehand for the sheets' header rows alone. The engine talks to
// the window only through jobs::JobWindow, and only from the thread that calls it.
//
// The stages, top to bottom, each in its own files and including only those below it:
//   merge_engine       the job: the listing, its passes, the boxes and status it shows
//   merge_pass         one pass over the list: the result begun, written and saved
//   read_ahead         the two reading pools: HeaderReader (header rows, for the column
//                      plan) and ReadAhead (whole workbooks, taken through their pipeline)
//   book_pipeline      one workbook's steps: read, arranged, noted, placed, formatted
//   transverse_blocks  the rows of the transverse layout
//   result_rows        the rows a workbook gives in the stacked and row-per-sheet layouts
//   column_plan        the aligned merge's result columns (header_alignment matches names)
//   prepared_book      a workbook opened, its sheets chosen, their rectangles resolved
//   merge_endings      what ends a merge early
//   merge_outcome      what a merge gives back; engine_settings, what it may use
//   merge_texts        every text it shows
// Public (include/merge/, used by tools/, ui/, shell/): this header and the four it
// includes, merge_request.h, merge_texts.h, merge_outcome.h and engine_settings.h; the
// others are the engine's own (its unit tests reach them as the merge's internals).
//
// The words, one thing each:
//   prepared book  a workbook opened, with its chosen sheets' rectangles
//   rectangle      a resolved cell range of one sheet (the used range, or an item typed)
//   column plan    ("plan") the aligned merge's result columns and each rectangle's map
//                  onto them, made before any row is written; outdated (PlanOutdated)
//                  when a workbook read for the merge is not what it was made from
//   arrangement    which rows of a sheet go to the result, with which name columns (the
//                  file-name and sheet-name columns) and, aligned, under which columns
//   notes          a workbook's texts and number formats in order of first use
//                  (xlsx::RowNotes), made in the first of the two walks over its rows
//   placing        a workbook's first result row, first shared string and format
//                  styles, given in list order once its rows are noted
//   pieces         rows formatted into sheet XML, handed to the writer in list order
//   pass           one go over the list; an aligned merge whose plan is outdated makes
//                  another, from whole sheets
//   ending         what ends the merge early, with its status and sentence
//   outcome        what the merge gives back (MergeOutcome)
#pragma once

#include <stop_token>

#include "jobs/job_window.h"
#include "merge/engine_settings.h"
#include "merge/merge_outcome.h"
#include "merge/merge_request.h"
#include "merge/merge_texts.h"

namespace tabulor::merge {

// The merge of a checked request. Every way out returns normally after its box has been
// closed; the status line gets the file in hand and then the result. The busy flag is not
// touched here: the job runner holds it until this returns. The stop token is polled at
// every workbook and every few thousand rows; a stop ends the merge with nothing saved
// (the temporary file removed) and nothing shown.
MergeOutcome run_merge(jobs::JobWindow& window, const MergeRequest& request, std::stop_token stop = {},
                       const EngineSettings& settings = {});

}  // namespace tabulor::merge
