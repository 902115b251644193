// The merge job: every .xlsx workbook of the source folder, the chosen sheets of each and
// the chosen cells of each sheet, laid out stacked, side by side or one row per sheet in
// the worksheet "数据合并结果" of "合并结果.xlsx" in the save folder.
//
// Workbooks are read on a pool of threads, ahead of the one thread that writes within a
// bound of memory; each workbook's rows become sheet XML on the thread that read it, and
// the pieces reach the writer strictly in list order, so the result (byte for byte) and
// every message are the same as a one-by-one merge would give. Stacked rows lined up by
// header names (align_by_header) need every name before the first row is written: the list
// is then read once more beforehand for the sheets' header rows alone (header_alignment.h).
// The engine talks to the window
// only through jobs::JobWindow, and only from the thread that calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job_window.h"
#include "merge/merge_request.h"
#include "xlsx/value.h"

namespace tabulor::merge {

inline constexpr std::string_view kResultFileName = "合并结果.xlsx";
inline constexpr std::string_view kResultSheetName = "数据合并结果";
inline constexpr std::string_view kSaveFailed = "保存失败,请检查文件是否被占用,或该xlsx文件是临时文件!";
inline constexpr std::string_view kUnreadableQuestion = "无法正确打开该文件,是否跳过并继续？";
// After a merge aligned by header names: the sheets whose header shares no name with the
// columns merged before them (still merged; most likely another kind of report).
inline constexpr std::string_view kNoticeTitle = "Message:";
inline constexpr std::string_view kUnrelatedSheetsIntro =
    "以下工作表的表头与之前合并的列没有相同的名称(已照常合并),可能是另一种报表:";
inline constexpr std::size_t kUnrelatedSheetsShown = 20;

struct EngineSettings {
  // Threads that read workbooks, and that deflate the result; 0 means one per hardware
  // thread. With 1, reading, writing and deflating share the calling thread; with more,
  // they read and deflate beside the writing thread.
  unsigned workers = 0;
  // Bytes the workbooks read ahead of the one being written may hold (their pieces of
  // formatted rows, and the workbooks being read, reckoned from their size); 0 means
  // 16 MiB per worker. The workbook being written is read whatever the bound.
  std::uint64_t read_ahead_bytes = 0;
  // Rows per result worksheet before the next one ("数据合并结果2", ...) is begun. The
  // xlsx limit; tests lower it to see the overflow sheets without a million rows.
  std::uint32_t rows_per_sheet = xlsx::kMaxRows;
};

enum class MergeStatus {
  Done,            // saved; message is the result text shown in the status label
  RangeError,      // a range item the first sheet cannot resolve
  Stopped,         // the user chose not to skip an unreadable workbook
  TooWide,         // a result row beyond the xlsx column limit
  SaveFailed,      // the result could not be created or saved
  Failed,          // any other failure; message is its reason
  WindowGone,      // the window closed while the job ran; nothing could be shown
  Cancelled,       // a stop was requested; nothing saved, nothing shown
};

struct MergeOutcome {
  MergeStatus status = MergeStatus::Failed;
  std::size_t merged = 0;   // workbooks merged
  std::size_t skipped = 0;  // unreadable workbooks the user chose to skip
  double seconds = 0.0;
  std::string message;      // the result text, or the text of the box that ended the job
  std::size_t result_sheets = 0;  // worksheets of the saved result (rows beyond one continue)
  // Aligned by header names: the result's named columns, and the sheets (as "file 的工作表“name”")
  // whose header shared no name with the columns before them.
  std::size_t columns = 0;
  std::vector<std::string> unrelated_sheets;
};

// The note after the result text: where the result was saved, and the further worksheets
// its rows continued on, if any ("数据合并结果2…").
std::string saved_note(const std::string& result_file, std::size_t result_sheets);

// Elapsed seconds as the result text shows them: rounded to two decimals, as few digits
// as needed but at least one after the point (2 -> "2.0", 0.374 -> "0.37", 12.5 -> "12.5").
std::string format_seconds(double seconds);

// " 成功合并N个xlsx文件，耗时S秒!"
std::string result_text(std::size_t merged, double seconds);

// What an aligned merge adds to the result text: "按表头名称对齐后共M列。"
std::string aligned_columns_text(std::size_t columns);

// The notice listing the sheets that shared no header name (the first few, then the count).
std::string unrelated_sheets_text(const std::vector<std::string>& sheets);

// The merge of a checked request. Every way out returns normally after its box has been
// closed; the status line gets the file in hand and then the result. The busy flag is not
// touched here: the job runner holds it until this returns. The stop token is polled at
// every workbook and every few thousand rows; a stop ends the merge with nothing saved
// (the temporary file removed) and nothing shown.
MergeOutcome run_merge(jobs::JobWindow& window, const MergeRequest& request, std::stop_token stop = {},
                       const EngineSettings& settings = {});

}  // namespace tabulor::merge
