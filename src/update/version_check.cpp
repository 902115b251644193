#include "update/version_check.h"

#include <algorithm>
#include <thread>
#include <system_error>
#include <utility>

#include "platform/program_files.h"
#include "platform/text.h"
#include "platform/product.h"
#include "settings/settings_file.h"
#include "update/http.h"
#include "update/minisign.h"
#include "update/restart.h"
#include "zip/unzip.h"

namespace tabulor::update {
namespace fs = std::filesystem;

namespace {

// A .minisig file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Waits for the given time unless the stop is requested first; true when it was. The
// token is looked at every few milliseconds (a wait on the token itself goes through a
// stop callback, whose hand-over between threads has been seen to hang with the Windows
// build's standard library).
bool stopped_while_waiting(const std::stop_token& stop, std::chrono::milliseconds wait) {
  constexpr auto kSlice = std::chrono::milliseconds(10);
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, end - now));
  }
  return true;
}

// Removes the file when it goes out of scope, whichever way that happens.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path file) : file_(std::move(file)) {}
  ~RemoveOnExit() {
    std::error_code ec;
    fs::remove(file_, ec);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path file_;
};

}  // namespace

std::optional<std::vector<unsigned long>> parse_version(std::string_view text) {
  std::vector<unsigned long> parts;
  while (true) {
    std::size_t digits = 0;
    unsigned long value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      if (digits >= 9) return std::nullopt;  // no real version part is that long
      value = value * 10 + static_cast<unsigned long>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    parts.push_back(value);
    text.remove_prefix(digits);
    if (text.empty()) return parts;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
}

bool version_newer(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned long x = i < a.size() ? a[i] : 0;
    const unsigned long y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::optional<std::string> version_of_trusted_comment(std::string_view comment) {
  if (comment.substr(0, kVersionCommentPrefix.size()) != kVersionCommentPrefix) return std::nullopt;
  comment.remove_prefix(kVersionCommentPrefix.size());
  if (!parse_version(comment)) return std::nullopt;
  return std::string(comment);
}

std::vector<std::string> program_file_names() {
  const std::string name(platform::kProductName);
  return {name + std::string(platform::kExecutableSuffix), name + std::string(platform::kSharedLibrarySuffix)};
}

fs::path backup_path(const fs::path& file) {
  fs::path backup = file;
  backup += "_old";
  return backup;
}

VersionCheck::VersionCheck(jobs::JobWindow& window, const Companion& companion, fs::path program_folder,
                           RestartCommand restart, std::function<void()> destroy_window,
                           std::function<bool()> job_running, jobs::PeriodicTimer* timer, Timing timing)
    : window_(window),
      companion_(companion),
      program_folder_(std::move(program_folder)),
      restart_(std::move(restart)),
      destroy_window_(std::move(destroy_window)),
      job_running_(std::move(job_running)),
      timer_(timer),
      timing_(timing),
      running_version_(platform::kProductVersion) {}

void VersionCheck::on_timer_tick(std::stop_token stop) {
  check_once(stop);
  for (int i = 0; i < timing_.poll_count; ++i) {
    if (version_checked_.load()) {
      if (jobs::PeriodicTimer* timer = timer_.load()) timer->stop();
      return;
    }
    if (stopped_while_waiting(stop, timing_.poll_interval)) return;
  }
}

void VersionCheck::check_once(std::stop_token stop) {
  if (version_checked_.load()) return;
  const std::optional<std::int32_t> verdict = query_version(stop);
  if (!verdict) return;  // silent; the next tick tries again
  if (*verdict == 0) update(stop);
  version_checked_.store(true);
}

std::optional<std::int32_t> VersionCheck::query_version(const std::stop_token& stop) {
  try {
    const std::optional<std::string> base = companion_.http_base();
    if (!base || base->empty()) return std::nullopt;
    service_base_ = *base;
    const std::optional<std::string> page = companion_.version_path();
    if (!page) return std::nullopt;
    const std::string version_page = service_base_ + *page;

    // Whatever status the page answers with, its body is the version text.
    const HttpReply reply = post_empty(version_page, timing_.query_timeout, stop);
    const std::optional<std::string> body = decode_body(reply.body, reply.content_type);
    if (!body) return std::nullopt;
    const std::string offered_version = platform::trim_unicode_space(*body);
    offered_version_ = offered_version;
    return companion_.check_ver(offered_version);  // nullopt when GBK cannot encode the text
  } catch (...) {
    return std::nullopt;
  }
}

void VersionCheck::update(const std::stop_token& stop) {
  try {
    window_.show_update_notice(kNewVersionNotice);

    const std::optional<std::string> package_folder = companion_.package_folder();
    if (!package_folder) return;

    std::vector<fs::path> program_files;
    for (const std::string& name : program_file_names()) program_files.push_back(program_folder_ / name);
    const fs::path package_file = program_folder_ / (std::string(platform::kProductName) + ".zip");
    const std::string package_url = service_base_ + *package_folder + std::string(platform::kProductName) + ".zip";

    // Only a package signed by the maker's key is installed; a build without a key
    // downloads none.
    const std::optional<std::string> key = companion_.public_key();
    if (!key || key->empty()) return;

    // The package must be newer than the running version and than any version installed
    // before, and be the version the page offered; the page's answer is checked before any
    // download so that an unusable answer costs nothing.
    const auto offered = parse_version(offered_version_);
    if (!offered || !is_wanted_version(*offered)) return;

    // The package arrives under a temporary name and is removed once it is installed or
    // refused: no package is left in the program folder.
    fs::path download = package_file;
    download += ".download";
    RemoveOnExit remove_download(download);
    get_to_file(package_url, download, stop);
    const std::string signature = get_to_memory(package_url + ".minisig", kMaxSignatureBytes, stop);
    const std::string comment = verify_minisign(download, signature, *key);
    if (stop.stop_requested()) return;

    // The signed version: exactly "version:<dotted version>", equal to the page's answer.
    const std::optional<std::string> signed_version = version_of_trusted_comment(comment);
    if (!signed_version) return;
    const auto package_version = parse_version(*signed_version);
    if (!package_version || version_newer(*package_version, *offered) || version_newer(*offered, *package_version) ||
        !is_wanted_version(*package_version)) {
      return;
    }

    for (const fs::path& file : program_files) {
      const fs::path backup = backup_path(file);
      if (is_file(backup)) fs::remove(backup);
    }

    if (!is_file(download)) return;

    // From the first rename on, every way out leaves each program file that has a backup
    // present under its own name.
    std::size_t extracted = 0;
    try {
      for (const fs::path& file : program_files) {
        if (is_file(file)) fs::rename(file, backup_path(file));
      }
      extracted = zip::unzip_file(download, program_folder_);
      stopped_while_waiting(stop, timing_.settle);
    } catch (...) {
      restore_program_files();
      return;
    }
    if (!restore_program_files()) return;

    // A package that brought nothing (not a zip archive, or an empty one) installed nothing:
    // there is no new version to restart into.
    if (extracted == 0) return;

    remember_installed_version(*signed_version);

    if (job_running_ && job_running_()) return;

    if (!window_.show_message(jobs::MessageBox::YesNo, "Message:", kRestartQuestion)) return;

    restart_program(restart_.executable, restart_.arguments, destroy_window_);
  } catch (...) {
    // The update stops at the failed step; what was done stays done.
  }
}

bool VersionCheck::is_wanted_version(const std::vector<unsigned long>& version) const {
  const auto running = parse_version(running_version_);
  if (!running || !version_newer(version, *running)) return false;
  if (settings_file_.empty()) return true;
  // A settings file that cannot be read cannot tell what was installed: nothing is.
  const std::string settings = settings::read_settings_file(settings_file_);
  const std::string installed_text = settings::find_value(settings, kInstalledVersionKey);
  if (installed_text.empty()) return true;
  const auto installed = parse_version(platform::trim_unicode_space(installed_text));
  if (!installed) return false;
  return version_newer(version, *installed);
}

void VersionCheck::remember_installed_version(const std::string& version) const {
  if (settings_file_.empty()) return;
  // The version text is ASCII digits and dots, the same bytes in GBK.
  settings::store_entry_gbk(settings_file_, kInstalledVersionKey, version);
}

bool VersionCheck::restore_program_files() const {
  bool restored_all = true;
  for (const std::string& name : program_file_names()) {
    const fs::path file = program_folder_ / name;
    const fs::path backup = backup_path(file);
    if (is_file(file) || !is_file(backup)) continue;  // present, or nothing to bring back
    std::error_code ec;
    fs::rename(backup, file, ec);
    if (ec) restored_all = false;
  }
  return restored_all;
}

}  // namespace tabulor::update
