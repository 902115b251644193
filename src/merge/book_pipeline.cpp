/*
 * Takes one workbook through arranging, noting, placing and formatting, each step leaving in
 * BookWork what the next one needs. The running totals in MergeOrder link the workbooks, so
 * arranging and placing must go in list order. Noting and formatting walk the same rows through
 * the same arrangement. A failed book or an ending leaves the styles unset, and formatting then
 * only frees the workbook.
 */
#include "merge/book_pipeline.h"

namespace tabulor::merge {

ReadMode merge_read_mode(const MergeRequest& request, bool aligned) {
  ReadMode mode;
  if (aligned) mode.header_rows = request.header_rows;
  return mode;
}

void arrange_book(BookWork& work, const MergeRequest& request, const std::filesystem::path& path, MergeOrder& order,
                  const ColumnPlan* plan, std::size_t index) {
  // Must come before matches_plan: a skipped workbook has no planned sheets, so it would otherwise
  // count as an outdated plan.
  if (plan && plan->skipped[index]) {
    // Skipped while planning: it gives nothing, whatever it is now.
    work.prepared.fail(PreparedBook::State::Unreadable, {});
    return;
  }
  if (work.prepared.state != PreparedBook::State::Ok) return;
  if (plan && !matches_plan(work.prepared, plan->books[index])) {
    work.plan_outdated = true;
    work.prepared.fail(PreparedBook::State::Unreadable, {});
    return;
  }
  work.sheets = work.prepared.sheets.size();
  work.took_all_sheets_instead = work.prepared.took_all_sheets_instead;
  for (const PreparedSheet& sheet : work.prepared.sheets) {
    if (sheet.ranges.error) {
      work.ending = Ending{MergeStatus::RangeError, std::string(range_error_message(*sheet.ranges.error))};
      return;
    }
    SheetArrangement& a = work.arranged.emplace_back();
    // Aligned, every sheet's header rows gave its names and the result's header is written.
    a.drop_headers = request.header_rows > 0 && (order.sheets_merged > 0 || plan);
    if (plan) {
      // Points into the plan, which must therefore outlive the arrangement. The index is valid
      // because matches_plan has compared the sheet counts.
      a.aligned = &plan->books[index][work.arranged.size() - 1];
      a.columns = plan->columns;
    }
    ++order.sheets_merged;
    a.suffix = name_columns(request, path, sheet.name);
    work.sheet_names.push_back(sheet.name);
  }
}

void note_book(BookWork& work, const MergeRequest& request, StopPoll& poll) {
  // The sheets before a range error are gone through too: an error in their rows comes
  // first.
  if (work.prepared.state != PreparedBook::State::Ok) return;
  try {
    for_each_result_row(work.prepared, work.arranged, request, poll, &work.cut_cells, [&](Row row) {
      work.notes.note(row);
      ++work.rows;
    });
  } catch (const TooWide& error) {
    // Replaces a range error that arranging may have left here.
    work.ending = Ending{MergeStatus::TooWide, error.what()};
  }
}

void place_book(BookWork& work, xlsx::Writer& writer, MergeOrder& order) {
  // Takes the totals before adding its own: after a first workbook of 10 rows, the next gets
  // first_row 10.
  work.first_row = order.rows;
  work.text_base = order.texts;
  order.rows += work.rows;
  order.texts += work.notes.new_texts();
  if (work.prepared.state == PreparedBook::State::Ok && !work.ending) {
    work.styles.emplace(writer.fix_styles(work.notes.formats()));
  }
}

void format_book(BookWork& work, const MergeRequest& request, xlsx::SheetSplit split, StopPoll& poll,
                 const std::function<void(xlsx::RowPiece&)>& publish) {
  if (work.styles) {
    xlsx::PieceFormatter formatter(*work.styles, work.notes, work.text_base, split, work.first_row);
    xlsx::RowPiece piece;
    // Passes no cut-cell list, since the first walk has already filled it.
    for_each_result_row(work.prepared, work.arranged, request, poll, nullptr, [&](Row row) {
      formatter.row(row);
      if (formatter.held() >= kPieceBytes) {
        while (formatter.take(piece)) publish(piece);
      }
    });
    while (formatter.take(piece)) publish(piece);
  }
  work.arranged.clear();
  work.prepared = PreparedBook{};
}

}  // namespace tabulor::merge
