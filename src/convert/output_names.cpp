/*
 * Works out the path each source's result is saved under and keeps the outputs of one job from
 * colliding. Paths are compared through same_file_key, so the sets here hold keys, while callers
 * get back ordinary path text. prepare_target ties the parts together: it maps the source into the
 * save folder, claims a name from OutputNames, then checks length and folder, giving the claim
 * back when either check fails. The two list functions use the same mapping to predict where
 * results will land.
 */
#include "convert/output_names.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "convert/output_paths.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tabulor::convert {

namespace fs = std::filesystem;

namespace {

// The length of the full form of path in UTF-16 units, as Windows and its applications
// count a path's characters.
std::size_t full_path_length(const fs::path& path) { return platform::full_path(path).u16string().size(); }

// Puts the number between stem and extension: "out/a.xlsx" with 2 gives "out/a (2).xlsx". Only the
// last extension is split off, so "a.b.xlsx" becomes "a.b (2).xlsx".
std::string numbered(const std::string& path_text, int n) {
  fs::path path = platform::path_from_utf8(path_text);
  fs::path name = platform::path_from_utf8(platform::path_to_utf8(path.stem()) + " (" + std::to_string(n) + ")" +
                                           platform::path_to_utf8(path.extension()));
  return platform::path_to_utf8(path.parent_path() / name);
}

}  // namespace

std::string same_file_key(const fs::path& path) {
  return platform::ascii_lower(platform::path_to_utf8(platform::full_path(path)));
}

OutputNames::OutputNames(const std::vector<std::filesystem::path>& sources) {
  for (const auto& s : sources) sources_.insert(same_file_key(s));
}

std::string OutputNames::claim(const std::filesystem::path& source, const std::string& wanted) {
  const std::string own = same_file_key(source);
  std::string candidate = wanted;
  // The unnumbered name counts as the first, so numbering starts at 2. Each try is built from
  // wanted, not from the last candidate, which gives "a (3).xlsx" and not "a (2) (3).xlsx".
  for (int n = 2;; ++n) {
    std::string key = same_file_key(platform::path_from_utf8(candidate));
    // A listed source blocks a name unless it is this source's own file; a name already claimed
    // blocks it even then.
    if (!claimed_.contains(key) && (key == own || !sources_.contains(key))) {
      claimed_.insert(key);
      return candidate;
    }
    candidate = numbered(wanted, n);
  }
}

// Takes the text that claim returned, not the wanted name: a source that was given "a (2).xlsx"
// would otherwise free the "a.xlsx" held by another.
void OutputNames::release(const std::string& claimed) {
  claimed_.erase(same_file_key(platform::path_from_utf8(claimed)));
}

std::vector<std::filesystem::path> without_earlier_results(std::vector<std::filesystem::path> listed,
                                                           const fs::path& source_folder, const fs::path& save_folder) {
  std::unordered_set<std::string> results;
  std::vector<std::string> keys;
  keys.reserve(listed.size());
  // The result keys are gathered in full before a file is dropped, since a result can be listed
  // ahead of its source. keys stays parallel to listed.
  for (const fs::path& path : listed) {
    keys.push_back(same_file_key(path));
    const auto target = save_path_of(path, source_folder, save_folder);
    if (!target) continue;
    std::string key = same_file_key(platform::path_from_utf8(xlsx_output_path(platform::path_to_utf8(*target))));
    // An .xlsx whose target is itself is no earlier result; without this test it would remove
    // itself from the list.
    if (key != keys.back()) results.insert(std::move(key));
  }
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (!results.contains(keys[i])) out.push_back(std::move(listed[i]));
  return out;
}

std::vector<fs::path> result_folders(const std::vector<std::filesystem::path>& workbooks, const fs::path& source_folder,
                                     const fs::path& save_folder) {
  std::vector<fs::path> folders = {save_folder};
  std::unordered_set<std::string> seen = {same_file_key(save_folder)};
  for (const std::filesystem::path& workbook : workbooks) {
    const std::optional<fs::path> save_path = save_path_of(workbook, source_folder, save_folder);
    if (!save_path) continue;
    // The set starts with the save folder's key, so files saved directly into it add no second
    // entry.
    if (seen.insert(same_file_key(save_path->parent_path())).second) folders.push_back(save_path->parent_path());
  }
  return folders;
}

std::variant<std::string, TargetProblem> prepare_target(const std::filesystem::path& source,
                                                        const fs::path& source_folder, const fs::path& save_folder,
                                                        std::size_t max_path_length, OutputNames& outputs) {
  using Kind = TargetProblem::Kind;
  if (!platform::is_valid_utf8(platform::path_to_utf8(source)))
    return TargetProblem{Kind::BadName, "the file name is not UTF-8"};
  const std::optional<fs::path> save_path = save_path_of(source, source_folder, save_folder);
  if (!save_path) return TargetProblem{Kind::Outside, "its save path would lie outside the save folder"};
  std::string target = outputs.claim(source, xlsx_output_path(platform::path_to_utf8(*save_path)));
  if (max_path_length != 0) {
    // Measured before the folder is made, so a path that is too long leaves no new folders behind.
    const std::size_t longest = std::max(full_path_length(source), full_path_length(platform::path_from_utf8(target)));
    if (longest > max_path_length) {
      outputs.release(target);
      return TargetProblem{Kind::TooLong, "the path is " + std::to_string(longest) +
                                              " characters long, the application takes " +
                                              std::to_string(max_path_length)};
    }
  }
  const fs::path target_folder = platform::path_from_utf8(target).parent_path();
  if (!target_folder.empty()) {
    std::error_code ec;
    platform::create_directories(target_folder, ec);
    if (ec || !platform::is_directory(target_folder, ec)) {
      outputs.release(target);
      return TargetProblem{Kind::Folder,
                           "cannot create " + platform::path_to_utf8(target_folder) + ": " + ec.message()};
    }
  }
  return target;
}

}  // namespace tabulor::convert
