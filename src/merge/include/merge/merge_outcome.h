// What a merge gives back: how it ended, what it merged and the text it showed. At the
// bottom of the engine's headers, so that every stage can end the merge with one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tabulor::merge {

enum class MergeStatus {
  Done,        // saved; message is the result text shown in the status label
  RangeError,  // a range item the first sheet cannot resolve
  Stopped,     // the user chose not to skip an unreadable workbook
  TooWide,     // a result row beyond the xlsx column limit
  SaveFailed,  // the result could not be created or saved
  Failed,      // any other failure; message is its reason
  WindowGone,  // the window closed while the job ran; nothing could be shown
  Cancelled,   // a stop was requested; nothing saved, nothing shown
};

struct MergeOutcome {
  MergeStatus status = MergeStatus::Failed;
  std::size_t merged = 0;   // workbooks merged
  std::size_t skipped = 0;  // unreadable workbooks the user chose to skip
  double seconds = 0.0;
  std::string message;            // the result text, or the text of the box that ended the job
  std::size_t result_sheets = 0;  // worksheets of the saved result (rows beyond one continue)
  // Aligned by header names: the result's named columns, and the sheets (as "file 的工作表“name”")
  // whose header shared no name with the columns before them.
  std::size_t columns = 0;
  std::vector<std::string> unrelated_sheets;
};

}  // namespace tabulor::merge
