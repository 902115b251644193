// A fresh folder for one test under the system's temporary folder, removed with
// everything in it.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace tabulor::platform::test {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device rd;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("tabulor-platform-" + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tabulor::platform::test
