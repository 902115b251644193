// The program's side of the companion library: loading it from the program folder and
// calling its exports with UTF-8 texts (GBK is used only across the library boundary).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabulor::companion {

// The library cannot be loaded, or lacks one of its exports. what() names the file and
// the reason, ready to be shown as a start-up error.
class CompanionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// File name of the companion library: "Tabulor.dll" on Windows, "Tabulor.so" elsewhere.
std::string companion_library_name();

enum class IniSetResult {
  Written,       // the entry is in the file
  NotEncodable,  // a text cannot be encoded in GBK (or holds a line break): nothing called
  WriteFailed,   // the library could not read or write the file
};

class CompanionLibrary {
 public:
  // Loads the library file by its full path (never through the search path or the
  // working directory) and resolves all exports. Throws CompanionError.
  explicit CompanionLibrary(const std::filesystem::path& library_file);
  // companion_library_name() in program_folder, as an absolute path. An empty folder
  // (the program was started by its bare name) means the running executable's folder,
  // never the working directory.
  static std::unique_ptr<CompanionLibrary> load_from_program_folder(const std::filesystem::path& program_folder);
  ~CompanionLibrary();
  CompanionLibrary(const CompanionLibrary&) = delete;
  CompanionLibrary& operator=(const CompanionLibrary&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // Vorn_IniSetValueToFile with the three texts encoded as GBK: the path first, then the
  // key, then the value. Texts that GBK cannot encode: NotEncodable, the library is not
  // called and the file is untouched.
  IniSetResult ini_set_value(const std::filesystem::path& settings_file, std::string_view key,
                             std::string_view value) const;

  // The text exports decoded from GBK; nullopt when the library returned a null pointer
  // or bytes that are not GBK.
  std::optional<std::string> http_base() const;       // Vorn_GetHttpZeltixcom
  std::optional<std::string> version_path() const;    // Vorn_Get_verhtmlpath
  std::optional<std::string> package_folder() const;  // Vorn_Get_verfilefolder
  std::optional<std::string> public_key() const;      // Vorn_Get_PublicKey

  // Vorn_Check_Ver(version encoded in GBK); nullopt when GBK cannot encode it.
  // 0 means a newer version is offered.
  std::optional<std::int32_t> check_ver(std::string_view version) const;

 private:
  struct Exports;
  std::filesystem::path file_;
  void* handle_ = nullptr;
  std::unique_ptr<Exports> fn_;
};

}  // namespace tabulor::companion
