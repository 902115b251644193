/*
 * Makes a uniquely named folder on construction and clears it away on destruction, with binary
 * whole-file reading and writing beside it.
 */
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "platform/paths.h"

namespace tabulor::testing {

namespace fs = std::filesystem;

namespace {

// The running test's name, fit for a file name, so a left-over folder says whose it was.
std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info == nullptr ? "tabulor" : std::string(info->test_suite_name()) + "-" + info->name();
  // Parameterized tests have '/' in their names: "All/Suite-Works/0" becomes "All_Suite-Works_0",
  // which stays one path component.
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) c = '_';
  }
  return name.substr(0, 80);
}

}  // namespace

TempFolder::TempFolder() {
  std::random_device rd;
  const fs::path parent = fs::temp_directory_path();
  for (;;) {
    path_ = parent / ("tabulor-" + test_name() + "-" + std::to_string(rd()));
    if (fs::create_directory(path_)) break;  // false: the name was taken, try another
  }
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // A folder is visited before its contents, so it regains owner access before increment steps
  // into it.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // permissions follows links, so a link would pass the change on to its target, perhaps outside
    // this folder.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // With ec a failed removal does not throw out of the destructor.
  fs::remove_all(path_, ec);
}

std::string TempFolder::str() const { return platform::path_to_utf8(path_); }

fs::path TempFolder::operator/(const std::string& name) const { return path_ / platform::path_from_utf8(name); }

// Reads to the end of the stream without asking for a size, since /proc files report 0.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const std::string& bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace tabulor::testing
