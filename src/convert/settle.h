// The walk through a job's list in list order: for each file its status line, the checks
// before conversion, its outcome, and what the user sees of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "convert/conversion_job.h"
#include "convert/file_conversion.h"
#include "jobs/job_window.h"

namespace tabulor::convert {

// How a job's walk through its list ended.
enum class JobEnd {
  Finished,  // every file settled: the result line is due
  Ended,     // the user said "No", or a message ended the job
  Stopped,   // the stop was requested: nothing more is shown
};

// Where the outcome of file i comes from, given its claimed target: converted there and
// then, or waited for from the pool. nullopt when the job was stopped meanwhile.
using OutcomeOf = std::function<std::optional<FileOutcome>(std::size_t i, const std::string& target)>;

// The one walk through the list that both ways of converting share: for each file in list
// order its status line, the checks before conversion, its outcome, and then what the
// user sees of it: a result moved into place and counted, the skip question for a file
// that cannot be converted for a reason of its own, or the message that ends the job.
JobEnd settle_in_list_order(jobs::JobWindow& window, const std::vector<std::filesystem::path>& workbooks,
                            const std::filesystem::path& source_folder, const std::filesystem::path& save_folder,
                            std::stop_token stop, const ConversionEnvironment& environment, const OutcomeOf& outcome_of,
                            std::size_t& converted);

// The conversion's box with text (one of the sentences of conversion_texts.h).
void show_error(jobs::JobWindow& window, const char* text);

// The box that says no spreadsheet application could be started.
void show_missing_application(jobs::JobWindow& window, const ConversionEnvironment& environment);

}  // namespace tabulor::convert
