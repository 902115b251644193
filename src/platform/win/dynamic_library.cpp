// Libraries by LoadLibraryExW/GetProcAddress.
#include "platform/dynamic_library.h"

#include <system_error>

#include <windows.h>

#include "platform/paths.h"

namespace tabulor::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& file, std::string& error,
                                                     Unload unload) {
  // A name without a root would be looked for on the search path or in the working
  // directory. A root without a drive ("\folder\x.dll") is on the current drive, which
  // is spelt out: LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR wants a fully qualified path.
  if (!file.has_root_directory()) {
    error = "not a full path: " + path_to_utf8(file);
    return nullptr;
  }
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(file, ec);
  if (ec) full = file;
  // Only the named file: its own folder is searched for what it needs, never the working
  // directory.
  HMODULE h = LoadLibraryExW(system_path(full).c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (h == nullptr) {
    error = "Windows error " + std::to_string(GetLastError());
    return nullptr;
  }
  HMODULE pinned = nullptr;
  if (unload == Unload::Never &&
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(h), &pinned)) {
    error = "Windows error " + std::to_string(GetLastError());
    FreeLibrary(h);
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(reinterpret_cast<void*>(h)));
}

DynamicLibrary::~DynamicLibrary() { FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace tabulor::platform
