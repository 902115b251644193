// Several instances of the spreadsheet application at once, each on a thread of its own,
// converting the files of one list while the job thread settles them in list order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "convert/conversion_job.h"
#include "convert/file_conversion.h"
#include "jobs/wait_point.h"
#include "office/application.h"

namespace tabulor::convert {

// How many instances a list of files repays: one start costs about as much as ten files.
inline constexpr std::size_t kFilesPerApplication = 10;

// Whether starting one more instance repays itself while running of them are at work:
// the files that no instance has taken yet are more than kFilesPerApplication for each.
inline bool repays_a_start(std::size_t untaken, std::size_t running) {
  return untaken > kFilesPerApplication * running;
}

// Worker threads, each with an application of its own that it starts, uses and ends (its
// objects never leave that thread), saving each file under a temporary name in its
// target's folder. The job thread waits for the outcome of each file in turn.
//
// The first worker starts at once and starts as many more as the list repays (up to the
// limit), so that their slow starts overlap. The files are handed out from one queue,
// largest first: a big workbook taken last would leave one instance busy while the others
// idle. A worker whose application was ended starts a fresh one only while the files
// left repay it, or when no other worker is left.
//
// Destroying the pool stops the workers (ending an application in the middle of a file),
// waits for them and removes every temporary result that was not moved into place, so
// nothing half-made is left.
class ApplicationPool {
 public:
  // Converts workbooks (kept by reference: they outlive the pool) with the environment's
  // application and time limit, at most limit applications at once, until stop or the
  // pool's destruction.
  ApplicationPool(const std::vector<std::filesystem::path>& workbooks, const std::filesystem::path& source_folder,
                  const std::filesystem::path& save_folder, const ConversionEnvironment& environment,
                  std::stop_token stop, std::size_t limit);
  ApplicationPool(const ApplicationPool&) = delete;
  ApplicationPool& operator=(const ApplicationPool&) = delete;
  ~ApplicationPool();

  // Waits until some worker has an application or every one has failed to start one;
  // false then (or when the job was stopped meanwhile).
  bool wait_for_first_start(const std::stop_token& stop);

  // The outcome of file i, once a worker has one; nullopt when the job is stopped first.
  // A saved file's result lies at its temp path until the caller moves it into place.
  std::optional<FileOutcome> wait_for(std::size_t i, const std::stop_token& stop);

  // How many applications the workers have started, for whoever measures the pool.
  std::size_t applications_started();

 private:
  // Under the lock.
  void add_worker();
  std::size_t untaken() const;

  std::optional<std::size_t> take();
  void publish(std::size_t i, FileOutcome outcome);
  std::unique_ptr<office::Application> start_application();
  void leave();
  void work();
  // The result path of file i with its folder made; nullopt when its name cannot be read,
  // it lies outside the save folder or its folder cannot be made (the job thread, which
  // checked the same before waiting for it, tells the user which).
  std::optional<std::filesystem::path> wanted_result(std::size_t i) const;
  // Converts file i in application to a temporary result beside wanted and publishes the
  // outcome; false when the stop came meanwhile, and nothing is published.
  bool convert_to_temporary(std::size_t i, const std::filesystem::path& wanted,
                            std::unique_ptr<office::Application>& application, FileWatchdog& watchdog,
                            const ConversionStop& stop);

  const std::vector<std::filesystem::path>& workbooks_;
  const std::filesystem::path source_folder_;
  const std::filesystem::path save_folder_;
  const ConversionEnvironment& environment_;
  const std::size_t limit_;
  const std::vector<std::size_t> order_;
  jobs::WaitPoint wait_;
  std::vector<std::optional<FileOutcome>> outcomes_;
  std::size_t next_ = 0;  // into order_
  std::size_t running_ = 0;
  std::size_t applications_started_ = 0;
  bool started_ = false;
  std::stop_source stop_;
  const std::stop_token job_stop_;
  const std::string token_;
  std::vector<std::thread> workers_;
};

}  // namespace tabulor::convert
