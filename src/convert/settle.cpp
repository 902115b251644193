#include "convert/settle.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <variant>

#include "convert/conversion_texts.h"
#include "convert/leftovers.h"
#include "convert/output_names.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tabulor::convert {

namespace fs = std::filesystem;

using jobs::JobWindow;
using jobs::MessageBox;

namespace {

// Whether a new file can be made in folder: the test that tells a save folder that cannot
// be written from a file whose save failed for a reason of its own.
bool folder_is_writable(const fs::path& folder) {
  const fs::path probe =
      folder / (std::string(kTemporaryPrefix) + std::to_string(platform::current_process_id()) + "_probe-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::FILE* file = platform::open_file(probe, "wb");
  if (file == nullptr) return false;
  std::fclose(file);
  std::error_code ec;
  platform::remove(probe, ec);
  return true;
}

// The reason the skip question gives for a problem found before conversion.
std::string reason_of(const TargetProblem& problem, std::size_t max_path_length) {
  switch (problem.kind) {
    case TargetProblem::Kind::BadName: return kReasonBadName;
    case TargetProblem::Kind::Outside: return kReasonOutside;
    case TargetProblem::Kind::TooLong: return path_too_long_reason(max_path_length);
    case TargetProblem::Kind::Folder: break;
  }
  return kReasonFolder;
}

}  // namespace

void show_error(JobWindow& window, const char* text) {
  window.show_message(MessageBox::Info, kConversionErrorTitle, text);
}

void show_missing_application(JobWindow& window, const ConversionEnvironment& environment) {
  window.show_message(MessageBox::Info, kConversionErrorTitle, environment.missing_application_message());
}

JobEnd settle_in_list_order(JobWindow& window, const std::vector<std::filesystem::path>& workbooks,
                            const fs::path& source_folder, const fs::path& save_folder, std::stop_token stop,
                            const ConversionEnvironment& environment, const OutcomeOf& outcome_of,
                            std::size_t& converted) {
  using Kind = FileOutcome::Kind;
  OutputNames outputs(workbooks);
  const std::string time_reason = timed_out_reason(environment.file_time_limit);
  for (std::size_t i = 0; i < workbooks.size(); ++i) {
    if (stop.stop_requested()) return JobEnd::Stopped;
    const std::filesystem::path& source = workbooks[i];
    const std::string shown = platform::path_to_utf8(source);
    window.set_status(shown);
    const auto done = [&] { window.set_progress(i + 1, workbooks.size()); };
    // A file that cannot be converted for a reason of its own: skipped when the user says
    // so (false), else the job ends (true).
    const auto ask_to_skip = [&](const std::string& reason, std::string_view detail) {
      log_detail(shown, detail);
      if (window.show_message(MessageBox::YesNo, kConversionErrorTitle, skip_question(shown, reason))) {
        done();
        return false;
      }
      return true;
    };
    const auto save_failed = [&](std::string_view detail) {
      log_detail(shown, detail);
      show_error(window, kSaveFailed);
    };

    auto prepared = prepare_target(source, source_folder, save_folder, environment.max_path_length, outputs);
    if (const auto* problem = std::get_if<TargetProblem>(&prepared)) {
      if (problem->kind == TargetProblem::Kind::Folder && !folder_is_writable(save_folder)) {
        save_failed(problem->detail);
        return JobEnd::Ended;
      }
      if (ask_to_skip(reason_of(*problem, environment.max_path_length), problem->detail)) return JobEnd::Ended;
      continue;
    }
    const std::string target = std::get<std::string>(std::move(prepared));
    const fs::path target_folder = platform::path_from_utf8(target).parent_path();

    const std::optional<FileOutcome> outcome = outcome_of(i, target);
    if (!outcome) return JobEnd::Stopped;
    if (outcome->kind != Kind::Saved) outputs.release(target);
    switch (outcome->kind) {
      case Kind::NotAttempted: {
        const std::string detail = "cannot create " + platform::path_to_utf8(target_folder);
        if (!folder_is_writable(save_folder)) {
          save_failed(detail);
          return JobEnd::Ended;
        }
        if (ask_to_skip(kReasonFolder, detail)) return JobEnd::Ended;
        continue;
      }
      case Kind::StartFailed: show_missing_application(window, environment); return JobEnd::Ended;
      case Kind::OpenFailed: {
        std::error_code ec;
        // Gone since it was listed: the application cannot say why it could not open it.
        const bool vanished = !platform::exists(source, ec) && !ec;
        if (outcome->timed_out || vanished) {
          if (ask_to_skip(outcome->timed_out ? time_reason : kReasonVanished, outcome->detail)) return JobEnd::Ended;
          continue;
        }
        if (ask_to_skip(kReasonOpen, outcome->detail)) return JobEnd::Ended;
        continue;
      }
      case Kind::ApplicationFailed:
        if (ask_to_skip(outcome->timed_out ? time_reason : kReasonApplication, outcome->detail)) return JobEnd::Ended;
        continue;
      case Kind::SaveFailed: {
        if (outcome->timed_out) {
          if (ask_to_skip(time_reason, outcome->detail)) return JobEnd::Ended;
          continue;
        }
        if (outcome->result_in_use || !folder_is_writable(target_folder.empty() ? save_folder : target_folder)) {
          // The result file is in use, or the save folder cannot be written: the job ends.
          save_failed(outcome->detail);
          return JobEnd::Ended;
        }
        std::error_code ec;
        const bool vanished = !platform::exists(source, ec);
        if (ask_to_skip(vanished ? kReasonVanished : kReasonSave, outcome->detail)) return JobEnd::Ended;
        continue;
      }
      case Kind::Saved: {
        if (!outcome->temp.empty()) {
          std::error_code ec;
          platform::rename(outcome->temp, platform::path_from_utf8(target), ec);
          if (ec) {
            // The result file is in use, or the folder refuses the rename: the job ends.
            save_failed("cannot move the result into place: " + ec.message());
            return JobEnd::Ended;
          }
        }
        ++converted;
        done();
        continue;
      }
    }
  }
  return JobEnd::Finished;
}

}  // namespace tabulor::convert
