// Files as the system opens, positions, replaces and marks them: paths are wide on
// Windows and bytes elsewhere, and offsets are 64-bit on both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace tabulor::platform {

// std::fopen for a path of any characters (_wfopen on Windows). mode as for std::fopen
// ("rb", "wb", ...). Null with errno set when the file cannot be opened.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Moves the position of file to the byte offset from its start; false when it cannot.
bool seek_file(std::FILE* file, std::uint64_t offset);

// The size in bytes of an open file (what lies before its end); its position stays where
// it was. nullopt when the file cannot be positioned (a pipe, say).
std::optional<std::uint64_t> file_size_of_open(std::FILE* file);

// Writes data to a new file beside target and renames it over target, so that target is
// always either the old file or the complete new one; the data reaches the disk before
// the rename. On POSIX the new file keeps the permission bits of the one it replaces
// (0644 for a new one). False, with target untouched and no file left beside it, when
// any step fails.
bool replace_file_atomically(const std::filesystem::path& target, std::string_view data);

// Sets the POSIX permission bits (bits & 07777) of path, replacing the old ones; error
// tells why when they cannot be set. Windows has no such bits: there the file is left as
// it is and error is cleared.
void set_unix_permissions(const std::filesystem::path& path, std::uint32_t bits, std::error_code& error);

// Makes the file's written bytes reach the disk (fsync; FlushFileBuffers on Windows); false
// when that fails or the file cannot be opened.
bool flush_file_to_disk(const std::filesystem::path& path);

// The line break of text files on this system: "\r\n" on Windows, "\n" elsewhere.
std::string_view native_line_break();

}  // namespace tabulor::platform
