// The version check's view of the loaded companion library.
#pragma once

#include "companion/loader.h"
#include "update/version_check.h"

namespace tabulor::update {

class LoadedCompanion final : public Companion {
 public:
  explicit LoadedCompanion(const companion::CompanionLibrary& library) : library_(library) {}
  std::optional<std::string> http_base() const override { return library_.http_base(); }
  std::optional<std::string> version_path() const override { return library_.version_path(); }
  std::optional<std::int32_t> check_ver(std::string_view version) const override { return library_.check_ver(version); }
  std::optional<std::string> package_folder() const override { return library_.package_folder(); }
  std::optional<std::string> public_key() const override { return library_.public_key(); }

 private:
  const companion::CompanionLibrary& library_;
};

}  // namespace tabulor::update
