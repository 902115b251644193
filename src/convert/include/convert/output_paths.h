// Where the result of a source file goes: the same relative path under the save folder,
// with the Open XML workbook ending.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tabulor::convert {

// The file's path under the save folder: the save folder joined with the file's path
// relative to the source folder, both taken as paths (a trailing separator or a drive
// root such as "E:\" changes nothing). nullopt when the file does not lie inside the
// source folder, so that the result would not lie inside the save folder.
std::optional<std::filesystem::path> save_path_of(const std::filesystem::path& file,
                                                  const std::filesystem::path& source_folder,
                                                  const std::filesystem::path& save_folder);

// The output file of a source file at save_file_path: an ".xls" file (the ending compared
// ignoring case) gets an "x" appended in the case of its last letter, "a.xls" -> "a.xlsx",
// "DATA.XLS" -> "DATA.XLSX"; any other name stays as it is.
std::string xlsx_output_path(std::string save_file_path);

}  // namespace tabulor::convert
