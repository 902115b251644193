// Files on Windows: wide paths through _wfopen, 64-bit offsets through _fseeki64 and
// _ftelli64, and the atomic replace by CreateFileW/MoveFileExW.
#include "platform/files.h"

#include <random>
#include <string>

#include <windows.h>

#include "platform/process.h"

namespace tabulor::platform {

namespace fs = std::filesystem;

std::FILE* open_file(const fs::path& path, const char* mode) {
  // The modes are ASCII letters: widened one by one.
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

bool seek_file(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> file_size_of_open(std::FILE* file) {
  const long long here = _ftelli64(file);
  if (here < 0 || _fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
  const long long end = _ftelli64(file);
  if (_fseeki64(file, here, SEEK_SET) != 0 || end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

bool replace_file_atomically(const fs::path& target, std::string_view data) {
  std::random_device rd;
  const fs::path folder = target.parent_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = folder / fs::path(target.filename().native() + fs::path(".tmp" + std::to_string(rd())).native());
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    DWORD written = 0;
    bool ok = data.empty() || (WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                               written == data.size());
    ok = FlushFileBuffers(h) && ok;
    CloseHandle(h);
    if (ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(temp.c_str());
    return false;
  }
  return false;
}

void set_unix_permissions(const fs::path&, std::uint32_t, std::error_code& error) { error.clear(); }

bool flush_file_to_disk(const fs::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return ok;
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
