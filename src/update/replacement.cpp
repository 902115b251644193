#include "update/replacement.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/product.h"
#include "settings/settings_file.h"
#include "update/version_check.h"
#include "zip/unzip.h"

namespace tabulor::update {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockPrefix = ".tabulor-update-";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kJournalHeader = "tabulor update journal 1";

// One file of the installation, relative to the program folder ('/' between its parts),
// and whether a file was under that name before (it then keeps as the backup).
struct JournalEntry {
  std::string relative;
  bool replaces_existing = false;
};

struct Journal {
  bool rolling_back = false;  // a step failed: the installation is being undone
  std::string version;
  std::vector<JournalEntry> files;
};

fs::path work_folder(const fs::path& folder) { return folder / platform::path_from_utf8(kWorkFolderName); }
fs::path journal_path(const fs::path& folder) { return work_folder(folder) / "journal"; }
fs::path staged_root(const fs::path& folder) { return work_folder(folder) / "files"; }

// Where one entry's three files are.
struct EntryPaths {
  fs::path staged, target, backup;
};
EntryPaths paths_of(const fs::path& folder, const JournalEntry& entry) {
  const fs::path relative = platform::path_from_utf8(entry.relative);
  const fs::path target = folder / relative;
  return {staged_root(folder) / relative, target, backup_path(target)};
}

bool present(const fs::path& path) {
  std::error_code ec;
  return platform::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string journal_text(const Journal& journal) {
  std::string text(kJournalHeader);
  text += "\ndirection ";
  text += journal.rolling_back ? "rollback" : "install";
  text += "\nversion " + journal.version + "\n";
  for (const JournalEntry& e : journal.files)
    text += std::string("file ") + (e.replaces_existing ? "1 " : "0 ") + e.relative + "\n";
  text += "end\n";
  return text;
}

// The journal written by journal_text, or nullopt for anything else (cut short, changed).
std::optional<Journal> parse_journal(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kJournalHeader) return std::nullopt;
  Journal journal;
  if (!std::getline(in, line) || (line != "direction install" && line != "direction rollback")) return std::nullopt;
  journal.rolling_back = line == "direction rollback";
  if (!std::getline(in, line) || !line.starts_with("version ")) return std::nullopt;
  journal.version = line.substr(8);
  while (std::getline(in, line)) {
    if (line == "end") return journal;
    if (line.size() < 8 || !line.starts_with("file ") || (line[5] != '0' && line[5] != '1') || line[6] != ' ')
      return std::nullopt;
    journal.files.push_back({line.substr(7), line[5] == '1'});
  }
  return std::nullopt;
}

void write_journal(const fs::path& folder, const Journal& journal) {
  if (!platform::replace_file_atomically(journal_path(folder), journal_text(journal)))
    throw std::runtime_error("cannot write the installation's journal");
  platform::flush_folder_to_disk(work_folder(folder));
}

void rename_step(const fs::path& from, const fs::path& to, const StepHook& hook) {
  if (hook) hook();
  std::error_code ec;
  platform::rename(from, to, ec);
  if (ec) throw fs::filesystem_error("cannot rename", from, to, ec);
}

void remove_step(const fs::path& path, const StepHook& hook) {
  if (hook) hook();
  std::error_code ec;
  platform::remove(path, ec);
  if (ec) throw fs::filesystem_error("cannot remove", path, ec);
}

// Brings one file to its new version: the old one (if still under its name) becomes the
// backup, an earlier backup removed first, and the unpacked file takes the name. A file no
// longer in the work folder is in place already.
void place_entry(const fs::path& folder, const JournalEntry& entry, const StepHook& hook) {
  const EntryPaths p = paths_of(folder, entry);
  if (!present(p.staged)) return;
  if (entry.replaces_existing && present(p.target)) {
    std::error_code ec;
    platform::remove(p.backup, ec);
    if (ec) throw fs::filesystem_error("cannot remove an earlier backup", p.backup, ec);
    rename_step(p.target, p.backup, hook);
  }
  rename_step(p.staged, p.target, hook);
}

// Gives one file its old version back, from whichever step the installation reached: an
// unpacked file still in the work folder was never placed (the old one is under its name,
// or under its backup after the first rename); a placed one gives way to its backup, or
// goes when it was new.
void undo_entry(const fs::path& folder, const JournalEntry& entry, const StepHook& hook) {
  const EntryPaths p = paths_of(folder, entry);
  if (present(p.staged)) {
    if (entry.replaces_existing && !present(p.target) && present(p.backup)) rename_step(p.backup, p.target, hook);
    return;
  }
  if (entry.replaces_existing) {
    if (present(p.backup)) rename_step(p.backup, p.target, hook);
  } else if (present(p.target)) {
    remove_step(p.target, hook);
  }
}

// The end of an installation or of its undoing: the renames reach the disk, then the
// journal goes, then the work folder.
void commit(const fs::path& folder, const Journal& journal, const StepHook& hook) {
  std::set<fs::path> folders{folder};
  for (const JournalEntry& e : journal.files) folders.insert(paths_of(folder, e).target.parent_path());
  for (const fs::path& f : folders) platform::flush_folder_to_disk(f);
  remove_step(journal_path(folder), hook);
  platform::flush_folder_to_disk(work_folder(folder));
  std::error_code ec;
  platform::remove_all(work_folder(folder), ec);
}

void record_version(const fs::path& settings_file, std::string_view key, const std::string& version) {
  // The version text is ASCII digits and dots, the same bytes in GBK.
  if (!settings_file.empty()) settings::store_entry_gbk(settings_file, key, version);
}

// Undoes the installation the journal tells of; true when every file has its old version
// and the journal is gone. The version is recorded as failed either way.
bool undo(const fs::path& folder, Journal journal, const fs::path& settings_file, const StepHook& hook,
          std::string& reason) {
  record_version(settings_file, kFailedVersionKey, journal.version);
  try {
    if (!journal.rolling_back) {
      journal.rolling_back = true;
      write_journal(folder, journal);
    }
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) undo_entry(folder, *it, hook);
    commit(folder, journal, hook);
    return true;
  } catch (const std::exception& e) {
    reason += std::string("; undoing it failed too: ") + e.what();
    return false;
  }
}

