#include "update/version_check.h"

#include <system_error>
#include <thread>
#include <utility>

#include "jobs/jobs.h"
#include "platform/program_files.h"
#include "platform/text.h"
#include "update/http.h"
#include "update/minisign.h"
#include "update/restart.h"
#include "vornkit/vornkit.h"

namespace tabulor::update {
namespace fs = std::filesystem;

std::atomic<int> g_AlreadyGetedVer{0};
std::string g_httpwwwcom;

namespace {

// A .minisig file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::vector<std::string> program_file_names() {
  const std::string name(SOFTWARENAME);
  return {name + platform::kExecutableSuffix, name + platform::kSharedLibrarySuffix};
}

fs::path backup_path(const fs::path& file) {
  fs::path backup = file;
  backup += "_old";
  return backup;
}

VersionCheck::VersionCheck(jobs::WindowAccess& window, const Companion& companion, fs::path program_folder,
                           RestartCommand restart, std::function<void()> destroy_window, vornkit::Timer* timer,
                           Timing timing)
    : window_(window),
      companion_(companion),
      program_folder_(std::move(program_folder)),
      restart_(std::move(restart)),
      destroy_window_(std::move(destroy_window)),
      timer_(timer),
      timing_(timing) {}

void VersionCheck::OnTimerGetSoftVer() {
  get_soft_ver_from_web();
  for (int i = 0; i < timing_.poll_count; ++i) {
    if (g_AlreadyGetedVer.load() == 1) {
      if (vornkit::Timer* timer = timer_.load()) timer->Stop();
      return;
    }
    std::this_thread::sleep_for(timing_.poll_interval);
  }
}

void VersionCheck::get_soft_ver_from_web() {
  if (g_AlreadyGetedVer.load() != 0) return;
  const std::optional<std::int32_t> verRs = query_version();
  if (!verRs) return;  // silent; the next tick tries again
  if (*verRs == 0) update();
  g_AlreadyGetedVer.store(1);
}

std::optional<std::int32_t> VersionCheck::query_version() {
  try {
    const std::optional<std::string> base = companion_.http_base();
    if (!base || base->empty()) return std::nullopt;
    g_httpwwwcom = *base;
    const std::optional<std::string> page = companion_.version_path();
    if (!page) return std::nullopt;
    const std::string verhtml = g_httpwwwcom + *page;

    // Whatever status the page answers with, its body is the version text.
    const HttpReply verObj = post_empty(verhtml, timing_.query_timeout);
    const std::optional<std::string> body = decode_body(verObj.body, verObj.content_type);
    if (!body) return std::nullopt;
    const std::string verText = platform::trim_unicode_space(*body);
    return companion_.check_ver(verText);  // nullopt when GBK cannot encode the text
  } catch (...) {
    return std::nullopt;
  }
}

void VersionCheck::update() {
  try {
    window_.set_widget_option("lblSerExplain", "text", kNewVersionNotice);
    window_.set_widget_option("lblSerExplain", "fg", "red");

    std::optional<std::string> verfile = companion_.package_folder();
    if (!verfile) return;

    std::vector<fs::path> program_files;
    for (const std::string& name : program_file_names()) program_files.push_back(program_folder_ / name);
    const fs::path zipPath = program_folder_ / (std::string(SOFTWARENAME) + ".zip");

    verfile = g_httpwwwcom + *verfile + std::string(SOFTWARENAME) + ".zip";

    get_to_file(*verfile, zipPath);

    // Only a package signed by the maker's key is installed; a build without a key
    // installs none.
    const std::optional<std::string> key = companion_.public_key();
    if (!key || key->empty()) return;
    const std::string signature = get_to_memory(*verfile + ".minisig", kMaxSignatureBytes);
    verify_minisign(zipPath, signature, *key);

    for (const fs::path& file : program_files) {
      const fs::path backup = backup_path(file);
      if (is_file(backup)) fs::remove(backup);
    }

    if (!is_file(zipPath)) return;

    // From the first rename on, every way out leaves each program file that has a backup
    // present under its own name.
    std::size_t extracted = 0;
    try {
      for (const fs::path& file : program_files) {
        if (is_file(file)) fs::rename(file, backup_path(file));
      }
      extracted = unzip_file(zipPath, program_folder_);
      std::this_thread::sleep_for(timing_.settle);
    } catch (...) {
      restore_program_files();
      return;
    }
    if (!restore_program_files()) return;

    // A package that brought nothing (not a zip archive, or an empty one) installed nothing:
    // there is no new version to restart into.
    if (extracted == 0) return;

    if (jobs::g_working.load() != 0) return;

    const bool ret = window_.show_message(jobs::MessageBox::YesNo, "Message:", kRestartQuestion);
    if (!ret) return;

    restart_program(restart_.executable, restart_.arguments, destroy_window_);
  } catch (...) {
    // The update stops at the failed step; what was done stays done.
  }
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
