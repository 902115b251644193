#include "update/version_check.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <ostream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/product.h"
#include "platform/program_files.h"
#include "platform/text.h"
#include "platform/version.h"
#include "settings/settings_file.h"
#include "update/http.h"
#include "update/minisign.h"
#include "update/replacement.h"
#include "update/restart.h"
#include "zip/unzip.h"

namespace tabulor::update {
namespace fs = std::filesystem;

namespace {

// A .minisig file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

// The whole downloaded package, at most max_bytes of it.
std::string read_package(const fs::path& file, std::uint64_t max_bytes) {
  std::ifstream in = platform::open_input_stream(file);
  if (!in) throw std::runtime_error("the package cannot be read");
  std::string data;
  std::array<char, 1 << 16> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    data.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (data.size() > max_bytes) throw std::runtime_error("the package is too large");
  }
  if (in.bad()) throw std::runtime_error("the package cannot be read");
  return data;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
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
    platform::remove(file_, ec);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path file_;
};

}  // namespace

std::optional<std::string> version_of_trusted_comment(std::string_view comment) {
  if (comment.substr(0, kVersionCommentPrefix.size()) != kVersionCommentPrefix) return std::nullopt;
  comment.remove_prefix(kVersionCommentPrefix.size());
  if (!platform::parse_version(comment)) return std::nullopt;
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
      running_version_(platform::kProductVersion),
      log_(&std::cerr) {}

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

    const fs::path package_file = program_folder_ / (std::string(platform::kProductName) + ".zip");
    const std::string package_url = service_base_ + *package_folder + std::string(platform::kProductName) + ".zip";

    // Only a package signed by the maker's key is installed; a build without a key
    // downloads none.
    const std::optional<std::string> key = companion_.public_key();
    if (!key || key->empty()) return;

    // One update at a time in the program folder. What an earlier one left is dealt with
    // first: an installation killed half-way is completed or undone (which may record its
    // version), then the debris of killed runs goes before a byte is downloaded.
    const std::optional<UpdateLock> lock = UpdateLock::acquire(program_folder_);
    if (!lock) return;
    if (finish_interrupted_installation(program_folder_, settings_file_, *log_) == RepairOutcome::Failed) return;
    remove_update_debris(program_folder_, settings_file_);

    // The package must be newer than the running version and than any version installed
    // before, and be the version the page offered; the page's answer is checked before any
    // download so that an unusable answer costs nothing.
    const auto offered = platform::parse_version(offered_version_);
    if (!offered || !is_wanted_version(*offered)) return;

    // The package arrives under a temporary name and is removed once it is installed or
    // refused: no package is left in the program folder.
    fs::path download = package_file;
    download += ".download";
    RemoveOnExit remove_download(download);
    get_to_file(package_url, download, stop, max_package_bytes_);
    const std::string signature = get_to_memory(package_url + ".minisig", kMaxSignatureBytes, stop);
    // One read of the download: the bytes verified are the bytes extracted, whatever
    // happens to the file afterwards.
    const std::string package = read_package(download, max_package_bytes_);
    {
      std::error_code ec;
      platform::remove(download, ec);
      if (ec) throw fs::filesystem_error("cannot remove the download", download, ec);
    }
    const std::string comment = verify_minisign_bytes(package, signature, *key);
    if (stop.stop_requested()) return;

    // The signed version: exactly "version:<dotted version>", equal to the page's answer.
    const std::optional<std::string> signed_version = version_of_trusted_comment(comment);
    if (!signed_version) return;
    const auto package_version = platform::parse_version(*signed_version);
    if (!package_version || platform::version_newer(*package_version, *offered) ||
        platform::version_newer(*offered, *package_version) || !is_wanted_version(*package_version)) {
      return;
    }

    // The replacement: every member unpacked, checked and flushed to the disk first, then
    // put in place under a journal (replacement.h), so that a failed step gives every file
    // its old version back and a kill is completed or undone by the next start.
    PackageChecks checks;
    checks.check_names = [this](const std::vector<std::string>& names) { check_member_names(names); };
    checks.max_total_bytes = max_package_bytes_;
    const InstallResult installed =
        install_package(program_folder_, package, *signed_version, checks, settings_file_, step_hook_);
    if (installed.outcome == InstallOutcome::RolledBack || installed.outcome == InstallOutcome::LeftJournal) {
      *log_ << "Tabulor: the update to version " << *signed_version << " failed and was "
            << (installed.outcome == InstallOutcome::RolledBack ? "undone" : "left for the next start to undo") << ": "
            << installed.reason << std::endl;
    }
    // A package that brought nothing (not a zip archive, or an empty one) installed nothing:
    // there is no new version to restart into.
    if (installed.outcome != InstallOutcome::Installed) return;
    stopped_while_waiting(stop, timing_.settle);

    if (job_running_ && job_running_()) return;

    if (!window_.show_message(jobs::MessageBox::YesNo, "Message:", kRestartQuestion)) return;

    restart_program(restart_.executable, restart_.arguments, destroy_window_);
  } catch (...) {
    // The update stops at the failed step; what was done stays done.
  }
}

