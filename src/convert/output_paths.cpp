/*
 * Maps a source file to its place under the save folder by comparing path text alone, without
 * looking at the disk, and derives the .xlsx name of a result from an .xls one.
 */
#include "convert/output_paths.h"

#include <string_view>

#include "platform/text.h"

namespace tabulor::convert {

namespace fs = std::filesystem;

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  return platform::ascii_lower(text.substr(text.size() - ending.size())) == platform::ascii_lower(ending);
}

}  // namespace

std::optional<fs::path> save_path_of(const fs::path& file, const fs::path& source_folder, const fs::path& save_folder) {
  const fs::path relative = file.lexically_normal().lexically_relative(source_folder.lexically_normal());
  // Empty means the two paths cannot be related, and "." means file is the source folder itself.
  if (relative.empty() || relative.has_root_path() || relative == ".") return std::nullopt;
  for (const fs::path& part : relative)
    if (part == "..") return std::nullopt;
  fs::path out = save_folder / relative;
  // Made so that it cannot lie outside; checked all the same before anything is written.
  const fs::path back = out.lexically_normal().lexically_relative(save_folder.lexically_normal());
  if (back.empty() || back.has_root_path() || *back.begin() == ".." || back == ".") return std::nullopt;
  return out;
}

std::string xlsx_output_path(std::string save_file_path) {
  // The added letter follows the case of the last one: "A.XLS" gives "A.XLSX". Other endings come
  // back unchanged.
  if (ends_with_ignoring_case(save_file_path, ".xls")) save_file_path += save_file_path.back() == 'S' ? 'X' : 'x';
  return save_file_path;
}

}  // namespace tabulor::convert
