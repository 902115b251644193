/*
 * Walks a folder tree depth first and collects file paths in a fixed, natural order. The two
 * public functions only set up what is wanted and what is skipped; the recursive list_folder does
 * the work for both and appends to one shared result vector. Extensions and skipped names are
 * lowered once at the start, so the walk lowers only the names it meets. Folders that cannot be
 * read either end the walk with an exception or are noted while it goes on, depending on whether
 * the caller passed unlisted.
 */
#include "files/file_list.h"

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tabulor::files {

namespace {

bool has_wanted_extension(const std::string& name, const std::vector<std::string>& lowered_exts) {
  // The last dot decides: "a.xls.bak" has the extension "bak", and a name without a dot never
  // matches.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = platform::ascii_lower(std::string_view(name).substr(dot + 1));
  return std::find(lowered_exts.begin(), lowered_exts.end(), ext) != lowered_exts.end();
}

bool is_skipped(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& skip_folders) {
  for (const auto& skip : skip_folders) {
    std::error_code ec;
    // A comparison that fails counts as no match, so the folder is still walked.
    if (platform::equivalent(dir, skip, ec) && !ec) return true;
  }
  return false;
}

// The files to leave out that exist, with their names in lower case: a listed file is
// compared with one (as files, which costs a look-up) only when its name matches.
struct SkippedFiles {
  // files and names run parallel: names[i] is the lowered file name of files[i], and both must
  // grow together.
  std::vector<std::filesystem::path> files;
  std::vector<std::string> names;

  bool contains(const std::filesystem::path& dir, const std::string& name) const {
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Because the name is tested first, a skipped file that also appears under a different name,
      // such as a link, is still listed there.
      if (platform::ascii_lower(name) != names[i]) continue;
      std::error_code ec;
      if (platform::equivalent(dir / platform::path_from_utf8(name), files[i], ec) && !ec) return true;
    }
    return false;
  }
};

// Which files a listing takes: those of the extensions (lower case), or every file.
struct Wanted {
  std::vector<std::string> exts;
  bool every_file = false;
};

// dir is the path used to reach the disk, prefix the one results begin with. They differ only when
// the caller passed an empty folder: dir is then "." and prefix stays empty, so results read
// "sub/a.xls" and not "./sub/a.xls".
void list_folder(const std::filesystem::path& dir, const std::filesystem::path& prefix, const Wanted& wanted,
                 const std::vector<std::filesystem::path>& skip_folders, const SkippedFiles& skip_files,
                 std::vector<std::filesystem::path>& out, std::vector<UnlistedFolder>* unlisted) {
  namespace fs = std::filesystem;
  std::vector<std::string> files, folders;
  std::error_code ec;
  const std::vector<platform::FolderEntry> entries = platform::list_folder(dir, ec);
  // The exception leaves the whole recursion, so the caller gets no partial list.
  if (ec && !unlisted) throw fs::filesystem_error("cannot list folder", dir, ec);
  if (ec) {
    unlisted->push_back({prefix, ec});
    return;
  }
  for (const platform::FolderEntry& entry : entries) {
    const std::string name = platform::path_to_utf8(entry.name);
    if (entry.kind == platform::EntryKind::Folder) {
      if (!name.starts_with("~$")) folders.push_back(name);
    } else if (entry.kind == platform::EntryKind::File) {
      // Taken before the other tests, so owner files are kept here and skip_files is not
      // consulted.
      if (wanted.every_file) {
        files.push_back(name);
      } else if (!name.starts_with("~$") && has_wanted_extension(name, wanted.exts) &&
                 !skip_files.contains(dir, name)) {
        files.push_back(name);
      }
    }
  }
  platform::sort_names_natural(files);
  platform::sort_names_natural(folders);
  // This folder's files go out before the descent below, which is what puts them ahead of those in
  // its subfolders.
  for (const std::string& f : files) out.push_back(prefix / platform::path_from_utf8(f));
  for (const std::string& d : folders) {
    const fs::path name = platform::path_from_utf8(d);
    const fs::path sub = dir / name;
    // Tested only on subfolders, so the top folder is listed even when it is itself among
    // skip_folders.
    if (is_skipped(sub, skip_folders)) continue;
    list_folder(sub, prefix / name, wanted, skip_folders, skip_files, out, unlisted);
  }
}

}  // namespace

std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder, const std::vector<std::string>& exts,
                                              const std::vector<std::filesystem::path>& skip_folders,
                                              const std::vector<std::filesystem::path>& skip_files,
                                              std::vector<UnlistedFolder>* unlisted) {
  Wanted wanted;
  for (const std::string& e : exts) wanted.exts.push_back(platform::ascii_lower(e));
  SkippedFiles skipped;
  for (const auto& file : skip_files) {
    std::error_code ec;
    // Dropping absent files here also spares the walk a comparison on disk for each listed file
    // that shares their name.
    if (!platform::exists(file, ec)) continue;  // nothing there to list
    skipped.files.push_back(file);
    skipped.names.push_back(platform::ascii_lower(platform::path_to_utf8(file.filename())));
  }
  std::vector<std::filesystem::path> out;
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  list_folder(dir, folder, wanted, skip_folders, skipped, out, unlisted);
  return out;
}

std::vector<std::filesystem::path> list_every_file(const std::filesystem::path& folder,
                                                   std::vector<UnlistedFolder>* unlisted) {
  Wanted wanted;
  // With this set, the empty exts is never looked at; without it, an empty list would match no
  // ordinary extension.
  wanted.every_file = true;
  std::vector<std::filesystem::path> out;
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  list_folder(dir, folder, wanted, {}, SkippedFiles{}, out, unlisted);
  return out;
}

}  // namespace tabulor::files
