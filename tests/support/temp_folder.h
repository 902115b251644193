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

#ifndef _WIN32
// Makes inside parent a chain of folders whose full path is longer than the system takes
// (PATH_MAX), folder by folder relative to the one before, and a workbook-named file at
// its end; the first folder of the chain (under parent) is returned. Listing it fails
// with "file name too long" where the path passes the limit. The chain's removal needs
// rm -rf (remove_chain): std::filesystem::remove_all stops at the limit.
std::filesystem::path make_folder_chain_beyond_path_limit(const std::filesystem::path& parent);
void remove_chain(const std::filesystem::path& first);
#endif

// Whole files as bytes; write_file creates the folders above the file.
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tabulor::testing