// Creates the folders of relative below root one by one, refusing one that is a link or a
// file, so that nothing already in the program folder leads a file elsewhere.
void make_folders(const fs::path& root, const fs::path& relative) {
  fs::path current = root;
  for (const fs::path& part : relative) {
    current /= part;
    std::error_code ec;
    const fs::file_type type = platform::symlink_status(current, ec).type();
    if (type == fs::file_type::directory) continue;
    if (type != fs::file_type::not_found) throw std::runtime_error(platform::path_to_utf8(current) + ": not a folder");
    if (!platform::create_directory(current, ec) && ec)
      throw fs::filesystem_error("cannot create a folder", current, ec);
  }
}

bool has_execute_bit(const fs::path& file) {
  std::error_code ec;
  const fs::file_status st = platform::status(file, ec);
  return !ec && st.type() == fs::file_type::regular &&
         (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
             fs::perms::none;
}

// The journal of the unpacked files: each one's target checked (no folder where a file
// goes, none where its backup goes), its folders made, its old file's execute bit kept.
Journal plan(const fs::path& folder, const std::vector<std::string>& folder_names,
             const std::vector<std::string>& file_names, const std::string& version) {
  for (const std::string& name : folder_names) make_folders(folder, platform::path_from_utf8(name));
  Journal journal;
  journal.version = version;
  for (const std::string& name : file_names) {
    JournalEntry entry{name, false};
    const EntryPaths p = paths_of(folder, entry);
    make_folders(folder, platform::path_from_utf8(name).parent_path());
    std::error_code ec;
    const fs::file_type type = platform::symlink_status(p.target, ec).type();
    if (type == fs::file_type::directory) throw std::runtime_error(name + ": a folder is in the way");
    if (platform::symlink_status(p.backup, ec).type() == fs::file_type::directory)
      throw std::runtime_error(name + ": a folder is in the way of its backup");
    entry.replaces_existing = type != fs::file_type::not_found;
    if (has_execute_bit(p.target)) {
      platform::set_unix_permissions(p.staged, 0755, ec);
      if (ec) throw fs::filesystem_error("cannot make it executable", p.staged, ec);
    }
    journal.files.push_back(std::move(entry));
  }
  return journal;
}

}  // namespace

