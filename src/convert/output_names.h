// The names a job's results take: one output for each source, never another listed
// source, and the checks each target passes before the application sees its file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tabulor::convert {

// The key under which two paths name the same file: absolute, normalised, ASCII letters
// folded. Folding also on case-sensitive systems keeps "A.xls" and "a.xlsx" apart on a
// save folder that lives on a case-insensitive volume (a USB stick, a Windows share).
std::string same_file_key(const std::filesystem::path& path);

// Keeps the outputs of one job apart. Two sources can map to one output ("a.xls" and
// "a.xlsx" of one folder both give "a.xlsx"); the later one is then saved as "a (2).xlsx"
// rather than overwriting the first. A listed source is never overwritten by the output
// of another source (with the source and save folders the same, "a.xls" must not be
// saved over the "a.xlsx" that is still to be converted); a file may be saved over itself.
class OutputNames {
 public:
  explicit OutputNames(const std::vector<std::filesystem::path>& sources);

  // The output name of source: wanted, or the first free "wanted (N)".
  std::string claim(const std::filesystem::path& source, const std::string& wanted);

  // A file that was skipped writes nothing: its name is free again.
  void release(const std::string& claimed);

 private:
  std::unordered_set<std::string> sources_;
  std::unordered_set<std::string> claimed_;
};

// The listed files without those the job itself writes: with the save folder the source
// folder, an .xlsx at the place where another listed file is saved is the earlier result
// of that file and not converted again.
std::vector<std::filesystem::path> without_earlier_results(std::vector<std::filesystem::path> listed,
                                                           const std::filesystem::path& source_folder,
                                                           const std::filesystem::path& save_folder);

// The folders the results of workbooks go to: the save folder, and the folder of each
// save path inside it.
std::vector<std::filesystem::path> result_folders(const std::vector<std::filesystem::path>& workbooks,
                                                  const std::filesystem::path& source_folder,
                                                  const std::filesystem::path& save_folder);

// Why a listed file cannot be converted before the application sees it, with the detail
// for standard error.
struct TargetProblem {
  enum class Kind {
    BadName,  // the file name is not UTF-8
    Outside,  // its save path would lie outside the save folder
    TooLong,  // its path or its result's is longer than the application takes
    Folder,   // the folder its result goes into cannot be made
  };
  Kind kind;
  std::string detail;
};

// What both ways of converting check before a file is converted: that its name can be
// read, that its save path lies inside the save folder, that neither path is longer than
// max_path_length (0: no limit), and that the folder of its result exists or can be made.
// The claimed output name, or what stands in the way (a claim made before a problem is
// found is released again).
std::variant<std::string, TargetProblem> prepare_target(const std::filesystem::path& source,
                                                        const std::filesystem::path& source_folder,
                                                        const std::filesystem::path& save_folder,
                                                        std::size_t max_path_length, OutputNames& outputs);

}  // namespace tabulor::convert
