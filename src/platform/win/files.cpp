// Files on Windows: wide paths through _wfopen, 64-bit offsets through _fseeki64 and
// _ftelli64, the atomic replace by CreateFileW/MoveFileExW, and the file-system operations
// on the Win32 functions themselves. Every path reaches the system through system_path,
// so that one beyond the old limit of 260 characters carries the \\?\ prefix. The
// operations are not left to std::filesystem: its status, exists, remove and
// create_directories go through the C runtime's _wstat64, which refuses any path holding
// a '?' (so every prefixed one), and its directory_iterator through an opendir that
// copies the path into 260 characters.
#include "platform/files.h"

#include "platform/native.h"

#include <cerrno>
#include <random>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/process.h"

#include "platform/paths.h"

namespace tabulor::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); }

bool is_not_found(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_INVALID_DRIVE;
}

// A reparse point that stands for another name: a symbolic link or a junction (a cloud
// file's placeholder is a reparse point too, and is the file itself).
bool is_name_surrogate(DWORD reparse_tag) {
  return reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// The reparse tag of the entry at system-form path; 0 when it cannot be read.
DWORD reparse_tag_of(const fs::path& native) {
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileExW(native.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

fs::file_status status_from_attributes(DWORD attributes) {
  fs::perms perms = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  if (!(attributes & FILE_ATTRIBUTE_READONLY))
    perms |= fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fs::file_status(fs::file_type::directory, perms);
  if (attributes & FILE_ATTRIBUTE_DEVICE) return fs::file_status(fs::file_type::character, perms);
  return fs::file_status(fs::file_type::regular, perms);
}

fs::file_status failed_status(std::error_code& error) {
  const DWORD code = GetLastError();
  error = std::error_code(static_cast<int>(code), std::system_category());
  return fs::file_status(is_not_found(code) ? fs::file_type::not_found : fs::file_type::none);
}

// An open handle on what path names, links followed, for reading its identity and size.
class Handle {
 public:
  explicit Handle(const fs::path& path)
      : h_(CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

std::FILE* open_file(const fs::path& path, const char* mode) {
  // The modes are ASCII letters: widened one by one.
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(system_path(path).c_str(), wide_mode.c_str());
}

bool seek_file(std::FILE* file, std::uint64_t offset) {
  // The seek takes a signed offset; a value above INT64_MAX would become negative in the cast.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

// Finds the size by seeking to the end, then restores the caller's position. The restoring seek
// runs even when the end could not be read.
std::optional<std::uint64_t> file_size_of_open(std::FILE* file) {
  const long long here = _ftelli64(file);
  if (here < 0 || _fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
  const long long end = _ftelli64(file);
  if (_fseeki64(file, here, SEEK_SET) != 0 || end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

// A folder cannot be opened as a file here.
OpenFileFacts facts_of_open_file(std::FILE* file) { return {file_size_of_open(file), false}; }

bool replace_file_atomically(const fs::path& target, std::string_view data) {
  std::random_device rd;
  const fs::path folder = target.parent_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = folder / fs::path(target.filename().native() + fs::path(atomic_temporary_suffix(rd())).native());
    const fs::path native_temp = system_path(temp);
    HANDLE h = CreateFileW(native_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    DWORD written = 0;
    bool ok = data.empty() ||
              (WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size());
    ok = FlushFileBuffers(h) && ok;
    CloseHandle(h);
    if (ok && MoveFileExW(native_temp.c_str(), system_path(target).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    DeleteFileW(native_temp.c_str());
    return false;
  }
  return false;
}

// Unix permission bits are not applied here; clearing error reports success, so callers need no
// branch of their own.
void set_unix_permissions(const fs::path&, std::uint32_t, std::error_code& error) { error.clear(); }

bool flush_folder_to_disk(const fs::path& folder) {
  // A folder's handle needs backup semantics; NTFS takes FlushFileBuffers on it. Where the
  // system refuses (older systems, some file systems) NTFS's own log keeps the renames.
  HANDLE h = CreateFileW(system_path(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetFileAttributesW(system_path(folder).c_str()) != INVALID_FILE_ATTRIBUTES;
  FlushFileBuffers(h);
  CloseHandle(h);
  return true;
}

bool flush_file_to_disk(const fs::path& path) {
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return ok;
}

std::FILE* create_private_file(const fs::path& path) {
  // CREATE_NEW never opens what is there, a link included. No FILE_SHARE_DELETE: like a
  // file of _wfopen, it cannot be deleted while it is open.
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(system_path(path).c_str());
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "w+b");
  if (!file) {
    _close(fd);
    DeleteFileW(system_path(path).c_str());
  }
  return file;
}

bool flush_open_file_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  const intptr_t handle = _get_osfhandle(_fileno(file));
  return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

fs::file_status symlink_status(const fs::path& path, std::error_code& error) {
  const fs::path native = system_path(path);
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed_status(error);
  error.clear();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_name_surrogate(reparse_tag_of(native)))
    return fs::file_status(fs::file_type::symlink, status_from_attributes(attributes).permissions());
  return status_from_attributes(attributes);
}

fs::file_status status(const fs::path& path, std::error_code& error) {
  const fs::path native = system_path(path);
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed_status(error);
  error.clear();
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !is_name_surrogate(reparse_tag_of(native)))
    return status_from_attributes(attributes);
  // A link: what it leads to, if anything.
  const Handle target(path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!target || !GetFileInformationByHandle(target.get(), &info)) return failed_status(error);
  return status_from_attributes(info.dwFileAttributes);
}

bool exists(const fs::path& path, std::error_code& error) {
  const fs::file_status st = platform::status(path, error);
  if (st.type() == fs::file_type::not_found) error.clear();
  return !error && fs::exists(st);
}

bool is_directory(const fs::path& path, std::error_code& error) {
  return fs::is_directory(platform::status(path, error));
}

bool is_regular_file(const fs::path& path, std::error_code& error) {
  return fs::is_regular_file(platform::status(path, error));
}

std::uintmax_t file_size(const fs::path& path, std::error_code& error) {
  constexpr auto kFailed = static_cast<std::uintmax_t>(-1);
  const fs::file_status st = platform::status(path, error);
  if (error) return kFailed;
  if (st.type() == fs::file_type::directory) {
    error = std::make_error_code(std::errc::is_a_directory);
    return kFailed;
  }
  const Handle file(path);
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) {
    error = last_error();
    return kFailed;
  }
  return static_cast<std::uintmax_t>(size.QuadPart);
}

bool equivalent(const fs::path& a, const fs::path& b, std::error_code& error) {
  const Handle first(a);
  BY_HANDLE_FILE_INFORMATION one{}, two{};
  if (!first || !GetFileInformationByHandle(first.get(), &one)) {
    error = last_error();
    return false;
  }
  const Handle second(b);
  if (!second || !GetFileInformationByHandle(second.get(), &two)) {
    error = last_error();
    return false;
  }
  error.clear();
  return one.dwVolumeSerialNumber == two.dwVolumeSerialNumber && one.nFileIndexHigh == two.nFileIndexHigh &&
         one.nFileIndexLow == two.nFileIndexLow;
}

bool create_directory(const fs::path& path, std::error_code& error) {
  if (CreateDirectoryW(system_path(path).c_str(), nullptr)) {
    error.clear();
    return true;
  }
  const std::error_code failure = last_error();
  if (failure.value() == ERROR_ALREADY_EXISTS && platform::is_directory(path, error)) return false;
  error = failure;
  return false;
}

bool create_directories(const fs::path& path, std::error_code& error) {
  // The missing folders from path upwards, then made from the top down.
  std::vector<fs::path> missing;
  for (fs::path current = path; !current.empty();) {
    if (current.has_filename() && (current.filename() == "." || current.filename() == "..")) {
      current = current.parent_path();
      continue;
    }
    const fs::file_status st = platform::status(current, error);
    if (fs::is_directory(st)) break;
    if (st.type() != fs::file_type::not_found) {
      if (!error) error = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    missing.push_back(current);
    fs::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  error.clear();
  bool made = false;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!it->has_filename()) continue;  // "a\" names the folder a, made as such
    made = platform::create_directory(*it, error);
    if (error) return false;
  }
  return made;
}

void rename(const fs::path& from, const fs::path& to, std::error_code& error) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED;
  if (MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), flags))
    error.clear();
  else
    error = last_error();
}

bool remove(const fs::path& path, std::error_code& error) {
  const fs::path native = system_path(path);
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (is_not_found(code)) {
      error.clear();
    } else {
      error = std::error_code(static_cast<int>(code), std::system_category());
    }
    return false;
  }
  // A link to a folder is itself a folder entry: removed as one, its target untouched.
  const bool ok =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(native.c_str()) : DeleteFileW(native.c_str());
  if (!ok) {
    error = last_error();
    return false;
  }
  error.clear();
  return true;
}

std::uintmax_t remove_all(const fs::path& path, std::error_code& error) {
  constexpr auto kFailed = static_cast<std::uintmax_t>(-1);
  const fs::file_status st = platform::symlink_status(path, error);
  if (st.type() == fs::file_type::not_found) {
    error.clear();
    return 0;
  }
  if (error) return kFailed;
  std::uintmax_t removed = 0;
  if (st.type() == fs::file_type::directory) {
    const std::vector<FolderEntry> entries = list_folder(path, error);
    if (error) return kFailed;
    for (const FolderEntry& entry : entries) {
      const std::uintmax_t n = platform::remove_all(path / entry.name, error);
      if (error) return kFailed;
      removed += n;
    }
  }
  if (!platform::remove(path, error)) return error ? kFailed : removed;
  return removed + 1;
}

fs::path full_path(const fs::path& path) {
  // Windows resolves a path by its text (a link on the way is followed by the file
  // functions, not by the path's form): the full form GetFullPathNameW makes is the one
  // the system would use, and two spellings of one file meet in it.
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (ec) return path;
  return path_from_utf8(strip_long_path_prefix(path_to_utf8(full.lexically_normal())));
}

std::ifstream open_input_stream(const fs::path& path, std::ios::openmode mode) {
  return std::ifstream(system_path(path), mode | std::ios::in);
}

std::ofstream open_output_stream(const fs::path& path, std::ios::openmode mode) {
  return std::ofstream(system_path(path), mode | std::ios::out);
}

std::chrono::system_clock::time_point last_write_time(const fs::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) {
    error = last_error();
    return {};
  }
  error.clear();
  // FILETIME counts 100 ns from 1601-01-01; the system clock counts from 1970-01-01.
  constexpr std::uint64_t kFrom1601To1970 = 116444736000000000ULL;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  const auto since_1970 = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(
      static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kFrom1601To1970));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
}

std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& error) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileExW(system_path(folder / L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder without even "." and ".." (a drive's root may be one) holds nothing.
    if (GetLastError() == ERROR_FILE_NOT_FOUND && platform::is_directory(folder, error)) {
      error.clear();
      return entries;
    }
    error = last_error();
    return entries;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.name = fs::path(name);
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_name_surrogate(data.dwReserved0);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry.kind = link ? EntryKind::LinkedFolder : EntryKind::Folder;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
      entry.kind = EntryKind::Other;
    } else {
      entry.kind = EntryKind::File;
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(h, &data));
  const DWORD end = GetLastError();
  FindClose(h);
  if (end != ERROR_NO_MORE_FILES) {
    error = std::error_code(static_cast<int>(end), std::system_category());
    entries.clear();
    return entries;
  }
  error.clear();
  return entries;
}

std::uintmax_t free_space(const fs::path& path, std::error_code& error) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(system_path(path).c_str(), &available, nullptr, nullptr)) {
    error = last_error();
    return 0;
  }
  error.clear();
  return available.QuadPart;
}

FileFault fault_of(const std::error_code& error) {
  if (error.category() != std::system_category()) return generic_fault_of(error);
  switch (static_cast<DWORD>(error.value())) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD: return FileFault::NoAccess;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return FileFault::PathTooLong;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return FileFault::NotFound;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FileFault::DiskFull;
    default: return FileFault::Other;
  }
}

std::string_view native_line_break() { return "\r\n"; }

bool mark_file_in_use(std::FILE*) { return true; }

bool remove_if_abandoned(const fs::path& path, unsigned long owner) {
  if (process_running(owner)) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  // Fails with a sharing violation while any process has the file open without allowing
  // its deletion, as its writer has.
  return DeleteFileW(path.c_str()) != 0;
}

}  // namespace tabulor::platform
