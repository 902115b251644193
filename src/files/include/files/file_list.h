// Listing the workbooks of a folder and its subfolders in the order Explorer shows them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tabulor::files {

// The files under folder whose extension, the part
// after the last dot of the name, equals one of exts (given without the dot) ignoring
// case. Descends into subfolders: within each folder its files come first, then its
// subfolders, each in Explorer's natural order (case-insensitive, digit runs compared as
// numbers: file2 before file10). Names beginning "~$" (Excel's owner files) are skipped,
// and linked folders are not followed (no cycles). Every path begins with folder exactly
// as passed (folder / relative path), so its display text begins with the folder as the
// window shows it; an empty folder lists the working directory by relative paths.
// A subfolder that is the same folder as one of skip_folders (compared as files, so links
// and differently spelled paths are seen through) is left out with all it holds; folder
// itself is always listed. A file that is the same file as one of skip_files (the result
// a job is about to write, when it lies in the listed tree) is left out as well.
// A folder that cannot be read (no access, a path too long, removed while listed) is left
// out with all it holds and recorded in unlisted, when given; without unlisted, it throws
// std::filesystem::filesystem_error.
struct UnlistedFolder {
  std::filesystem::path path;  // as the paths of its files would have begun
  std::error_code error;
};
std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder, const std::vector<std::string>& exts,
                                              const std::vector<std::filesystem::path>& skip_folders = {},
                                              const std::vector<std::filesystem::path>& skip_files = {},
                                              std::vector<UnlistedFolder>* unlisted = nullptr);

// Every file under folder, in the same order, paths and folders as list_files, with no
// file left out (owner files and every extension included): what an account of a listing
// goes through. Folders named "~$..." are left out as list_files leaves them.
std::vector<std::filesystem::path> list_every_file(const std::filesystem::path& folder,
                                                   std::vector<UnlistedFolder>* unlisted = nullptr);

}  // namespace tabulor::files
