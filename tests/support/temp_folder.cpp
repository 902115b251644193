/*
 * Gives tests scratch folders, a redirected temporary folder, over-long folder chains and
 * whole-file reading and writing. A TempFolder asks the system for its parent folder when
 * constructed, so one made while a TemporaryFolderOverride lives lands in the override's folder,
 * which must exist by then. The override changes environment variables of the whole process, so
 * nested overrides have to end in reverse order for the first values to come back.
 */
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "support/run_command.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tabulor::testing {

namespace fs = std::filesystem;

namespace {

// The running test's name, fit for a file name, so a left-over folder says whose it was.
std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // No test is current outside a running one, hence the fixed name.
  std::string name = info == nullptr ? "tabulor" : std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) c = '_';
  }
  // Only ASCII is left by now, so the cut cannot split a UTF-8 character.
  return name.substr(0, 80);
}

// Gives the owner every permission on everything under folder that is not a link, so that
// what a test made read-only can be removed. Walked through the platform's listing, which
// also lists the folders of a long path on Windows.
void make_removable(const fs::path& folder) {
  std::error_code ec;
  for (const platform::FolderEntry& entry : platform::list_folder(folder, ec)) {
    const fs::path path = folder / entry.name;
    // Setting permissions follows links, so going on here would change a folder outside the tree.
    if (entry.kind == platform::EntryKind::LinkedFolder) continue;
    // Comes before the descent: a folder without read and search permission could not be listed.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    if (entry.kind == platform::EntryKind::Folder) make_removable(path);
  }
}

}  // namespace

TempFolder::TempFolder() {
  std::random_device rd;
  const fs::path parent = fs::temp_directory_path();
  for (;;) {
    path_ = parent / ("tabulor-" + test_name() + "-" + std::to_string(rd()));
    // Other failures throw, so the loop repeats only for a taken name.
    if (fs::create_directory(path_)) break;  // false: the name was taken, try another
  }
}

TempFolder::~TempFolder() {
  make_removable(path_);
  // Errors end up here unread, since a destructor must not throw.
  std::error_code ec;
  platform::remove_all(path_, ec);
}

std::string TempFolder::str() const { return platform::path_to_utf8(path_); }

fs::path TempFolder::operator/(const std::string& name) const { return path_ / platform::path_from_utf8(name); }

namespace {

#ifdef _WIN32
const std::vector<std::string> kTemporaryFolderVariables = {"TMP", "TEMP"};
#else
const std::vector<std::string> kTemporaryFolderVariables = {"TMPDIR"};
#endif

void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
#endif
}

}  // namespace

TemporaryFolderOverride::TemporaryFolderOverride(const fs::path& folder) {
  for (const std::string& name : kTemporaryFolderVariables) {
    const char* value = std::getenv(name.c_str());
    // Copied before the variable is set, which may invalidate the pointer from getenv.
    before_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    set_variable(name, platform::path_to_utf8(folder));
  }
}

TemporaryFolderOverride::~TemporaryFolderOverride() {
  for (const auto& [name, value] : before_) set_variable(name, value);
}

#ifndef _WIN32
fs::path make_folder_chain_beyond_path_limit(const fs::path& parent) {
  const std::string name(200, 'd');
  const fs::path first = parent / name;
  fs::create_directories(parent);
  int at = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // length counts the full path's bytes, 201 more each round. With a PATH_MAX of 4096 and a
  // 20-byte parent, 23 rounds reach 4643, past the 4496 asked for.
  for (std::size_t length = parent.native().size(); at >= 0 && length < PATH_MAX + 400; length += name.size() + 1) {
    // Each call gets one short name relative to the open folder, so the limit on whole paths never
    // applies. A failure leaves -1, which ends the loop.
    const int next = ::mkdirat(at, name.c_str(), 0755) == 0 ? ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    ::close(at);
    at = next;
  }
  if (at < 0) throw std::runtime_error("cannot make the chain of folders");
  const int file = ::openat(at, "深处.xlsx", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (file >= 0) ::close(file);
  ::close(at);
  return first;
}

void remove_chain(const fs::path& first) { run_command("rm -rf " + shell_quote(first)); }
#endif

std::string read_file(const fs::path& file) {
  std::ifstream in = platform::open_input_stream(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const std::string& bytes) {
  // A bare file name has no folder to create.
  if (file.has_parent_path()) {
    std::error_code ec;
    platform::create_directories(file.parent_path(), ec);
    if (ec) throw fs::filesystem_error("cannot create the folder", file.parent_path(), ec);
  }
  std::ofstream out = platform::open_output_stream(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace tabulor::testing
