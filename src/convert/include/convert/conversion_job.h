// The xls-to-xlsx conversion job: every .xls and .xlsx workbook that the source folder
// lists is opened in a spreadsheet application and saved again in the Open XML workbook
// format at the same relative path under the save folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "convert/conversion_request.h"
#include "jobs/job_window.h"
#include "jobs/ordered_pool.h"
#include "office/application.h"

namespace tabulor::convert {

// What the job takes from outside it. The defaults are the folder listing and the
// installed spreadsheet application; tests replace them.
struct ConversionEnvironment {
  // The files under folder with one of exts, leaving out the subtrees of skip_folders.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& exts,
                                                   const std::vector<std::filesystem::path>& skip_folders)>
      list_files;
  std::function<std::unique_ptr<office::Application>()> start_application;
  std::function<std::string()> missing_application_message;
  // The status line while the application starts; none when empty. The window sets it
  // (installed_starting_message); the command-line tool shows no such line.
  std::function<std::string()> starting_message;
  // Longer than this on one file, and the application is ended (where it can be from
  // another thread), the file is asked about like one that cannot be opened, and the job
  // goes on with a fresh application.
  std::chrono::milliseconds file_time_limit = kDefaultFileTimeLimit;
  // How many applications may convert at once, each on a thread of its own (the office
  // layer's limit for the installed one). A list is shared among up to this many, one for
  // every ten files, since an application's start costs about as much as ten files.
  std::size_t max_applications = 1;
  // Starts each of the applications' threads; empty: a plain thread. One the system will
  // not start leaves its files to the others, or to the job's own thread.
  jobs::ThreadStarter start_thread;
  // The longest full path (UTF-16 units) of a source or a result that the application
  // opens and saves (office::workbook_path_limit); 0 for none. A file beyond it is never
  // handed to the application: it is asked about with path_too_long_reason, as one that
  // cannot be opened, and nothing is made for it.
  std::size_t max_path_length = 0;
  // The bytes free for this user on the volume of folder (nullopt when unknown): a failed
  // save on a volume with less than kFullDiskBytes free is told as a full disk.
  std::function<std::optional<std::uintmax_t>(const std::filesystem::path& folder)> free_space;
  static constexpr std::uintmax_t kFullDiskBytes = std::uintmax_t{1} << 20;

  static ConversionEnvironment installed();
};

// How a conversion ended: finished (every listed file converted or skipped at the user's
// word, and the result line shown), or ended early by a failure, a "No" or a stop.
struct ConversionOutcome {
  bool finished = false;
  std::size_t listed = 0;     // the files the job set out to convert
  std::size_t converted = 0;  // of them, saved as .xlsx
  std::size_t skipped() const { return finished ? listed - converted : 0; }
};

// The status text while the installed application starts: "正在启动LibreOffice…".
std::string installed_starting_message();

// The conversion of a checked request, on the job runner's thread (which holds the busy
// flag until this returns). The save folder's subtree is not converted when it lies
// inside the source folder, and with both folders the same an .xlsx at the place where a
// listed .xls is saved is that file's earlier result, not a source. A failure of one file
// (it cannot be opened, has vanished, has a name that cannot be read, or the application
// fails on it) asks whether to skip it; the application is started afresh after a failure
// of its own. A save folder that cannot be written, or a result file in use, shows the
// save message and ends the job; the detail of every failure goes to standard error. The
// application is quit and COM or UNO released on every way out, also when an exception
// leaves the job (the runner then reports it). WindowGone ends it quietly. The stop token
// is looked at before every file; a stop requested while a file is in hand ends the
// application at once, so the job ends within moments, with nothing shown.
//
// A list long enough is shared among several applications where the environment allows
// more than one: each converts on a thread of its own, saving under a temporary name
// beside the result, while this thread settles the files in list order (moves a result
// into place, asks about a failure, counts), so that the user sees exactly what one
// application would show. The first application starts at once, together with as many
// more as the files not yet taken repay (more than ten for each); the largest files are
// handed out first, so that no big workbook is left to one application at the end. A
// "No", a stop or any other way out ends the other applications and removes the
// temporary results that were not moved into place. Returns how the job ended.
ConversionOutcome run_conversion(jobs::JobWindow& window, const ConversionRequest& request, std::stop_token stop = {},
                                 const ConversionEnvironment& environment = ConversionEnvironment::installed());

}  // namespace tabulor::convert
