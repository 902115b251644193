// One pass of the merge over the list of workbooks: the result file begun, for a merge
// aligned by header names its column plan made first (the workbooks' header rows read on
// a pool of their own), then every workbook read, arranged and written in list order,
// and the result saved. A column plan outdated by what the pass read (PlanOutdated) has
// the engine run another pass.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/job_window.h"
#include "merge/column_plan.h"
#include "merge/engine_settings.h"
#include "merge/merge_outcome.h"
#include "merge/merge_report.h"
#include "merge/merge_request.h"

namespace tabulor::merge {

// The merge's result in the save folder.
std::filesystem::path result_file_of(const MergeRequest& request);

// What an aligned merge's pass is given and gives back: whether it plans from the sheets'
// first rows, the answers about unreadable workbooks given before, and the plan made.
struct AlignedPass {
  bool first_rows = false;
  std::vector<bool> answered;
  ColumnPlan plan;
};

// One pass of the merge over the list; aligned, for a merge aligned by header names, with
// its column plan made first, before the merge's reading begins. Returns the
// outcome without showing its box: the writer (and with it the temporary file) and the
// reading threads are gone before the caller shows it. With report, what each workbook
// gave is noted in it and it is written after the result's rows. Throws PlanOutdated.
MergeOutcome merge_pass(jobs::JobWindow& window, const MergeRequest& request,
                        const std::vector<std::filesystem::path>& paths, const std::stop_token& stop,
                        const EngineSettings& settings, unsigned workers, std::chrono::steady_clock::time_point start,
                        AlignedPass* aligned, MergeReport* report = nullptr);

}  // namespace tabulor::merge
