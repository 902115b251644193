// The ways a merge ends before its result is saved, as the stages signal them: a stop,
// the faults found in the rows (thrown where they are found and caught by the pass), a
// column plan outdated by what the merge read, and the ending a workbook keeps for the
// writer to report when it reaches it. Their sentences are made in merge_texts.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "merge/merge_outcome.h"
#include "merge/merge_texts.h"

namespace tabulor::merge {

// Thrown inside the merge when its stop was requested; ends it with nothing saved.
struct StopRequested {};

// A result row beyond the xlsx column limit.
class TooWide : public std::runtime_error {
 public:
  TooWide() : std::runtime_error(std::string(kTooWide)) {}
};

// Thrown by the merge when a rectangle is not what its column plan was made from: a sheet
// whose values reach beyond the columns of its first rows, or a workbook replaced meanwhile.
struct PlanOutdated {};

// What ends the merge when the writer reaches the workbook where it was found.
struct Ending {
  MergeStatus status;
  std::string message;
};

// The outcome of a merge that ends here, with nothing saved.
inline MergeOutcome ending(MergeStatus status, std::string message) {
  MergeOutcome outcome;
  outcome.status = status;
  outcome.message = std::move(message);
  return outcome;
}

}  // namespace tabulor::merge
