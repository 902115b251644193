// Loading a shared library by its full path, and only so: the companion library of the
// build serves as the library with known exports.
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "platform/paths.h"
#include "platform/program_files.h"

namespace tabulor::platform {
namespace {

namespace fs = std::filesystem;

const std::string kLibraryName = std::string("Tabulor") + kSharedLibrarySuffix;

TEST(DynamicLibrary, FindsTheExportsOfALibraryNamedByItsFullPath) {
  std::string error;
  const auto library = DynamicLibrary::open(fs::path(TABULOR_PROGRAM_DIR) / kLibraryName, error);
  ASSERT_TRUE(library) << error;
  EXPECT_NE(library->symbol("Vorn_Check_Ver"), nullptr);
  EXPECT_NE(library->symbol("Vorn_IniSetValueToFile"), nullptr);
  EXPECT_EQ(library->symbol("Vorn_NoSuchExport"), nullptr);
}

TEST(DynamicLibrary, AMissingFileIsRefusedWithTheReason) {
  std::string error;
  const fs::path missing = fs::path(TABULOR_PROGRAM_DIR) / ("missing-" + kLibraryName);
  EXPECT_FALSE(DynamicLibrary::open(missing, error));
#ifdef _WIN32
  EXPECT_EQ(error, "Windows error 126");  // ERROR_MOD_NOT_FOUND
#else
  EXPECT_NE(error.find(path_to_utf8(missing)), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
#endif
}

TEST(DynamicLibrary, ANameWithoutARootIsNeverLookedFor) {
  // The library is right there in the working directory, and a bare name would be found
  // on the loader's search path: both are refused.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(TABULOR_PROGRAM_DIR);
  std::string error;
  for (const fs::path& name : {fs::path(kLibraryName), fs::path(".") / kLibraryName,
                               fs::path(kSharedLibrarySuffix == std::string(".dll") ? "kernel32.dll" : "libc.so.6")}) {
    error.clear();
    EXPECT_FALSE(DynamicLibrary::open(name, error)) << name;
    EXPECT_EQ(error, "not a full path: " + path_to_utf8(name));
  }
  fs::current_path(old_cwd);
}

// Whether address lies in a library that is loaded now.
bool loaded_at(void* address) {
#ifdef _WIN32
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module) != 0;
#else
  Dl_info info{};
  return dladdr(address, &info) != 0;
#endif
}

TEST(DynamicLibrary, UnloadedWithItsObjectUnlessItIsToStay) {
  using Unload = DynamicLibrary::Unload;
  for (const Unload unload : {Unload::OnDestruction, Unload::Never}) {
    std::string error;
    auto library = DynamicLibrary::open(fs::path(TABULOR_PROGRAM_DIR) / kLibraryName, error, unload);
    ASSERT_TRUE(library) << error;
    void* const address = library->symbol("Vorn_Check_Ver");
    ASSERT_NE(address, nullptr);
    library.reset();
    EXPECT_EQ(loaded_at(address), unload == Unload::Never);
  }
}

}  // namespace
}  // namespace tabulor::platform
