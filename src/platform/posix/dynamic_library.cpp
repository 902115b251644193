// Shared libraries by dlopen/dlsym.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include "platform/paths.h"

namespace tabulor::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& file, std::string& error,
                                                     Unload unload) {
  // dlopen looks a name without a slash up on the library search path, and resolves a
  // relative one against the working directory.
  if (!file.is_absolute()) {
    error = "not a full path: " + path_to_utf8(file);
    return nullptr;
  }
  const int keep = unload == Unload::Never ? RTLD_NODELETE : 0;
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
  if (h == nullptr) {
    const char* e = dlerror();
    error = e ? e : "dlopen failed";
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h));
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

void* DynamicLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace tabulor::platform
