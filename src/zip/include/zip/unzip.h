// Extracting the update package through the zip reader of zip/reader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabulor::zip {

class UnzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The archive's own name of a member made safe to join to the destination: '\' counts as
// a separator like '/'; drive letters ("C:"), empty, "." and ".." components are dropped.
// Empty when nothing is left. Exposed for the tests.
std::string sanitize_member_name(const std::string& name);

// Extracts every member of the zip archive zip_src into dst_dir, in the order of the
// archive's central directory, under its sanitised relative path: folders are created as
// needed, existing files are replaced. Returns the number of members extracted.
//
// A file without an end-of-central-directory record is no zip archive: nothing is done and
// 0 is returned (so is one that starts like a zip but has lost its central directory).
// Throws UnzipError when the archive cannot be read (damaged, encrypted, split, an unknown
// compression, a checksum or size that does not match, a member beyond the zip reader's
// caps) or holds a symbolic link or a device, fifo or socket entry; all of that is found
// before anything is put in place: each member is inflated once, into a staging folder
// inside dst_dir that is removed again, and renamed over its target only when every member
// has arrived intact. A member that cannot be put in place throws UnzipError too; members
// extracted before it stay. Nothing is ever written outside dst_dir, not through links
// already inside it either.
std::size_t unzip_file(const std::filesystem::path& zip_src, const std::filesystem::path& dst_dir);

// What an installation asks of the extraction beyond the plain one.
struct UnzipOptions {
  // Called with the sanitised relative names (UTF-8, '/') of every member, folders ending
  // in '/', before a byte is written; throws to refuse the whole archive.
  std::function<void(const std::vector<std::string>& names)> check_names;
  // Called for a file member's target just before the member is renamed over it, when the
  // target exists: moves it aside (to its backup). Whatever it throws ends the extraction;
  // the members placed before stay.
  std::function<void(const std::filesystem::path& target)> before_replace;
  // Every staged member's bytes are flushed to the disk before any is put in place.
  bool flush = false;
  // A member that is an executable (an ELF file or a "#!" script) or replaces a file with an
  // execute bit gets mode 0755 whatever the archive recorded (Windows zips record none).
  bool keep_executables_executable = false;
  // The most bytes all members may expand to together; 0: no cap beyond the reader's own.
  std::uint64_t max_total_bytes = 0;
};
std::size_t unzip_file(const std::filesystem::path& zip_src, const std::filesystem::path& dst_dir,
                       const UnzipOptions& options);
// The same for an archive in memory (data must stay valid during the call).
std::size_t unzip_memory(const void* data, std::size_t size, const std::filesystem::path& dst_dir,
                         const UnzipOptions& options);

}  // namespace tabulor::zip
