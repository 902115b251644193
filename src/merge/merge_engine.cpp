#include "merge/merge_engine.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/file_list.h"
#include "merge/merge_endings.h"
#include "merge/merge_pass.h"
#include "merge/merge_report.h"
#include "platform/paths.h"
#include "xlsx/error.h"
#include "xlsx/sheet_stream.h"

namespace tabulor::merge {
namespace {

MergeOutcome run_job(jobs::JobWindow& window, const MergeRequest& request, const std::stop_token& stop,
                     const EngineSettings& settings) {
  // A save folder in the source tree holds the result of an earlier run: not a source.
  std::vector<files::UnlistedFolder> unlisted;
  const std::vector<std::filesystem::path> paths =
      files::list_files(request.source_folder, merged_extensions(request), {}, {result_file_of(request)}, &unlisted);
  // A folder that cannot be read is asked about as an unreadable workbook is, before any
  // workbook is read: merged without it, or nothing merged.
  for (const files::UnlistedFolder& folder : unlisted) {
    const std::string folder_text = platform::path_to_utf8(folder.path);
    window.set_status(folder_text);
    const std::string question = unlisted_folder_question(folder_text, platform::fault_of(folder.error));
    if (!window.show_message(jobs::MessageBox::YesNo, kErrTitle, question)) {
      return ending(MergeStatus::Stopped, question);
    }
  }
  // The report accounts for every file under the source folder, found before any is read.
  EveryFile every_file;
  std::optional<MergeReport> report;
  if (request.report) {
    every_file.files = files::list_every_file(request.source_folder, &every_file.unlisted);
    every_file.result_file = result_file_of(request);
    report.emplace(request, paths, every_file);
  }
  MergeReport* const account = report ? &*report : nullptr;
  const unsigned workers = settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency());
  const auto start = std::chrono::steady_clock::now();
  const bool align = request.align_by_header && request.layout == Layout::Stacked && request.header_rows > 0;
  if (!align) {
    try {
      return merge_pass(window, request, paths, stop, settings, workers, start, nullptr, account);
    } catch (const xlsx::StreamRefused&) {
      // A sheet read in pieces was not what its part claimed (its used range, its rows in
      // order): the merge is done again with every sheet read whole.
      EngineSettings whole = settings;
      whole.stream_sheets_from = 0;
      return merge_pass(window, request, paths, stop, whole, workers, start, nullptr, account);
    }
  }

  // The used cells are planned from each sheet's first rows; a sheet whose values reach
  // beyond their columns outdates the plan, and the merge starts again from a plan of whole
  // sheets (keeping the answers given about unreadable workbooks).
  AlignedPass pass;
  pass.first_rows = request.cells == CellChoice::UsedRange;
  while (true) {
    try {
      return merge_pass(window, request, paths, stop, settings, workers, start, &pass, account);
    } catch (const PlanOutdated&) {
      if (!pass.first_rows) {
        return ending(MergeStatus::Failed, std::string(kWorkbooksChanged));
      }
      pass.first_rows = false;
      pass.answered = pass.plan.skipped;
    }
  }
}

}  // namespace

MergeOutcome run_merge(jobs::JobWindow& window, const MergeRequest& request, std::stop_token stop,
                       const EngineSettings& settings) {
  MergeOutcome outcome;
  try {
    try {
      outcome = run_job(window, request, stop, settings);
    } catch (const jobs::WindowGone&) {
      throw;
    } catch (const xlsx::Error& error) {
      outcome = ending(MergeStatus::Failed, describe_read_error(error));
    } catch (const std::exception& error) {
      outcome = ending(MergeStatus::Failed, error.what());
    }
    switch (outcome.status) {
      case MergeStatus::Done:
        window.set_status(outcome.message);
        window.set_status_note(saved_note(platform::path_to_utf8(result_file_of(request))),
                               continued_note(outcome.result_sheets) + formats_note(outcome.formats_simplified) +
                                   cut_cells_note(outcome.cut_cells));
        if (!outcome.unrelated_sheets.empty()) {
          window.show_message(jobs::MessageBox::Info, kNoticeTitle, unrelated_sheets_text(outcome.unrelated_sheets));
        }
        break;
      case MergeStatus::Stopped:  // the question was the message
      case MergeStatus::WindowGone:
      case MergeStatus::Cancelled: break;
      case MergeStatus::RangeError:
      case MergeStatus::TooWide:
      case MergeStatus::SaveFailed:
      case MergeStatus::Failed: window.show_message(jobs::MessageBox::Error, kErrTitle, outcome.message); break;
    }
  } catch (const jobs::WindowGone&) {
    outcome.status = MergeStatus::WindowGone;
  }
  return outcome;
}

}  // namespace tabulor::merge
