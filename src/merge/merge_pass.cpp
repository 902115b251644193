#include "merge/merge_pass.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "merge/book_pipeline.h"
#include "merge/merge_endings.h"
#include "merge/merge_texts.h"
#include "merge/prepared_book.h"
#include "merge/read_ahead.h"
#include "merge/result_rows.h"
#include "merge/streamed_book.h"
#include "merge/transverse_blocks.h"
#include "platform/paths.h"
#include "xlsx/error.h"
#include "xlsx/row_pieces.h"
#include "xlsx/writer.h"

namespace tabulor::merge {
namespace {

// Makes the column plan from every workbook's header rows in list order; from the sheets'
// first rows when first_rows. Asks about an unreadable workbook here, unless answered (the
// choices of an earlier plan) already says it is skipped; a range error or any other
// failure ends the merge here. Throws StopRequested.
std::optional<MergeOutcome> plan_columns(jobs::JobWindow& window, const MergeRequest& request,
                                         const std::vector<std::filesystem::path>& paths, unsigned workers,
                                         const std::stop_token& stop, bool first_rows,
                                         const std::vector<bool>& answered, ColumnPlan& plan, MergeReport* report) {
  ReadMode mode;
  mode.header_rows = request.header_rows;
  mode.plan_only = true;
  mode.first_rows = first_rows;
  HeaderReader reader(paths, request, workers, kHeadersAheadPerWorker * workers, mode, stop);
  ColumnPlanner planner(request, paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (stop.stop_requested()) throw StopRequested{};
    window.set_status(platform::path_to_utf8(paths[i]));
    PreparedBook book = reader.take(i);
    if (book.state == PreparedBook::State::Failed) return ending(MergeStatus::Failed, book.reason);
    if (book.state == PreparedBook::State::Unreadable) {
      if (i >= answered.size() || !answered[i]) {
        const std::string question = unreadable_question(book.reason);
        if (!window.show_message(jobs::MessageBox::YesNo, kErrTitle, question)) {
          return ending(MergeStatus::Stopped, question);
        }
      }
      planner.skip(i);
      if (report) report->skipped(i, book.reason);
      window.set_progress(i + 1, 2 * paths.size());
      continue;
    }
    if (auto ended = planner.add(i, paths[i], book)) return ending(ended->status, std::move(ended->message));
    window.set_progress(i + 1, 2 * paths.size());
  }
  plan = planner.finish();
  return std::nullopt;
}

// The cut cells of the workbook at path, after those of the workbooks before it.
void note_cut_cells(MergeOutcome& outcome, const std::filesystem::path& path, const CutCells& cuts) {
  if (cuts.empty()) return;
  const std::string file = platform::path_to_utf8(path);
  for (const CutCell& cut : cuts) outcome.cut_cells.push_back(CutCell{file, cut.sheet, cut.cell});
}

// What a workbook of the stacked or row-per-sheet layout gave, for the report: its rows
// begin at first_row of the result.
void note_book_rows(MergeReport& report, std::size_t index, const BookWork& work, std::uint64_t first_row) {
  BookAccount& account = report.merged(index, work.sheet_names, work.took_all_sheets_instead, work.cut_cells);
  account.rows = work.rows;
  account.first_row = first_row;
  account.reach = work.rows;
}

}  // namespace

std::filesystem::path result_file_of(const MergeRequest& request) {
  return request.save_folder / platform::path_from_utf8(kResultFileName);
}

MergeOutcome merge_pass(jobs::JobWindow& window, const MergeRequest& request,
                        const std::vector<std::filesystem::path>& paths, const std::stop_token& stop,
                        const EngineSettings& settings, unsigned workers, std::chrono::steady_clock::time_point start,
                        AlignedPass* aligned, MergeReport* report) {
  std::optional<xlsx::Writer> writer;
  try {
    xlsx::WriterOptions writing;
    writing.threads = workers;  // the result's deflate runs beside the reading
    writer.emplace(result_file_of(request), std::string(kResultSheetName), writing);
  } catch (const xlsx::Error& error) {
    return ending(MergeStatus::SaveFailed, describe_save_error(error));
  }

  const bool transverse = request.layout == Layout::Transverse;
  // Stacked, sheets after the first begin with the result's header rows: the first
  // sheet's, or, aligned, the plan's once it is made. A row per sheet has no header rows
  // of its own, and side by side the first rows hold the later blocks' data beside the
  // header, which a repeat would show twice.
  xlsx::SheetSplit split;
  split.rows_per_sheet = std::max<std::uint32_t>(settings.rows_per_sheet, 1);
  if (!aligned && request.layout == Layout::Stacked) split.repeated = static_cast<std::uint32_t>(request.header_rows);
  writer->repeat_rows_on_later_sheets(split.repeated_rows());
  ResultSheets out(*writer, split.rows_per_sheet);
  TransverseBlocks blocks;

  // A piece of formatted rows goes to its result sheet, begun when it is the next one.
  const auto write_piece = [&](xlsx::RowPiece& piece) {
    while (piece.sheet + 1 > writer->sheets()) begin_next_result_sheet(*writer);
    writer->append_piece(std::move(piece));
  };
  const auto write_texts = [&](const BookWork& work) {
    if (writer->add_strings(work.notes) != work.text_base) throw std::logic_error("shared strings out of order");
  };

  MergeOutcome outcome;
  StopPoll poll(stop);
  MergeOrder order;  // with one thread, the list order is the order of this loop
  const std::uint64_t budget = settings.read_ahead_bytes != 0 ? settings.read_ahead_bytes : read_ahead_budget(workers);
  const ColumnPlan* const plan = aligned ? &aligned->plan : nullptr;
  std::optional<ReadAhead> reader;
  // Aligned, the merge's reading begins once the plan is made: begun beside it, it takes
  // the cores from the plan, which every workbook's arranging waits for.
  const auto begin_reading = [&] {
    if (workers > 1 && paths.size() > 1)
      reader.emplace(paths, request, *writer, split, !transverse, workers, budget, stop, plan, order);
  };
  if (!aligned) begin_reading();
  // Aligned, the progress runs twice over the list: planning, then merging.
  const std::size_t progress_total = aligned ? 2 * paths.size() : paths.size();
  const std::size_t progress_base = aligned ? paths.size() : 0;
  window.set_progress(0, progress_total);
  try {
    if (aligned) {
      if (auto ended = plan_columns(window, request, paths, workers, stop, aligned->first_rows, aligned->answered,
                                    aligned->plan, report)) {
        return *ended;
      }
      outcome.skipped = static_cast<std::size_t>(std::count(plan->skipped.begin(), plan->skipped.end(), true));
      outcome.columns = plan->named_columns;
      outcome.unrelated_sheets = plan->unrelated;
      // The result's header rows come first, their texts a run of their own.
      split.repeated = static_cast<std::uint32_t>(plan->header.size());
      writer->repeat_rows_on_later_sheets(split.repeated_rows());
      writer->begin_text_run();
      for (const auto& header_row : plan->header) out.append(header_row);
      order.rows = plan->header.size();
      order.texts = writer->strings();
      begin_reading();
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (stop.stop_requested()) throw StopRequested{};
      window.set_status(platform::path_to_utf8(paths[i]));
      if (plan && plan->skipped[i]) {  // asked about while planning
        if (reader) {
          std::string ignored;
          reader->begin(i, ignored);
          reader->done(i);
        }
        window.set_progress(progress_base + i + 1, progress_total);
        continue;
      }
      BookWork inline_work;
      PreparedBook::State state;
      std::string reason;
      if (reader) {
        state = reader->begin(i, reason);
      } else {
        ReadMode mode = merge_read_mode(request, plan != nullptr);
        // Stacked, a sheet too large to hold is streamed: its rows are read, formatted and
        // written piece by piece, on every thread.
        if (!plan && request.layout == Layout::Stacked) mode.stream_sheets_from = settings.stream_sheets_from;
        inline_work.prepared = prepare_book(paths[i], request, mode);
        state = inline_work.prepared.state;
        reason = inline_work.prepared.reason;
      }
      if (state == PreparedBook::State::Failed) return ending(MergeStatus::Failed, reason);
      if (state == PreparedBook::State::Unreadable) {
        const std::string question = unreadable_question(reason);
        if (!window.show_message(jobs::MessageBox::YesNo, kErrTitle, question)) {
          return ending(MergeStatus::Stopped, question);
        }
        ++outcome.skipped;
        if (report) report->skipped(i, reason);
        if (reader) reader->done(i);
        window.set_progress(progress_base + i + 1, progress_total);
        continue;
      }

      bool any_sheet = false;
      if (transverse) {
        BookWork whole = reader ? reader->take_whole(i) : std::move(inline_work);
        if (reader) reader->done(i);
        TransverseBlocks::BookRows rows;
        if (auto ended = blocks.add_book(whole.prepared, request, paths[i], poll, whole.cut_cells, rows)) {
          return ending(ended->status, std::move(ended->message));
        }
        any_sheet = !whole.prepared.sheets.empty();
        note_cut_cells(outcome, paths[i], whole.cut_cells);
        if (report) {
          std::vector<std::string> names;
          for (const PreparedSheet& sheet : whole.prepared.sheets) names.push_back(sheet.name);
          BookAccount& account = report->merged(i, names, whole.prepared.took_all_sheets_instead, whole.cut_cells);
          account.rows = rows.kept;
          account.reach = rows.deepest;  // side by side, every block begins at the result's first row
        }
      } else if (reader) {
        const BookWork& work = reader->placed(i);
        if (work.plan_outdated) throw PlanOutdated{};
        if (work.ending) return ending(work.ending->status, work.ending->message);
        any_sheet = work.sheets > 0;
        note_cut_cells(outcome, paths[i], work.cut_cells);
        if (report) note_book_rows(*report, i, work, work.first_row);
        write_texts(work);
        xlsx::RowPiece piece;
        while (reader->next_piece(i, piece)) {
          if (stop.stop_requested()) throw StopRequested{};
          write_piece(piece);
        }
        reader->done(i);
      } else {
        // One thread: the rows go straight to the writer, in one walk, with the same
        // result as pieces would give.
        BookWork& work = inline_work;
        arrange_book(work, request, paths[i], order, plan, i);
        if (work.plan_outdated) throw PlanOutdated{};
        const std::uint64_t first_row = order.rows;
        if (has_streamed_sheet(work.prepared)) {
          write_streamed_book(work, request, *writer, split, order, workers, stop, write_piece);
        } else {
          writer->begin_text_run();
          for_each_result_row(work.prepared, work.arranged, request, poll, &work.cut_cells, [&](Row row) {
            out.append(row);
            ++order.rows;
          });
        }
        work.rows = order.rows - first_row;
        if (work.ending) return ending(work.ending->status, work.ending->message);
        any_sheet = work.sheets > 0;
        note_cut_cells(outcome, paths[i], work.cut_cells);
        if (report) note_book_rows(*report, i, work, first_row);
      }
      if (stop.stop_requested()) throw StopRequested{};
      if (any_sheet) ++outcome.merged;
      window.set_progress(progress_base + i + 1, progress_total);
    }
    reader.reset();
    if (transverse) blocks.write_to(out);
    if (report) report->write_to(*writer, split);
  } catch (const StopRequested&) {
    return ending(MergeStatus::Cancelled, {});
  } catch (const TooWide& error) {
    return ending(MergeStatus::TooWide, error.what());
  } catch (const xlsx::Error& error) {
    // The writer refused a value, could not write its temporary files, or ran out of memory.
    const bool saving = error.kind() == xlsx::Error::Kind::Io || error.kind() == xlsx::Error::Kind::OutOfMemory;
    return ending(saving ? MergeStatus::SaveFailed : MergeStatus::Failed, describe_save_error(error));
  }

  if (stop.stop_requested()) return ending(MergeStatus::Cancelled, {});
  try {
    writer->save();
  } catch (const xlsx::Error& error) {
    return ending(MergeStatus::SaveFailed, describe_save_error(error));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  outcome.status = MergeStatus::Done;
  // Every sheet the writer began, whether the rows came one by one or in pieces.
  outcome.result_sheets = writer->sheets();
  outcome.formats_simplified = writer->formats_simplified();
  outcome.seconds = elapsed.count();
  outcome.message = result_text(outcome.merged, outcome.seconds);
  if (aligned) outcome.message += aligned_columns_text(outcome.columns);
  return outcome;
}

}  // namespace tabulor::merge