std::optional<UpdateLock> UpdateLock::acquire(const fs::path& folder) {
  const unsigned long self = platform::current_process_id();
  // True when a lock of another process is present (after removing those of dead ones).
  const auto other_lock_present = [&folder, self] {
    std::error_code ec;
    bool found = false;
    for (const platform::FolderEntry& entry : platform::list_folder(folder, ec)) {
      const std::string name = platform::path_to_utf8(entry.name);
      if (!name.ends_with(kLockSuffix)) continue;
      const unsigned long owner = platform::owner_in_name(name, kLockPrefix, '.');
      if (owner == 0 || owner == self) continue;
      if (!platform::remove_if_abandoned(folder / entry.name, owner)) found = true;
    }
    return found;
  };
  if (other_lock_present()) return std::nullopt;
  const fs::path path =
      folder / platform::path_from_utf8(std::string(kLockPrefix) + std::to_string(self) + std::string(kLockSuffix));
  std::FILE* file = platform::open_file(path, "wb");
  if (!file) return std::nullopt;
  platform::mark_file_in_use(file);
  UpdateLock lock(file, path);
  // Two processes that made their locks at the same moment both see the other's: both
  // give way, and neither works on the folder this time.
  if (other_lock_present()) return std::nullopt;
  return lock;
}

UpdateLock::UpdateLock(UpdateLock&& other) noexcept : file_(other.file_), path_(std::move(other.path_)) {
  other.file_ = nullptr;
}

UpdateLock::~UpdateLock() {
  if (!file_) return;
  std::fclose(file_);
  std::error_code ec;
  platform::remove(path_, ec);
}

void remove_update_debris(const fs::path& folder, const fs::path& settings_file) {
  std::error_code ec;
  if (!present(journal_path(folder))) platform::remove_all(work_folder(folder), ec);
  for (const platform::FolderEntry& entry : platform::list_folder(folder, ec)) {
    // The zip reader's staging folders, of an extraction into the program folder itself.
    if (entry.kind != platform::EntryKind::File && platform::path_to_utf8(entry.name).starts_with(".tabulor-unzip")) {
      std::error_code remove_ec;
      platform::remove_all(folder / entry.name, remove_ec);
    }
  }
  fs::path download = folder / (std::string(platform::kProductName) + ".zip");
  download += ".download";
  platform::remove(download, ec);
  if (!settings_file.empty()) platform::remove_abandoned_atomic_temporaries(settings_file);
}

InstallResult install_package(const fs::path& folder, std::string_view package, const std::string& version,
                              const PackageChecks& checks, const fs::path& settings_file, const StepHook& hook) {
  std::error_code ec;
  std::vector<std::string> folder_names, file_names;
  Journal journal;
  try {
    platform::remove_all(work_folder(folder), ec);
    if (!platform::create_directories(staged_root(folder), ec) && ec)
      throw fs::filesystem_error("cannot create the work folder", staged_root(folder), ec);
    zip::UnzipOptions options;
    options.check_names = [&](const std::vector<std::string>& names) {
      if (checks.check_names) checks.check_names(names);
      for (const std::string& name : names) {
        if (name.ends_with('/'))
          folder_names.push_back(name.substr(0, name.size() - 1));
        else
          file_names.push_back(name);
      }
    };
    options.flush = true;
    options.keep_executables_executable = true;
    options.max_total_bytes = checks.max_total_bytes;
    zip::unzip_memory(package.data(), package.size(), staged_root(folder), options);
    if (file_names.empty()) {
      platform::remove_all(work_folder(folder), ec);
      return {InstallOutcome::Nothing, {}};
    }
    journal = plan(folder, folder_names, file_names, version);
    write_journal(folder, journal);
    platform::flush_folder_to_disk(folder);
  } catch (const std::exception& e) {
    platform::remove(journal_path(folder), ec);
    platform::remove_all(work_folder(folder), ec);
    return {InstallOutcome::Refused, e.what()};
  }

  try {
    for (const JournalEntry& entry : journal.files) place_entry(folder, entry, hook);
    commit(folder, journal, hook);
    record_version(settings_file, kInstalledVersionKey, version);
    return {InstallOutcome::Installed, {}};
  } catch (const std::exception& e) {
    std::string reason = e.what();
    if (undo(folder, journal, settings_file, hook, reason)) return {InstallOutcome::RolledBack, reason};
    return {InstallOutcome::LeftJournal, reason};
  }
}

