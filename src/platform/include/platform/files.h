// Files as the system opens, positions, replaces, lists and marks them: paths are wide on
// Windows and bytes elsewhere, and offsets are 64-bit on both. Every function here takes
// the program's plain paths of any length and hands the system the form it needs
// (system_path: the \\?\ prefix for long paths on Windows); the rest of the program calls
// these rather than the file functions of std::filesystem and the streams directly, so
// that no call is left with the old limit of 260 characters.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tabulor::platform {

// std::fopen for a path of any characters (_wfopen on Windows). mode as for std::fopen
// ("rb", "wb", ...). Null with errno set when the file cannot be opened.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Moves the position of file to the byte offset from its start; false when it cannot.
bool seek_file(std::FILE* file, std::uint64_t offset);

// The size in bytes of an open file (what lies before its end); its position stays where
// it was. nullopt when the file cannot be positioned (a pipe, say).
std::optional<std::uint64_t> file_size_of_open(std::FILE* file);

// What a file just opened for reading is: a folder (which POSIX systems open), or a file of
// this size (nullopt as for file_size_of_open). One call to the system for a plain file.
struct OpenFileFacts {
  std::optional<std::uint64_t> size;
  bool folder = false;
};
OpenFileFacts facts_of_open_file(std::FILE* file);

// Writes data to a new file beside target and renames it over target, so that target is
// always either the old file or the complete new one; the data reaches the disk before
// the rename. On POSIX the new file keeps the permission bits of the one it replaces
// (0644 for a new one). False, with target untouched and no file left beside it, when
// any step fails.
// The new file is "<target's name>.tmp<process id>-<number>", marked in use while it is
// written (see mark_file_in_use), so that what a killed run left is told apart from what
// a running one writes: remove_abandoned_atomic_temporaries.
bool replace_file_atomically(const std::filesystem::path& target, std::string_view data);

// The end of replace_file_atomically's temporary names: ".tmp<this process's id>-<number>".
std::string atomic_temporary_suffix(unsigned number);

// Removes the temporary files that replace_file_atomically left beside target in runs that
// were killed: those of a process that no longer runs and that nobody holds in use, and
// those of the earlier form without a process id (".tmp<number>") last written more than
// an hour ago (a replacement takes milliseconds). The number removed.
int remove_abandoned_atomic_temporaries(const std::filesystem::path& target);

// Sets the POSIX permission bits (bits & 07777) of path, replacing the old ones; error
// tells why when they cannot be set. Windows has no such bits: there the file is left as
// it is and error is cleared.
void set_unix_permissions(const std::filesystem::path& path, std::uint32_t bits, std::error_code& error);

// Makes a folder's entries (names made, renamed or removed in it) reach the disk: fsync
// of the folder on POSIX; on Windows a flush of the folder where the system takes one.
// False when the folder cannot be opened or flushed.
bool flush_folder_to_disk(const std::filesystem::path& folder);

// Makes the file's written bytes reach the disk (fsync; FlushFileBuffers on Windows); false
// when that fails or the file cannot be opened.
bool flush_file_to_disk(const std::filesystem::path& path);

// Makes a new file at path that only the process's user may read or write (POSIX mode
// 0600 whatever the umask; on Windows the file takes the access rights of its folder,
// which for the user's own temporary folder are the user's alone), open for reading and
// writing ("w+b"). A link or file already at path is never followed or opened: null, with
// errno set, when path exists or the file cannot be made.
std::FILE* create_private_file(const std::filesystem::path& path);

// Makes what has been written to file, open for writing, reach the disk: the stream's
// buffer, then fsync (FlushFileBuffers on Windows). False when either fails.
bool flush_open_file_to_disk(std::FILE* file);

// Temporary files made under names that carry the id of the process that makes them, so
// that a later run can tell what a killed one left from what a running one is writing:
// the leftover's process no longer runs, and nobody holds the file in use. The name's id
// alone would not do on a folder that programs on two machines share, nor after the id
// has been given to another process; the mark alone would leave the moment between
// making a file and marking it.

