// Files on POSIX systems: byte paths, 64-bit offsets through fseeko/ftello, and the
// atomic replace by open/fsync/rename.
#include "platform/files.h"

#include "platform/native.h"

#include <cerrno>
#include <limits>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/process.h"

namespace tabulor::platform {

namespace fs = std::filesystem;

std::FILE* open_file(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool seek_file(std::FILE* file, std::uint64_t offset) {
  // off_t is signed, so a larger offset would turn into a negative position in the cast below; it
  // is refused before the stream moves.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Measures by seeking to the end and back, so the caller's read or write position survives. A
// stream that cannot seek, such as a pipe, gives nullopt.
std::optional<std::uint64_t> file_size_of_open(std::FILE* file) {
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ftello(file);
  // The old position is restored before end is checked, so a failed ftello does not leave the
  // stream at its end. When the way back fails, the size is withheld too, since the position is no
  // longer the caller's.
  if (fseeko(file, here, SEEK_SET) != 0 || end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

// Asks the open descriptor, not a path, so the answer holds for the file that was opened even if
// its name has since been given to another one. A folder has no size, only the flag.
OpenFileFacts facts_of_open_file(std::FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {std::nullopt, true};
    if (S_ISREG(st.st_mode) && st.st_size >= 0) return {static_cast<std::uint64_t>(st.st_size), false};
  }
  // Devices, pipes and a failed fstat end here; measuring by seeking then decides whether there is
  // a size at all.
  return {file_size_of_open(file), false};
}

// Writes data to a new file beside target and renames it over target. Both names lie in one
// folder, so the rename swaps them in one step and a reader finds either the old content or the
// new, never a part. On false, target is as it was.
bool replace_file_atomically(const fs::path& target, std::string_view data) {
  std::random_device rd;
  const fs::path folder = target.parent_path();
  // Only a temporary name that is already taken leads to another round, with a fresh random
  // suffix; any other failure ends the call at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = folder / fs::path(target.filename().native() + atomic_temporary_suffix(rd()));
    // Keep the permissions of the file being replaced.
    mode_t mode = 0644;
    struct stat st {};
    // A target that does not exist yet keeps the 0644 default.
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // O_EXCL makes the call fail with EEXIST instead of opening a file that is already there, so
    // two writers cannot share one temporary file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Marked in use, so that a later run removes it only once this one is gone.
    flock(fd, LOCK_EX | LOCK_NB);
    bool ok = true;
    size_t done = 0;
    // write may take less than it was offered: of 10 bytes with 4 taken, the next round offers 6
    // from offset 4. A result of 0 counts as failure, as the loop might otherwise never end. Empty
    // data skips the loop and gives an empty file.
    while (ok && done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        done += static_cast<size_t>(n);
    }
    // The creation mode passes through the umask; fchmod sets the bits exactly.
    ok = ok && ::fchmod(fd, mode) == 0;
    // The content has to be on disk before the rename; otherwise a crash could leave target's name
    // on a file whose data never arrived.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after an
    // earlier failure; its own error also counts, as it can report a late write failure.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
  }
  return false;
}

// Bits above the permissions are dropped, so a whole st_mode may be passed: 0100644 becomes 0644.
void set_unix_permissions(const fs::path& path, std::uint32_t bits, std::error_code& error) {
  fs::permissions(path, static_cast<fs::perms>(bits & 07777), fs::perm_options::replace, error);
}

// A created, renamed or removed name is an entry of its folder, and syncing the file alone need
// not store it. Call this after the rename whose result must survive a crash.
bool flush_folder_to_disk(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// fsync works on the file, not on the descriptor's own writes, so a read-only descriptor is enough
// to flush what was written through another one. Data still in a stdio buffer is not covered.
bool flush_file_to_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Creates a file that only its owner can read and write; a name that already exists, even as a
// link, is refused. The stream returned owns the descriptor, so fclose closes both. On nullptr,
// errno holds the reason.
std::FILE* create_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The umask can only take bits away from 0600; fchmod gives the owner both back.
  std::FILE* file = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "w+b") : nullptr;
  if (!file) {
    // close and unlink may overwrite errno, so the first failure is kept for the caller.
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
  }
  return file;
}

// fflush has to come first: fsync stores only what the kernel already has, not what is left in the
// stream's buffer.
bool flush_open_file_to_disk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(fileno(file)) == 0; }

// POSIX systems take paths of any length: the operations are std::filesystem's own.
fs::file_status status(const fs::path& path, std::error_code& error) { return fs::status(path, error); }
fs::file_status symlink_status(const fs::path& path, std::error_code& error) { return fs::symlink_status(path, error); }
bool exists(const fs::path& path, std::error_code& error) { return fs::exists(path, error); }
bool is_directory(const fs::path& path, std::error_code& error) { return fs::is_directory(path, error); }
bool is_regular_file(const fs::path& path, std::error_code& error) { return fs::is_regular_file(path, error); }
std::uintmax_t file_size(const fs::path& path, std::error_code& error) { return fs::file_size(path, error); }
bool equivalent(const fs::path& a, const fs::path& b, std::error_code& error) { return fs::equivalent(a, b, error); }
bool create_directory(const fs::path& path, std::error_code& error) { return fs::create_directory(path, error); }
bool create_directories(const fs::path& path, std::error_code& error) { return fs::create_directories(path, error); }
void rename(const fs::path& from, const fs::path& to, std::error_code& error) { fs::rename(from, to, error); }
bool remove(const fs::path& path, std::error_code& error) { return fs::remove(path, error); }
std::uintmax_t remove_all(const fs::path& path, std::error_code& error) { return fs::remove_all(path, error); }

// Links are resolved in the part of the path that exists, and the rest is kept, so path need not
// exist. If that fails, the path is made absolute and tidied as text alone; if that fails as well,
// it comes back unchanged.
fs::path full_path(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(path, ec);
  if (!ec) return full;
  full = fs::absolute(path, ec);
  return ec ? path : full.lexically_normal();
}

std::ifstream open_input_stream(const fs::path& path, std::ios::openmode mode) {
  return std::ifstream(path, mode | std::ios::in);
}

std::ofstream open_output_stream(const fs::path& path, std::ios::openmode mode) {
  return std::ofstream(path, mode | std::ios::out);
}

// Gives the whole listing or, with error set, an empty one; a partly read folder is never
// returned.
std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& error) {
  std::vector<FolderEntry> entries;
  fs::directory_iterator it(folder, error);
  if (error) return entries;
  // A failed increment makes the iterator equal to end, so the loop stops as it does after the
  // last entry; only error tells the two apart.
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    FolderEntry listed;
    listed.name = entry.path().filename();
    std::error_code type_ec;
    // is_directory and is_regular_file follow links, so the link itself has to be asked about
    // separately. A link to a file is listed as File, and a dangling link keeps the default kind.
    // Errors go to type_ec, so one unreadable entry does not fail the listing.
    const bool is_link = entry.is_symlink(type_ec);
    if (entry.is_directory(type_ec)) {
      listed.kind = is_link ? EntryKind::LinkedFolder : EntryKind::Folder;
    } else if (entry.is_regular_file(type_ec)) {
      listed.kind = EntryKind::File;
    }
    entries.push_back(std::move(listed));
  }
  if (error) entries.clear();
  return entries;
}

// lstat gives a link's own time, not that of the file it points to.
std::chrono::system_clock::time_point last_write_time(const fs::path& path, std::error_code& error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    error = std::error_code(errno, std::generic_category());
    return {};
  }
  error.clear();
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

FileFault fault_of(const std::error_code& error) { return generic_fault_of(error); }

// available is what an unprivileged process may use, which can be less than the free space. On
// failure the result is the largest uintmax_t, so look at error first.
std::uintmax_t free_space(const fs::path& path, std::error_code& error) { return fs::space(path, error).available; }

std::string_view native_line_break() { return "\n"; }

// The lock belongs to this open file and goes when it is closed or the process ends. If another
// holder has it, the call returns false instead of waiting.
bool mark_file_in_use(std::FILE* file) { return flock(fileno(file), LOCK_EX | LOCK_NB) == 0; }

bool remove_if_abandoned(const fs::path& path, unsigned long owner) {
  if (process_running(owner)) return false;
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOFOLLOW
  // refuses a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat opened {};
  struct stat named {};
  bool removed = false;
  // The lock is taken only when nobody holds it, and held until the name is gone, so a
  // file in use is never removed; the name must still be the file that was locked.
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
    removed = ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace tabulor::platform
