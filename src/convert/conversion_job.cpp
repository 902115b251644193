#include "convert/conversion_job.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "files/file_list.h"
#include "jobs/wait_point.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tabulor::convert {

namespace fs = std::filesystem;

using jobs::JobWindow;
using jobs::MessageBox;

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  text.remove_prefix(text.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    char a = text[i], b = ending[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool is_folder(const std::string& text) {
  if (text == ".") return false;
  std::error_code ec;
  return platform::is_directory(platform::path_from_utf8(text), ec);
}

// The length of the full form of path in UTF-16 units, as Windows and its applications
// count a path's characters.
std::size_t full_path_length(const fs::path& path) { return platform::full_path(path).u16string().size(); }

// The key under which two paths name the same file: absolute, normalised, ASCII letters
// folded. Folding also on case-sensitive systems keeps "A.xls" and "a.xlsx" apart on a
// save folder that lives on a case-insensitive volume (a USB stick, a Windows share).
std::string same_file_key(const fs::path& path) {
  std::string key = platform::path_to_utf8(platform::full_path(path));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Keeps the outputs of one job apart. Two sources can map to one output ("a.xls" and
// "a.xlsx" of one folder both give "a.xlsx"); the later one is then saved as "a (2).xlsx"
// rather than overwriting the first. A listed source is never overwritten by the output
// of another source (with the source and save folders the same, "a.xls" must not be
// saved over the "a.xlsx" that is still to be converted); a file may be saved over itself.
class OutputNames {
 public:
  explicit OutputNames(const std::vector<std::string>& sources) {
    for (const auto& s : sources) sources_.insert(same_file_key(platform::path_from_utf8(s)));
  }

  std::string claim(const std::string& source, const std::string& wanted) {
    const std::string own = same_file_key(platform::path_from_utf8(source));
    std::string candidate = wanted;
    for (int n = 2;; ++n) {
      std::string key = same_file_key(platform::path_from_utf8(candidate));
      if (!claimed_.contains(key) && (key == own || !sources_.contains(key))) {
        claimed_.insert(key);
        return candidate;
      }
      candidate = numbered(wanted, n);
    }
  }

  // A file that was skipped writes nothing: its name is free again.
  void release(const std::string& claimed) {
    claimed_.erase(same_file_key(platform::path_from_utf8(claimed)));
  }

 private:
  static std::string numbered(const std::string& path_text, int n) {
    fs::path path = platform::path_from_utf8(path_text);
    fs::path name = platform::path_from_utf8(platform::path_to_utf8(path.stem()) + " (" +
                                             std::to_string(n) + ")" +
                                             platform::path_to_utf8(path.extension()));
    return platform::path_to_utf8(path.parent_path() / name);
  }

  std::unordered_set<std::string> sources_;
  std::unordered_set<std::string> claimed_;
};

// The stop a file's conversion obeys: the job's, and in the pool also the pool's own,
// requested when the pool is destroyed. Both are only polled.
struct ConversionStop {
  std::stop_token job;
  std::stop_token pool;
  bool requested() const { return job.stop_requested() || pool.stop_requested(); }
};

// Calls an action once a file has been in hand longer than the limit, or once the job's
// stop is requested while it is in hand, on a thread of its own. The action runs under
// the lock, so disarm() returning means it has run or never will: the job may then
// release what the action touches. The stop is looked at every few milliseconds.
class FileWatchdog {
 public:
  static constexpr std::chrono::milliseconds kStopPollInterval{10};
  explicit FileWatchdog(std::chrono::milliseconds limit) : limit_(limit) {}
  FileWatchdog(const FileWatchdog&) = delete;
  FileWatchdog& operator=(const FileWatchdog&) = delete;
  ~FileWatchdog() {
    wait_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  void arm(std::function<void()> on_expiry, ConversionStop stop) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    deadline_ = std::chrono::steady_clock::now() + limit_;
    action_ = std::move(on_expiry);
    stop_ = std::move(stop);
    fired_ = false;
    armed_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
    wait_.wake_all();
  }
  void disarm() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    armed_ = false;
    action_ = nullptr;
  }
  // Whether the action ran since the last arm().
  bool fired() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    return fired_;
  }

 private:
  void watch() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    while (!wait_.stop_requested(lock)) {
      const auto now = std::chrono::steady_clock::now();
      if (!armed_) {
        wait_.wait(lock, [&] { return armed_; });
      } else if (stop_.requested()) {
        armed_ = false;
        if (action_) action_();
        action_ = nullptr;
      } else if (now >= deadline_) {
        armed_ = false;
        fired_ = true;
        if (action_) action_();
        action_ = nullptr;
      } else {
        wait_.wait_until(lock, std::min(deadline_, now + kStopPollInterval), [&] { return !armed_; });
      }
    }
  }

  const std::chrono::milliseconds limit_;
  jobs::WaitPoint wait_;  // its stop: the watchdog is being destroyed
  std::thread thread_;
  std::chrono::steady_clock::time_point deadline_;
  std::function<void()> action_;
  ConversionStop stop_;
  bool armed_ = false;
  bool fired_ = false;
};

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
// A started application, hidden and without alert boxes of its own; null when it cannot
// be started or refuses to be set up so.
std::unique_ptr<office::Application> start_hidden_application(const ConversionEnvironment& environment) {
  std::unique_ptr<office::Application> app = environment.start_application();
  if (app) {
    try {
      app->set_visible(false);
      app->set_display_alerts(false);
    } catch (const office::Error&) {
      app.reset();
    }
  }
  return app;
}

void show_starting(JobWindow& window, const ConversionEnvironment& environment) {
  if (environment.starting_message) window.set_status(environment.starting_message());
}
void show_not_started(JobWindow& window, const ConversionEnvironment& environment) {
  if (environment.starting_message) window.set_status("");
}

void show_error(JobWindow& window, const char* text) {
  window.show_message(MessageBox::Info, kConversionErrorTitle, text);
}

// Application.Quit() on a way out that the job handles. A failure to quit changes nothing
// for the user, who has already been told why the job ends; the application object is
// released (and LibreOffice stopped) all the same when it is destroyed.
void quit_quietly(office::Application& app) {
  try {
    app.quit();
  } catch (const office::Error&) {
  }
}

// Whether text is well-formed UTF-8: a name that is not cannot be handed to the
// application, whose interface takes Unicode names.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The names of the files a conversion makes in the folders it saves into, besides its
// results: ".~tabulor-<process id>_..." (its temporary results, the application's
// temporary stores, its probes of a folder) and LibreOffice's lock files of them,
// ".~lock..~tabulor-<process id>_...#".
constexpr std::string_view kTemporaryPrefix = ".~tabulor-";
constexpr std::string_view kLockOfTemporaryPrefix = ".~lock..~tabulor-";

// LibreOffice's temporary file of a store, "lu<letters and digits>.tmp".
bool is_libreoffice_temporary(std::string_view name) {
  if (name.size() <= 6 || !name.starts_with("lu") || !name.ends_with(".tmp")) return false;
  for (const char c : name.substr(2, name.size() - 6))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Removes from folder what conversions that were killed left there: the files named after
// a process that no longer runs (and that nobody holds in use), and the empty temporary
// files "lu*.tmp" that a killed LibreOffice made when it began the store it died in.
// LibreOffice makes such a file and the lock file of the store in the same moment, so an
// empty one made within seconds of a leftover lock file is that store's; one of any other
// time may belong to a LibreOffice at work (the user's own, say) and stays.
void remove_leftovers_of_killed_runs(const fs::path& folder) {
  using clock = std::chrono::system_clock;
  constexpr auto kSameStore = std::chrono::seconds(5);
  std::vector<clock::time_point> killed_stores;
  std::vector<fs::path> store_temporaries;
  std::error_code ec;
  for (const platform::FolderEntry& entry : platform::list_folder(folder, ec)) {
    const fs::path path = folder / entry.name;
    std::string name;
    try {
      name = platform::path_to_utf8(entry.name);
    } catch (const std::exception&) {
      continue;  // a name that is not Unicode is none of ours
    }
    std::error_code file_ec;
    if (is_libreoffice_temporary(name)) {
      store_temporaries.push_back(path);
    } else if (const unsigned long owner = platform::owner_in_name(name, kTemporaryPrefix, '_'); owner != 0) {
      platform::remove_if_abandoned(path, owner);
    } else if (const unsigned long lock_owner = platform::owner_in_name(name, kLockOfTemporaryPrefix, '_');
               lock_owner != 0 && name.ends_with("#")) {
      const clock::time_point made = platform::last_write_time(path, file_ec);
      if (platform::remove_if_abandoned(path, lock_owner) && !file_ec) killed_stores.push_back(made);
    }
  }
  for (const fs::path& temporary : store_temporaries) {
    std::error_code file_ec;
    const fs::file_status st = platform::symlink_status(temporary, file_ec);
    if (!fs::is_regular_file(st) || platform::file_size(temporary, file_ec) != 0 || file_ec) continue;
    const clock::time_point made = platform::last_write_time(temporary, file_ec);
    if (file_ec) continue;
    const bool of_a_killed_store = std::any_of(killed_stores.begin(), killed_stores.end(), [&](clock::time_point t) {
      return made > t - kSameStore && made < t + kSameStore;
    });
    if (of_a_killed_store) platform::remove(temporary, file_ec);
  }
}

// The folders the results of workbooks go to: the save folder, and the folder of each
// save path inside it.
std::vector<fs::path> result_folders(const std::vector<std::string>& workbooks, const fs::path& source_folder,
                                     const fs::path& save_folder) {
  std::vector<fs::path> folders = {save_folder};
  std::unordered_set<std::string> seen = {same_file_key(save_folder)};
  for (const std::string& workbook : workbooks) {
    const std::optional<fs::path> save_path = save_path_of(platform::path_from_utf8(workbook), source_folder, save_folder);
    if (!save_path) continue;
    if (seen.insert(same_file_key(save_path->parent_path())).second) folders.push_back(save_path->parent_path());
  }
  return folders;
}

// Whether a new file can be made in folder: the test that tells a save folder that cannot
// be written from a file whose save failed for a reason of its own.
bool folder_is_writable(const fs::path& folder) {
  const fs::path probe = folder / (std::string(kTemporaryPrefix) + std::to_string(platform::current_process_id()) +
                                   "_probe-" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::FILE* file = platform::open_file(probe, "wb");
  if (file == nullptr) return false;
  std::fclose(file);
  std::error_code ec;
  platform::remove(probe, ec);
  return true;
}

// The detail of a failure, for whoever reads standard error; the box says it in Chinese.
void log_detail(std::string_view file, std::string_view detail) {
  std::string line = "tabulor-convert: ";
  line.append(file).append(": ").append(detail).append("\n");
  platform::write_text(platform::StandardStream::Error, line);
}

// The listed files without those the job itself writes: with the save folder the source
// folder, an .xlsx at the place where another listed file is saved is the earlier result
// of that file and not converted again.
std::vector<std::string> without_earlier_results(std::vector<std::string> listed, const fs::path& source_folder,
                                                 const fs::path& save_folder) {
  std::unordered_set<std::string> results;
  std::vector<std::string> keys;
  keys.reserve(listed.size());
  for (const std::string& file : listed) {
    const fs::path path = platform::path_from_utf8(file);
    keys.push_back(same_file_key(path));
    const auto target = save_path_of(path, source_folder, save_folder);
    if (!target) continue;
    std::string key = same_file_key(platform::path_from_utf8(xlsx_output_path(platform::path_to_utf8(*target))));
    if (key != keys.back()) results.insert(std::move(key));
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (!results.contains(keys[i])) out.push_back(std::move(listed[i]));
  return out;
}


// ---- Converting one file, and settling it ------------------------------------------------

// What converting one file came to. Both ways of converting make these, one by one on the
// job thread or on the pool's threads, and the job thread settles them in list order.
struct FileOutcome {
  enum class Kind {
    NotAttempted,  // its save folder could not be made: the job thread finds out why
    StartFailed,   // no application could be started for it
    OpenFailed,    // the file cannot be opened as a workbook
    ApplicationFailed,
    SaveFailed,
    Saved,         // the result lies whole at the target, or at temp until moved there
  };
  Kind kind = Kind::NotAttempted;
  bool timed_out = false;
  // A failed save whose result file is there all the same: it is in use, so the job ends.
  bool result_in_use = false;
  std::string detail;
  fs::path temp;
};

// Opens source in *application, saves it as dest and closes it, with watchdog ending the
// application when the file takes longer than its limit or the job is stopped meanwhile.
// After a failure of the application itself (and after a time-out) the application is
// ended and *application emptied: the next file needs a fresh one. After a failed save it
// is left to the caller, which either ends the job or discards it.
FileOutcome convert_file(std::unique_ptr<office::Application>& application, const std::string& source,
                         const fs::path& dest, FileWatchdog& watchdog, const ConversionStop& stop) {
  using Kind = FileOutcome::Kind;
  FileOutcome outcome;
  // A stop has ended the application already, through the watchdog.
  const auto discard = [&application, &stop] {
    if (!stop.requested()) application->interrupt();
    application.reset();
  };
  office::Application* const app = application.get();
  if (app->interruptible()) watchdog.arm([app] { app->interrupt(); }, stop);
  const auto fail = [&](Kind kind, const office::Error& e) {
    watchdog.disarm();
    outcome.kind = kind;
    outcome.detail = e.what();
    outcome.timed_out = watchdog.fired();
    if (outcome.timed_out) log_detail(source, "took longer than the time limit");
  };
  std::unique_ptr<office::Workbook> workbook;
  try {
    workbook = app->open(platform::path_from_utf8(source));
  } catch (const office::OpenError& e) {
    fail(Kind::OpenFailed, e);
    if (outcome.timed_out) discard();
    return outcome;
  } catch (const office::Error& e) {
    fail(Kind::ApplicationFailed, e);
    discard();
    return outcome;
  }
  try {
    workbook->save_as_xlsx(dest);
  } catch (const office::Error& e) {
    fail(Kind::SaveFailed, e);
    workbook.reset();
    if (outcome.timed_out) discard();
    return outcome;
  }
  try {
    workbook->close();
  } catch (const office::Error& e) {
    // The result is saved whole; only the application is in doubt.
    watchdog.disarm();
    log_detail(source, e.what());
    workbook.reset();
    discard();
  }
  watchdog.disarm();
  // Ended for its time just as its last call returned: the result is whole, the
  // application is not.
  if (application && watchdog.fired()) {
    workbook.reset();
    discard();
  }
  outcome.kind = Kind::Saved;
  return outcome;
}

// How many instances a list of files repays: one start costs about as much as ten files.
inline constexpr std::size_t kFilesPerApplication = 10;

// Whether starting one more instance repays itself while running of them are at work:
// the files that no instance has taken yet are more than kFilesPerApplication for each.
bool repays_a_start(std::size_t untaken, std::size_t running) { return untaken > kFilesPerApplication * running; }

// ---- Several instances at once ----------------------------------------------------------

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
  ApplicationPool(const std::vector<std::string>& workbooks, const fs::path& source_folder,
                  const fs::path& save_folder, const ConversionEnvironment& environment, std::stop_token stop,
                  std::size_t limit)
      : workbooks_(workbooks),
        source_folder_(source_folder),
        save_folder_(save_folder),
        environment_(environment),
        limit_(std::max<std::size_t>(limit, 1)),
        order_(largest_first(workbooks)),
        outcomes_(workbooks.size()),
        job_stop_(std::move(stop)),
        token_(std::to_string(platform::current_process_id()) + "_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    add_worker();
  }
  ApplicationPool(const ApplicationPool&) = delete;
  ApplicationPool& operator=(const ApplicationPool&) = delete;
  ~ApplicationPool() {
    stop_.request_stop();
    // Workers are only added by workers, under the lock, and not once the stop is seen.
    for (std::size_t k = 0;; ++k) {
      std::thread worker;
      {
        jobs::WaitPoint::Lock lock = wait_.lock();
        if (k >= workers_.size()) break;
        worker = std::move(workers_[k]);
      }
      if (worker.joinable()) worker.join();
    }
    std::error_code ec;
    for (auto& outcome : outcomes_)
      if (outcome && outcome->kind == FileOutcome::Kind::Saved && !outcome->temp.empty())
        platform::remove(outcome->temp, ec);
  }

  // Waits until some worker has an application or every one has failed to start one;
  // false then (or when the job was stopped meanwhile).
  bool wait_for_first_start(const std::stop_token& stop) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    wait_.wait(lock, [&] { return started_ || running_ == 0; }, stop);
    return started_;
  }

  // The outcome of file i, once a worker has one; nullopt when the job is stopped first.
  std::optional<FileOutcome> wait_for(std::size_t i, const std::stop_token& stop) {
    jobs::WaitPoint::Lock lock = wait_.lock();
    if (wait_.wait(lock, [&] { return outcomes_[i].has_value(); }, stop) != jobs::WaitEnd::Ready) return std::nullopt;
    return outcomes_[i];
  }

  // How many applications the workers have started, for whoever measures the pool.
  std::size_t applications_started() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    return applications_started_;
  }

 private:
  // The list's indices, the largest file first; equal sizes keep list order. A file whose
  // size cannot be read counts as empty.
  static std::vector<std::size_t> largest_first(const std::vector<std::string>& workbooks) {
    std::vector<std::uintmax_t> sizes(workbooks.size(), 0);
    for (std::size_t i = 0; i < workbooks.size(); ++i) {
      std::error_code ec;
      const auto size = platform::file_size(platform::path_from_utf8(workbooks[i]), ec);
      if (!ec) sizes[i] = size;
    }
    std::vector<std::size_t> order(workbooks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return order;
  }

  // Under the lock.
  void add_worker() {
    ++running_;
    workers_.emplace_back([this] { work(); });
  }
  std::size_t untaken() const { return order_.size() - std::min(next_, order_.size()); }

  // The next file to convert, largest first; nullopt when every file is taken.
  std::optional<std::size_t> take() {
    jobs::WaitPoint::Lock lock = wait_.lock();
    if (next_ >= order_.size()) return std::nullopt;
    return order_[next_++];
  }

  void publish(std::size_t i, FileOutcome outcome) {
    {
      jobs::WaitPoint::Lock lock = wait_.lock();
      outcomes_[i] = std::move(outcome);
    }
    wait_.wake_all();
  }

  std::unique_ptr<office::Application> start_application() {
    std::unique_ptr<office::Application> app = start_hidden_application(environment_);
    {
      jobs::WaitPoint::Lock lock = wait_.lock();
      ++applications_started_;
      if (app) started_ = true;
    }
    wait_.wake_all();
    return app;
  }

  // A worker leaves: the last one to leave while files are still untaken (every other
  // one has failed to start an application) answers for them, so that the job thread,
  // which waits for them in list order, is told rather than kept waiting.
  void leave() {
    {
      jobs::WaitPoint::Lock lock = wait_.lock();
      --running_;
      if (running_ == 0 && !stop_.stop_requested() && !job_stop_.stop_requested()) {
        while (next_ < order_.size()) {
          FileOutcome outcome;
          outcome.kind = FileOutcome::Kind::StartFailed;
          outcomes_[order_[next_++]] = std::move(outcome);
        }
      }
    }
    wait_.wake_all();
  }

  void work() {
    office::ThreadScope com;
    std::unique_ptr<office::Application> application;
    FileWatchdog watchdog(environment_.file_time_limit);
    // The job's stop reaches the workers as they poll it, beside the pool's own.
    const ConversionStop stop{job_stop_, stop_.get_token()};
    bool first = true;
    while (!stop.requested()) {
      if (!application) {
        jobs::WaitPoint::Lock lock = wait_.lock();
        if (first) {
          // Starting now, while no file is taken: the others the list repays start with it.
          while (workers_.size() < limit_ && repays_a_start(untaken(), workers_.size()) && !stop.requested())
            add_worker();
        } else if (running_ > 1 && !repays_a_start(untaken(), running_ - 1)) {
          break;  // the others finish the few files left sooner than a fresh start
        }
      }
      const std::optional<std::size_t> taken = take();
      if (!taken) break;
      const std::size_t i = *taken;
      const std::string& source = workbooks_[i];
      FileOutcome outcome;
      if (!is_utf8(source)) {
        publish(i, outcome);
        continue;
      }
      const std::optional<fs::path> save_path =
          save_path_of(platform::path_from_utf8(source), source_folder_, save_folder_);
      if (!save_path) {
        publish(i, outcome);
        continue;
      }
      const fs::path wanted = platform::path_from_utf8(xlsx_output_path(platform::path_to_utf8(*save_path)));
      std::error_code ec;
      if (!wanted.parent_path().empty()) platform::create_directories(wanted.parent_path(), ec);
      if (ec) {
        publish(i, outcome);
        continue;
      }
      if (!application) {
        application = start_application();
        first = false;
        if (!application) {
          outcome.kind = FileOutcome::Kind::StartFailed;
          publish(i, outcome);
          break;
        }
      }
      // Named after this process so that a later run can tell a leftover of a killed one.
      const fs::path temp = wanted.parent_path() / (std::string(kTemporaryPrefix) + token_ + "-" + std::to_string(i) + ".xlsx");
      outcome = convert_file(application, source, temp, watchdog, stop);
      if (outcome.kind == FileOutcome::Kind::Saved) {
        outcome.temp = temp;
      } else {
        platform::remove(temp, ec);
        // After a failed save the application is in doubt: the next file gets a fresh one.
        if (outcome.kind == FileOutcome::Kind::SaveFailed && application) {
          application->interrupt();
          application.reset();
        }
      }
      if (stop.requested()) {
        // The job no longer wants this file: its result, whole or not, goes.
        platform::remove(temp, ec);
        break;
      }
      publish(i, std::move(outcome));
    }
    // Nothing of an application is wanted once its share is done: every result is saved
    // whole and the profile is its own. One that can be ended at once is (a LibreOffice
    // takes a second or more to quit, which the user would wait for); destroying it then
    // cleans up as after any end. The others quit.
    if (application) {
      if (application->interruptible()) {
        application->interrupt();
      } else {
        quit_quietly(*application);
      }
    }
    application.reset();
    leave();
  }

  const std::vector<std::string>& workbooks_;
  const fs::path source_folder_;
  const fs::path save_folder_;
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

// Why a listed file cannot be converted before the application sees it: the reason the
// skip question gives, the detail for standard error, and whether it is the folder the
// result goes into (which ends the job instead when the save folder itself cannot be
// written).
struct TargetProblem {
  std::string reason;
  std::string detail;
  bool target_folder = false;
};

// What both ways of converting check before a file is converted: that its name can be
// read, that its save path lies inside the save folder, that neither path is longer than
// the application takes, and that the folder of its result exists or can be made. The
// claimed output name, or what stands in the way (a claim made before a problem is found
// is released again).
std::variant<std::string, TargetProblem> prepare_target(const std::string& source, const fs::path& source_folder,
                                                        const fs::path& save_folder, std::size_t max_path_length,
                                                        OutputNames& outputs) {
  if (!is_utf8(source)) return TargetProblem{kReasonBadName, "the file name is not UTF-8"};
  const std::optional<fs::path> save_path = save_path_of(platform::path_from_utf8(source), source_folder, save_folder);
  if (!save_path) return TargetProblem{kReasonOutside, "its save path would lie outside the save folder"};
  std::string target = outputs.claim(source, xlsx_output_path(platform::path_to_utf8(*save_path)));
  if (max_path_length != 0) {
    const std::size_t longest = std::max(full_path_length(platform::path_from_utf8(source)),
                                         full_path_length(platform::path_from_utf8(target)));
    if (longest > max_path_length) {
      outputs.release(target);
      return TargetProblem{path_too_long_reason(max_path_length),
                           "the path is " + std::to_string(longest) + " characters long, the application takes " +
                               std::to_string(max_path_length)};
    }
  }
  const fs::path target_folder = platform::path_from_utf8(target).parent_path();
  if (!target_folder.empty()) {
    std::error_code ec;
    platform::create_directories(target_folder, ec);
    if (ec || !platform::is_directory(target_folder, ec)) {
      outputs.release(target);
      return TargetProblem{kReasonFolder, "cannot create " + platform::path_to_utf8(target_folder) + ": " + ec.message(),
                           true};
    }
  }
  return target;
}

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
JobEnd settle_in_list_order(JobWindow& window, const std::vector<std::string>& workbooks,
                            const fs::path& source_folder, const fs::path& save_folder, std::stop_token stop,
                            const ConversionEnvironment& environment, const OutcomeOf& outcome_of,
                            std::size_t& converted) {
  using Kind = FileOutcome::Kind;
  OutputNames outputs(workbooks);
  const std::string time_reason = timed_out_reason(environment.file_time_limit);
  for (std::size_t i = 0; i < workbooks.size(); ++i) {
    if (stop.stop_requested()) return JobEnd::Stopped;
    const std::string& source = workbooks[i];
    window.set_status(source);
    const auto done = [&] { window.set_progress(i + 1, workbooks.size()); };
    // A file that cannot be converted for a reason of its own: skipped when the user says
    // so (false), else the job ends (true).
    const auto ask_to_skip = [&](const std::string& reason, std::string_view detail) {
      log_detail(source, detail);
      if (window.show_message(MessageBox::YesNo, kConversionErrorTitle, skip_question(source, reason))) {
        done();
        return false;
      }
      return true;
    };
    const auto save_failed = [&](std::string_view detail) {
      log_detail(source, detail);
      show_error(window, kSaveFailed);
    };

    auto prepared = prepare_target(source, source_folder, save_folder, environment.max_path_length, outputs);
    if (const auto* problem = std::get_if<TargetProblem>(&prepared)) {
      if (problem->target_folder && !folder_is_writable(save_folder)) {
        save_failed(problem->detail);
        return JobEnd::Ended;
      }
      if (ask_to_skip(problem->reason, problem->detail)) return JobEnd::Ended;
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
      case Kind::StartFailed:
        window.show_message(MessageBox::Info, kConversionErrorTitle, environment.missing_application_message());
        return JobEnd::Ended;
      case Kind::OpenFailed: {
        std::error_code ec;
        // Gone since it was listed: the application cannot say why it could not open it.
        const bool vanished = !platform::exists(platform::path_from_utf8(source), ec) && !ec;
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
        const bool vanished = !platform::exists(platform::path_from_utf8(source), ec);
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

// The job with several applications: the same questions, messages and results as with
// one, in list order; the files are converted meanwhile by the pool.
void convert_with_pool(JobWindow& window, const std::vector<std::string>& workbooks, const fs::path& source_folder,
                       const fs::path& save_folder, std::stop_token stop, const ConversionEnvironment& environment) {
  const auto started_at = std::chrono::steady_clock::now();
  std::size_t converted = 0;
  {
    show_starting(window, environment);
    ApplicationPool pool(workbooks, source_folder, save_folder, environment, stop, environment.max_applications);
    if (!pool.wait_for_first_start(stop)) {
      if (stop.stop_requested()) return;
      show_not_started(window, environment);
      window.show_message(MessageBox::Info, kConversionErrorTitle, environment.missing_application_message());
      return;
    }
    const JobEnd end = settle_in_list_order(
        window, workbooks, source_folder, save_folder, stop, environment,
        [&pool, &stop](std::size_t i, const std::string&) { return pool.wait_for(i, stop); }, converted);
    if (end != JobEnd::Finished) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
    window.set_status(conversion_result_text(converted, elapsed));
  }
}

}  // namespace

std::string installed_starting_message() { return office::starting_message(); }

ConversionEnvironment ConversionEnvironment::installed() {
  ConversionEnvironment env;
  env.list_files = [](std::string_view folder, const std::vector<std::string>& exts,
                      const std::vector<fs::path>& skip_folders) {
    return files::list_files(folder, exts, skip_folders);
  };
  env.start_application = [] { return office::start_spreadsheet_application(); };
  env.missing_application_message = [] { return office::missing_application_message(); };
  env.max_applications = office::parallel_application_limit();
  env.max_path_length = office::workbook_path_limit();
  return env;
}

std::string format_seconds(double seconds) {
  if (!(seconds >= 0)) seconds = 0;  // also NaN
  const long long hundredths = std::llround(seconds * 100.0);
  const long long whole = hundredths / 100;
  const int fraction = static_cast<int>(hundredths % 100);
  std::string text = std::to_string(whole) + ".";
  if (fraction % 10 == 0) {
    text += static_cast<char>('0' + fraction / 10);
  } else {
    text += static_cast<char>('0' + fraction / 10);
    text += static_cast<char>('0' + fraction % 10);
  }
  return text;
}

std::string conversion_result_text(std::size_t count, double seconds) {
  return "成功转换" + std::to_string(count) + "个文件，耗时" + format_seconds(seconds) + "秒!";
}

std::optional<fs::path> save_path_of(const fs::path& file, const fs::path& source_folder,
                                     const fs::path& save_folder) {
  const fs::path relative = file.lexically_normal().lexically_relative(source_folder.lexically_normal());
  if (relative.empty() || relative.has_root_path() || relative == ".") return std::nullopt;
  for (const fs::path& part : relative)
    if (part == "..") return std::nullopt;
  fs::path out = save_folder / relative;
  // Made so that it cannot lie outside; checked all the same before anything is written.
  const fs::path back = out.lexically_normal().lexically_relative(save_folder.lexically_normal());
  if (back.empty() || back.has_root_path() || *back.begin() == ".." || back == ".") return std::nullopt;
  return out;
}

std::chrono::milliseconds file_time_limit_from_setting(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // At most a day: anything longer is no limit a user means, and stays far from overflow.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > 86'400)
    return kDefaultFileTimeLimit;
  return std::chrono::seconds(seconds);
}

std::string path_too_long_reason(std::size_t limit) {
  return "该文件或其转换结果的完整路径超过" + std::to_string(limit) +
         "个字符，电子表格软件无法打开或保存它(请把文件移到路径较短的文件夹中再转换)";
}

std::string timed_out_reason(std::chrono::milliseconds limit) {
  return "电子表格软件处理该文件超过" + format_seconds(std::chrono::duration<double>(limit).count()) + "秒，已被停止";
}

std::string skip_question(std::string_view file, std::string_view reason) {
  std::string text(file);
  text += "\n";
  text += reason;
  text += "\n";
  text += kOpenFailedQuestion;
  return text;
}

std::string xlsx_output_path(std::string save_file_path) {
  if (ends_with_ignoring_case(save_file_path, ".xls"))
    save_file_path += save_file_path.back() == 'S' ? 'X' : 'x';
  return save_file_path;
}

std::variant<ConversionRequest, jobs::Message> read_conversion_request(std::string source_folder,
                                                                       std::string save_folder) {
  if (!is_folder(source_folder)) return jobs::Message{MessageBox::Info, kConversionErrorTitle, kSourceFolderMissing};
  if (!is_folder(save_folder)) return jobs::Message{MessageBox::Info, kConversionErrorTitle, kSaveFolderMissing};
  return ConversionRequest{std::move(source_folder), std::move(save_folder)};
}

void run_conversion(JobWindow& window, const ConversionRequest& request, std::stop_token stop,
                    const ConversionEnvironment& environment) {
  const fs::path source_folder = platform::path_from_utf8(request.source_folder);
  const fs::path save_folder = platform::path_from_utf8(request.save_folder);
  std::vector<std::string> listed;
  try {
    listed = environment.list_files(request.source_folder, {"xlsx", "xls"}, {save_folder});
  } catch (const fs::filesystem_error& e) {
    log_detail(request.source_folder, e.what());
    show_error(window, kSourceFolderUnreadable);
    return;
  }
  const std::vector<std::string> workbooks = without_earlier_results(std::move(listed), source_folder, save_folder);
  // A run that was killed left its temporary files where this one saves the same files.
  for (const fs::path& folder : result_folders(workbooks, source_folder, save_folder))
    remove_leftovers_of_killed_runs(folder);
  ProgressReset progress_reset(window);
  window.set_progress(0, workbooks.size());

  // A second instance repays its start only on a list longer than one instance's share.
  if (environment.max_applications > 1 && repays_a_start(workbooks.size(), 1)) {
    convert_with_pool(window, workbooks, source_folder, save_folder, stop, environment);
    return;
  }

  const auto started_at = std::chrono::steady_clock::now();
  std::size_t converted = 0;

  office::ThreadScope com;
  std::unique_ptr<office::Application> application;
  // Starts the application; false when it cannot be started.
  const auto start = [&]() -> bool {
    application = start_hidden_application(environment);
    return application != nullptr;
  };
  show_starting(window, environment);
  if (!start()) {
    show_not_started(window, environment);
    window.show_message(MessageBox::Info, kConversionErrorTitle, environment.missing_application_message());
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
  const OutcomeOf convert_here = [&](std::size_t i, const std::string& target) -> std::optional<FileOutcome> {
    if (in_doubt) discard();
    if (!application && !start()) {
      FileOutcome failed;
      failed.kind = FileOutcome::Kind::StartFailed;
      return failed;
    }
    FileOutcome outcome = convert_file(application, workbooks[i], platform::path_from_utf8(target), watchdog, ConversionStop{stop, {}});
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
      settle_in_list_order(window, workbooks, source_folder, save_folder, stop, environment, convert_here, converted);
  switch (end) {
    case JobEnd::Stopped:
      // Between files nothing waits on the application: it quits as usual. One ended in
      // the middle of a file is cleaned up as it is released.
      if (application && !in_doubt && !ended_in_file) quit_quietly(*application);
      return;
    case JobEnd::Ended:
      if (application) quit_quietly(*application);
      return;
    case JobEnd::Finished:
      break;
  }
  if (in_doubt) discard();
  if (application) application->quit();

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  window.set_status(conversion_result_text(converted, elapsed));
}

}  // namespace tabulor::convert