RepairOutcome finish_interrupted_installation(const fs::path& folder, const fs::path& settings_file, std::ostream& log,
                                              const StepHook& hook) {
  const fs::path file = journal_path(folder);
  if (!present(file)) return RepairOutcome::NoJournal;
  std::string text;
  {
    std::ifstream in = platform::open_input_stream(file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::optional<Journal> journal = parse_journal(text);
  if (!journal) {
    // Written whole by a rename, so only something else can have made it so: nothing in it
    // can be trusted. It goes; the backups of the missing program files come back.
    log << "Tabulor: the journal of an interrupted update cannot be read; it was removed" << std::endl;
    std::error_code ec;
    platform::remove(file, ec);
    return RepairOutcome::RolledBack;
  }

  // Finished when every file's new version is still at hand (unpacked or in place).
  const bool can_finish =
      !journal->rolling_back && std::all_of(journal->files.begin(), journal->files.end(), [&](const JournalEntry& e) {
        const EntryPaths p = paths_of(folder, e);
        return present(p.staged) || present(p.target);
      });
  std::string reason;
  if (can_finish) {
    try {
      for (const JournalEntry& entry : journal->files) place_entry(folder, entry, hook);
      commit(folder, *journal, hook);
      record_version(settings_file, kInstalledVersionKey, journal->version);
      log << "Tabulor: the interrupted update to version " << journal->version << " was completed" << std::endl;
      return RepairOutcome::Finished;
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
  if (undo(folder, *journal, settings_file, hook, reason)) {
    log << "Tabulor: the interrupted update to version " << journal->version << " was undone" << std::endl;
    return RepairOutcome::RolledBack;
  }
  log << "Tabulor: the interrupted update to version " << journal->version
      << " could be neither completed nor undone: " << reason << std::endl;
  return RepairOutcome::Failed;
}

void repair_program_folder(const fs::path& folder, const fs::path& settings_file, std::ostream& log) {
  const std::optional<UpdateLock> lock = UpdateLock::acquire(folder);
  if (!lock) {
    // Another instance is installing an update here; it finishes its own work.
    return;
  }
  finish_interrupted_installation(folder, settings_file, log);
  // A folder left by an update without a journal (an earlier version's): a program file
  // missing under its own name gets its backup back.
  for (const std::string& name : program_file_names()) {
    const fs::path file = folder / name;
    const fs::path backup = backup_path(file);
    std::error_code ec;
    if (present(file) || !platform::is_regular_file(backup, ec)) continue;
    platform::rename(backup, file, ec);
    if (ec) {
      log << "Tabulor: " << name << " is missing and its backup could not be put back: " << ec.message() << std::endl;
    } else {
      log << "Tabulor: " << name << " was missing after an interrupted update; its backup was put back" << std::endl;
    }
  }
  fs::path download = folder / (std::string(platform::kProductName) + ".zip");
  download += ".download";
  std::error_code ec;
  if (platform::remove(download, ec)) log << "Tabulor: removed an unfinished update download" << std::endl;
}

}  // namespace tabulor::update
