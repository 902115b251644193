#include "companion/loader.h"

#include "companion/companion_api.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program_files.h"
#include "platform/text.h"

namespace tabulor::companion {

std::string companion_library_name() { return std::string("Tabulor") + platform::kSharedLibrarySuffix; }

// Once the constructor has returned, all of these are set, which is why the methods call them
// without a null check.
struct CompanionLibrary::Exports {
  VornIniSetValueToFileFn ini_set = nullptr;
  VornTextFn http_base = nullptr;
  VornTextFn version_path = nullptr;
  VornCheckVerFn check_ver = nullptr;
  VornTextFn package_folder = nullptr;
  VornTextFn public_key = nullptr;
};

namespace {

// handle_ holds the loaded platform::DynamicLibrary, owned by the CompanionLibrary.
void* open_library(const std::filesystem::path& file, std::string& error) {
  // release() gives up the smart pointer's ownership, so a handle from here must reach
  // close_library.
  return platform::DynamicLibrary::open(file, error).release();
}

void close_library(void* handle) { delete static_cast<platform::DynamicLibrary*>(handle); }

void* find_symbol(void* handle, const char* name) {
  return static_cast<platform::DynamicLibrary*>(handle)->symbol(name);
}

template <typename Fn>
Fn resolve(void* handle, const char* name, const std::filesystem::path& file) {
  void* sym = find_symbol(handle, name);
  if (sym == nullptr) throw CompanionError("配套库 " + platform::path_to_utf8(file) + " 缺少函数 " + name);
  return reinterpret_cast<Fn>(sym);
}

std::optional<std::string> decode(const char* gbk) {
  if (gbk == nullptr) return std::nullopt;
  return platform::gbk_to_utf8(gbk);
}

bool holds_nul_or_break(std::string_view s) {
  return s.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

}  // namespace

CompanionLibrary::CompanionLibrary(const std::filesystem::path& library_file)
    : file_(library_file), fn_(std::make_unique<Exports>()) {
  std::string error;
  handle_ = open_library(file_, error);
  if (handle_ == nullptr) {
    const std::string shown = platform::path_to_utf8(file_);
    std::error_code ec;
    if (!platform::exists(file_, ec)) throw CompanionError("无法加载配套库 " + shown + ": 文件不存在");
    // The system's reason often begins with the file's path again: it is named once.
    if (error.starts_with(shown + ": ")) error.erase(0, shown.size() + 2);
    throw CompanionError("无法加载配套库 " + shown + ": " + error);
  }
  try {
    fn_->ini_set = resolve<VornIniSetValueToFileFn>(handle_, "Vorn_IniSetValueToFile", file_);
    fn_->http_base = resolve<VornTextFn>(handle_, "Vorn_GetHttpZeltixcom", file_);
    fn_->version_path = resolve<VornTextFn>(handle_, "Vorn_Get_verhtmlpath", file_);
    fn_->check_ver = resolve<VornCheckVerFn>(handle_, "Vorn_Check_Ver", file_);
    fn_->package_folder = resolve<VornTextFn>(handle_, "Vorn_Get_verfilefolder", file_);
    fn_->public_key = resolve<VornTextFn>(handle_, "Vorn_Get_PublicKey", file_);
  } catch (...) {
    close_library(handle_);
    handle_ = nullptr;
    throw;
  }
}

CompanionLibrary::~CompanionLibrary() {
  if (handle_ != nullptr) close_library(handle_);
}

std::unique_ptr<CompanionLibrary> CompanionLibrary::load_from_program_folder(
    const std::filesystem::path& program_folder) {
  // Without a folder (a program started by its bare name through the search path) the
  // folder of the running executable is used, never the working directory: whoever
  // controls that folder would otherwise run code inside the program.
  std::filesystem::path folder = program_folder;
  if (folder.empty()) {
    try {
      folder = platform::own_executable_path().parent_path();
    } catch (const std::exception& e) {
      throw CompanionError(std::string("无法确定程序所在文件夹: ") + e.what());
    }
  }
  std::error_code ec;
  // An absolute path, so the loader never falls back to its search path.
  std::filesystem::path file = std::filesystem::absolute(folder / companion_library_name(), ec);
  if (ec) file = folder / companion_library_name();
  return std::make_unique<CompanionLibrary>(file);
}

IniSetResult CompanionLibrary::ini_set_value(const std::filesystem::path& settings_file, std::string_view key,
                                             std::string_view value) const {
  const std::optional<std::string> file_gbk = platform::utf8_to_gbk(platform::path_to_utf8(settings_file));
  const std::optional<std::string> key_gbk = platform::utf8_to_gbk(key);
  const std::optional<std::string> value_gbk = platform::utf8_to_gbk(value);
  if (!file_gbk || !key_gbk || !value_gbk) return IniSetResult::NotEncodable;
  // A zero byte would cut the text short at the C boundary, so the library would act on a
  // different path, key or value than the one given.
  if (holds_nul_or_break(*file_gbk) || holds_nul_or_break(*key_gbk) || holds_nul_or_break(*value_gbk))
    return IniSetResult::NotEncodable;
  // Every result but VORN_INI_OK becomes WriteFailed, including a bad argument or a failed read.
  return fn_->ini_set(file_gbk->c_str(), key_gbk->c_str(), value_gbk->c_str()) == VORN_INI_OK
             ? IniSetResult::Written
             : IniSetResult::WriteFailed;
}

// The four text exports work alike: the library is asked on each call, and the decoded string is a
// copy that does not depend on its storage.
std::optional<std::string> CompanionLibrary::http_base() const { return decode(fn_->http_base()); }
std::optional<std::string> CompanionLibrary::version_path() const { return decode(fn_->version_path()); }
std::optional<std::string> CompanionLibrary::package_folder() const { return decode(fn_->package_folder()); }
std::optional<std::string> CompanionLibrary::public_key() const { return decode(fn_->public_key()); }

std::optional<std::int32_t> CompanionLibrary::check_ver(std::string_view version) const {
  const std::optional<std::string> gbk = platform::utf8_to_gbk(version);
  // With a zero byte inside, the library would judge only the part before it.
  if (!gbk || gbk->find('\0') != std::string::npos) return std::nullopt;
  // The library's code is passed on unchanged, so a caller must also expect 2, for a text that is
  // no version.
  return fn_->check_ver(gbk->c_str());
}

}  // namespace tabulor::companion
