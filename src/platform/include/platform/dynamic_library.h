// A shared library loaded at run time (a .so through dlopen, a .dll through
// LoadLibraryExW), and the addresses of its exports.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tabulor::platform {

class DynamicLibrary {
 public:
  // Loads the library file by its full path: a name without a root ("Tabulor.so",
  // "lib/x.so") is refused rather than looked for on the loader's search path or in the
  // working directory. On Windows the libraries it needs in turn are looked for in its own
  // folder and the system folders, never the working directory. Null when it cannot be
  // loaded, with the reason in error: the loader's own text (dlerror), "Windows error N"
  // (GetLastError), or that the path is not a full one.
  //
  // With Unload::Never the library stays loaded until the process ends, also once this
  // object is gone (RTLD_NODELETE; a pinned module on Windows): for a library whose
  // objects and threads may outlive any one caller.
  enum class Unload { OnDestruction, Never };
  static std::unique_ptr<DynamicLibrary> open(const std::filesystem::path& file, std::string& error,
                                              Unload unload = Unload::OnDestruction);

  ~DynamicLibrary();  // unloads the library
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of the export called name; null when the library has none of that name.
  void* symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace tabulor::platform