void VersionCheck::check_member_names(const std::vector<std::string>& names) const {
  // Compared without case: on Windows "TABULOR.EXE" is the program file, and "a.txt" and
  // "A.TXT" are one file.
  std::vector<std::string> program_names;
  for (const std::string& name : program_file_names()) program_names.push_back(platform::ascii_lower(name));
  std::vector<bool> present(program_names.size(), false);
  std::set<std::string> files, folders;
  for (const std::string& original : names) {
    // A control character has no place in a file name (and a line break would end the
    // installation journal's line).
    if (std::any_of(original.begin(), original.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      throw zip::UnzipError("a member name holds a control character");
    const std::string name = platform::ascii_lower(original);
    const bool folder = !name.empty() && name.back() == '/';
    const std::string file = folder ? name.substr(0, name.size() - 1) : name;
    const std::string leaf = file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
    const std::string first = file.substr(0, file.find('/'));
    // A backup's or a temporary file's name would overwrite what the installation keeps.
    if (ends_with(leaf, "_old") || ends_with(leaf, ".download") || first.rfind(".tabulor-", 0) == 0 ||
        leaf.rfind(".tabulor-", 0) == 0) {
      throw zip::UnzipError(original + ": a name the installation uses for itself");
    }
    // Every name once, and no file where another member needs a folder: which of two
    // members would win is not for the archive's order to decide.
    if (!folder && !files.insert(file).second) throw zip::UnzipError(original + ": a name given twice");
    for (std::size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
      folders.insert(file.substr(0, slash));
    if (folder) folders.insert(file);
    for (std::size_t i = 0; i < program_names.size(); ++i) {
      if (first != program_names[i]) continue;
      if (folder || file != first) throw zip::UnzipError(original + ": a folder where a program file belongs");
      present[i] = true;
    }
  }
  for (const std::string& file : files) {
    if (folders.count(file)) throw zip::UnzipError(file + ": both a file and a folder in the package");
  }
  for (std::size_t i = 0; i < program_names.size(); ++i) {
    if (!present[i]) throw zip::UnzipError("the package lacks " + program_file_names()[i]);
  }
}

bool VersionCheck::is_wanted_version(const platform::Version& version) const {
  const auto running = platform::parse_version(running_version_);
  if (!running || !platform::version_newer(version, *running)) return false;
  if (settings_file_.empty()) return true;
  // A settings file that cannot be read cannot tell what was installed: nothing is.
  const std::string settings = settings::read_settings_file(settings_file_);
  // A version whose installation failed and was undone is not tried again.
  const auto failed =
      platform::parse_version(platform::trim_unicode_space(settings::find_value(settings, kFailedVersionKey)));
  if (failed && !platform::version_newer(version, *failed) && !platform::version_newer(*failed, version)) return false;
  const std::string installed_text = settings::find_value(settings, kInstalledVersionKey);
  if (installed_text.empty()) return true;
  const auto installed = platform::parse_version(platform::trim_unicode_space(installed_text));
  if (!installed) {
    // Not written by the program: it bounds nothing, and must not stop every update.
    *log_ << "Tabulor: the settings entry " << kInstalledVersionKey << " is no version and is ignored" << std::endl;
    return true;
  }
  return platform::version_newer(version, *installed);
}

}  // namespace tabulor::update
