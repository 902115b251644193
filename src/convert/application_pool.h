// Several instances of the spreadsheet application at once, each on a thread of its own,
// converting the files of one list while the job thread settles them in list order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "convert/conversion_job.h"
#include "convert/file_conversion.h"
#include "jobs/ordered_pool.h"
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
// target's folder. The threads are those of a jobs::OrderedPool, and the job thread
// waits for the outcome of each file in turn.
//
// As many threads as the list repays (up to the limit) start at once, so that their slow
// application starts overlap. The files are handed out from one queue, largest first: a
// big workbook taken last would leave one instance busy while the others idle. A worker
// whose application was ended starts a fresh one only while the files left repay it, or
// when no other worker is left. A thread the system will not start leaves its files to
// the others; with none started, the job thread converts the files itself.
//
// Destroying the pool stops the workers (ending an application in the middle of a file),
// waits for them and removes every temporary result that was not moved into place, so
// nothing half-made is left. Make and destroy it on the job thread.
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
  // One worker's application, and the watchdog of the file in hand.
  struct Seat {
    std::unique_ptr<office::Application> application;
    std::unique_ptr<FileWatchdog> watchdog;
  };

  Seat& seat_of(unsigned worker);
  void around_worker(unsigned worker, const std::function<void()>& loop);
  bool convert_item(std::size_t i, unsigned worker);
  std::unique_ptr<office::Application> start_application();
  // On the thread that started it.
  static void end_application(Seat& seat);
  // The worker's application could not be started for file i: it leaves, and the file goes
  // to another worker; when it is the last one, the file and those no worker has taken get
  // the missing application's outcome.
  void give_up_starting(std::size_t i, unsigned worker);
  // The result path of file i with its folder made; nullopt when its name cannot be read,
  // it lies outside the save folder or its folder cannot be made (the job thread, which
  // checked the same before waiting for it, tells the user which).
  std::optional<std::filesystem::path> wanted_result(std::size_t i) const;
  // Converts file i in the seat's application to a temporary result beside wanted and
  // publishes the outcome; false when the stop came meanwhile, and nothing is published.
  bool convert_to_temporary(std::size_t i, const std::filesystem::path& wanted, Seat& seat, const ConversionStop& stop);
  void publish(std::size_t i, FileOutcome outcome);

  const std::vector<std::filesystem::path>& workbooks_;
  const std::filesystem::path source_folder_;
  const std::filesystem::path save_folder_;
  const ConversionEnvironment& environment_;
  std::stop_source stop_;
  const std::stop_token job_stop_;
  const std::string token_;
  // By worker; the last one is the job thread's, used when no thread could be started.
  std::vector<Seat> seats_;
  // COM on the job thread, while its seat is used.
  std::optional<office::ThreadScope> job_thread_com_;
  // Under the pool's lock.
  std::vector<std::optional<FileOutcome>> outcomes_;
  std::size_t applications_started_ = 0;
  bool started_ = false;
  bool no_application_left_ = false;  // every worker has failed to start one
  jobs::OrderedPool pool_;            // last: its threads use the members above
};

}  // namespace tabulor::convert