// Marks a file this process has just made, open as file, as in use until it is closed.
// POSIX: an exclusive lock (flock, which network file systems carry across machines).
// Windows: nothing to do, as a file opened by open_file cannot be deleted while it is
// open. False when the file system cannot lock (the process id then protects it alone).
bool mark_file_in_use(std::FILE* file);

// Removes path, a temporary file that the process owner made, when it is a leftover:
// owner no longer runs, path is a plain file (not a link or a folder), and no process
// holds it in use. False when it is kept, or cannot be removed.
bool remove_if_abandoned(const std::filesystem::path& path, unsigned long owner);

// The process id written right after prefix in name and followed by separator
// ("<prefix>4711<separator>..."), or 0 when name is not of that form.
unsigned long owner_in_name(std::string_view name, std::string_view prefix, char separator);

// The operations of std::filesystem by the same names, on the system's form of the path;
// the error codes are theirs. Errors never name the prefixed form.
std::filesystem::file_status status(const std::filesystem::path& path, std::error_code& error);
std::filesystem::file_status symlink_status(const std::filesystem::path& path, std::error_code& error);
bool exists(const std::filesystem::path& path, std::error_code& error);
bool is_directory(const std::filesystem::path& path, std::error_code& error);
bool is_regular_file(const std::filesystem::path& path, std::error_code& error);
std::uintmax_t file_size(const std::filesystem::path& path, std::error_code& error);
bool equivalent(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& error);
bool create_directory(const std::filesystem::path& path, std::error_code& error);
bool create_directories(const std::filesystem::path& path, std::error_code& error);
void rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);
bool remove(const std::filesystem::path& path, std::error_code& error);
// Removes path and, for a folder, everything in it; a link inside is removed, never what
// it leads to. The count of what was removed, or static_cast<std::uintmax_t>(-1) on an
// error (error tells it); a missing path removes nothing and is no error.
std::uintmax_t remove_all(const std::filesystem::path& path, std::error_code& error);

// path made absolute and normalised, and where the system has links, with the links of
// its existing part resolved: the form in which two spellings of one file compare equal
// (std::filesystem::weakly_canonical; on Windows, which resolves a path by its text, the
// full form that the system itself makes of it). path itself when that fails.
std::filesystem::path full_path(const std::filesystem::path& path);

// The streams of std::ifstream and std::ofstream on path, opened with mode (std::ios::in,
// std::ios::out added); test them as those.
std::ifstream open_input_stream(const std::filesystem::path& path, std::ios::openmode mode = std::ios::binary);
std::ofstream open_output_stream(const std::filesystem::path& path, std::ios::openmode mode = std::ios::binary);

// What an entry of a folder is, as it is itself: a folder reached through a link (on
// Windows a symbolic link or a junction) is a LinkedFolder, never followed by a listing.
enum class EntryKind { File, Folder, LinkedFolder, Other };

struct FolderEntry {
  std::filesystem::path name;  // the name alone
  EntryKind kind = EntryKind::Other;
};

// The entries of folder but "." and "..", in the system's order. Empty, with error set,
// when the folder cannot be read. On Windows FindFirstFileExW, which takes long paths:
// the C runtime's opendir under std::filesystem::directory_iterator copies a path into
// 260 characters and lists the wrong folder, or none, beyond that.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& error);

// When path (not what a link leads to) was last written, on the system clock; error set
// (and the clock's epoch returned) when it cannot be read.
std::chrono::system_clock::time_point last_write_time(const std::filesystem::path& path, std::error_code& error);

// The bytes that this user may still write on the volume of path (std::filesystem::space's
// available); error set when it cannot be read.
std::uintmax_t free_space(const std::filesystem::path& path, std::error_code& error);

// What a failed file operation ran into, as far as a user can act on it: no access, a
// path longer than the system takes, nothing (any more) at the path, a full disk, or
// something else. Read from the error codes of either system.
enum class FileFault { NoAccess, PathTooLong, NotFound, DiskFull, Other };
FileFault fault_of(const std::error_code& error);

// The line break of text files on this system: "\r\n" on Windows, "\n" elsewhere.
std::string_view native_line_break();

}  // namespace tabulor::platform
