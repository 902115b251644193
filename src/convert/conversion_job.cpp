#include "convert/conversion_job.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "convert/application_pool.h"
#include "convert/conversion_texts.h"
#include "convert/file_conversion.h"
#include "convert/leftovers.h"
#include "convert/output_names.h"
#include "convert/settle.h"
#include "files/file_list.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tabulor::convert {

namespace fs = std::filesystem;

using jobs::JobWindow;

namespace {

// Empties the progress bar when the job ends, whatever the way out.
class ProgressReset {
 public:
  explicit ProgressReset(JobWindow& window) : window_(window) {}
  ProgressReset(const ProgressReset&) = delete;
  ProgressReset& operator=(const ProgressReset&) = delete;
  ~ProgressReset() {
    try {
      window_.set_progress(0, 0);
    } catch (...) {
      // The window is gone: nothing to empty.
    }
  }

 private:
  JobWindow& window_;
};

// The status line while the application starts (it takes a second or two), when the
// environment has a text for it; emptied again when it does not start.
void show_starting(JobWindow& window, const ConversionEnvironment& environment) {
  if (environment.starting_message) window.set_status(environment.starting_message());
}
void show_not_started(JobWindow& window, const ConversionEnvironment& environment) {
  if (environment.starting_message) window.set_status("");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The job with several applications: the same questions, messages and results as with
// one, in list order; the files are converted meanwhile by the pool.
void convert_with_pool(JobWindow& window, const std::vector<std::filesystem::path>& workbooks,
                       const fs::path& source_folder, const fs::path& save_folder, std::stop_token stop,
                       const ConversionEnvironment& environment) {
  const auto started_at = std::chrono::steady_clock::now();
  std::size_t converted = 0;
  {
    show_starting(window, environment);
    ApplicationPool pool(workbooks, source_folder, save_folder, environment, stop, environment.max_applications);
    if (!pool.wait_for_first_start(stop)) {
      if (stop.stop_requested()) return;
      show_not_started(window, environment);
      show_missing_application(window, environment);
      return;
    }
    const JobEnd end = settle_in_list_order(
        window, workbooks, source_folder, save_folder, stop, environment,
        [&pool, &stop](std::size_t i, const std::string&) { return pool.wait_for(i, stop); }, converted);
    if (end != JobEnd::Finished) return;
    window.set_status(conversion_result_text(converted, seconds_since(started_at)));
  }
}

// The job with one application on this thread: each file converted at its turn.
void convert_here(JobWindow& window, const std::vector<std::filesystem::path>& workbooks, const fs::path& source_folder,
                  const fs::path& save_folder, std::stop_token stop, const ConversionEnvironment& environment) {
  const auto started_at = std::chrono::steady_clock::now();
  std::size_t converted = 0;

  office::ThreadScope com;
  std::unique_ptr<office::Application> application;
  // Starts the application; false when it cannot be started.
  const auto start = [&]() -> bool {
    application = start_hidden_application(environment.start_application);
    return application != nullptr;
  };
  show_starting(window, environment);
  if (!start()) {
    show_not_started(window, environment);
    show_missing_application(window, environment);
    return;
  }
  // After a failed save the application may be in a state of its own: before the next
  // file it is ended, and that file gets a fresh one.
  bool in_doubt = false;
  // The stop came while a file was in hand, and the application has been ended for it.
  bool ended_in_file = false;
  const auto discard = [&] {
    application->interrupt();
    application.reset();
    in_doubt = false;
  };
  FileWatchdog watchdog(environment.file_time_limit);
  const OutcomeOf convert_now = [&](std::size_t i, const std::string& target) -> std::optional<FileOutcome> {
    if (in_doubt) discard();
    if (!application && !start()) {
      FileOutcome failed;
      failed.kind = FileOutcome::Kind::StartFailed;
      return failed;
    }
    FileOutcome outcome =
        convert_file(application, workbooks[i], platform::path_from_utf8(target), watchdog, ConversionStop{stop, {}});
    // A stop while the application opens, saves or closes this file ends the application,
    // so the call waiting on it returns at once; the job then ends without a word.
    if (stop.stop_requested()) {
      ended_in_file = true;
      return std::nullopt;
    }
    if (outcome.kind == FileOutcome::Kind::SaveFailed && application) {
      std::error_code ec;
      outcome.result_in_use = platform::exists(platform::path_from_utf8(target), ec);
      in_doubt = true;
    }
    return outcome;
  };
  const JobEnd end =
      settle_in_list_order(window, workbooks, source_folder, save_folder, stop, environment, convert_now, converted);
  switch (end) {
    case JobEnd::Stopped:
      // Between files nothing waits on the application: it quits as usual. One ended in
      // the middle of a file is cleaned up as it is released.
      if (application && !in_doubt && !ended_in_file) quit_quietly(*application);
      return;
    case JobEnd::Ended:
      if (application) quit_quietly(*application);
      return;
    case JobEnd::Finished: break;
  }
  if (in_doubt) discard();
  if (application) application->quit();

  window.set_status(conversion_result_text(converted, seconds_since(started_at)));
}

}  // namespace

std::string installed_starting_message() { return office::starting_message(); }

ConversionEnvironment ConversionEnvironment::installed() {
  ConversionEnvironment env;
  env.list_files = [](const fs::path& folder, const std::vector<std::string>& exts,
                      const std::vector<fs::path>& skip_folders) {
    return files::list_files(folder, exts, skip_folders);
  };
  env.start_application = [] { return office::start_spreadsheet_application(); };
  env.missing_application_message = [] { return office::missing_application_message(); };
  env.max_applications = office::parallel_application_limit();
  env.max_path_length = office::workbook_path_limit();
  return env;
}

void run_conversion(JobWindow& window, const ConversionRequest& request, std::stop_token stop,
                    const ConversionEnvironment& environment) {
  const fs::path& source_folder = request.source_folder;
  const fs::path& save_folder = request.save_folder;
  std::vector<fs::path> listed;
  try {
    listed = environment.list_files(request.source_folder, {"xlsx", "xls"}, {save_folder});
  } catch (const fs::filesystem_error& e) {
    log_detail(platform::path_to_utf8(source_folder), e.what());
    show_error(window, kSourceFolderUnreadable);
    return;
  }
  const std::vector<fs::path> workbooks = without_earlier_results(std::move(listed), source_folder, save_folder);
  // A run that was killed left its temporary files where this one saves the same files.
  for (const fs::path& folder : result_folders(workbooks, source_folder, save_folder))
    remove_leftovers_of_killed_runs(folder);
  ProgressReset progress_reset(window);
  window.set_progress(0, workbooks.size());

  // A second instance repays its start only on a list longer than one instance's share.
  if (environment.max_applications > 1 && repays_a_start(workbooks.size(), 1)) {
    convert_with_pool(window, workbooks, source_folder, save_folder, stop, environment);
  } else {
    convert_here(window, workbooks, source_folder, save_folder, stop, environment);
  }
}

}  // namespace tabulor::convert
