// A fresh folder of a test's own under the system's temporary folder, removed with
// everything in it (folders a test made read-only included) when the test is done.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tabulor::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as UTF-8 text.
  std::string str() const;
  // name (UTF-8) inside the folder.
  std::filesystem::path operator/(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// While it lives, the system's temporary folder (std::filesystem::temp_directory_path:
// TMPDIR on POSIX, TMP and TEMP on Windows) is folder, which need not exist; the
// variables are as they were after.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::filesystem::path& folder);
  ~TemporaryFolderOverride();
  TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
  TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> before_;
};

// Whole files as bytes; write_file creates the folders above the file.
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tabulor::testing
