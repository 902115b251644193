#include "zip/unzip.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "zip/reader.h"

namespace tabulor::zip {
namespace fs = std::filesystem;
namespace {

// Unix file types in the upper half of a member's external attributes.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeRegular = 0100000;
constexpr std::uint32_t kTypeDirectory = 0040000;
constexpr std::uint32_t kHostUnix = 3;
constexpr std::uint32_t kDosDirectory = 0x10;

struct Member {
  const ZipEntry* entry = nullptr;
  std::string name;  // sanitised; empty: nothing to write
  fs::path relative;
  bool directory = false;
  std::uint32_t unix_permissions = 0;  // 0: none recorded
};

std::string decode_name(const std::string& raw, bool utf8_flag) {
  if (utf8_flag || platform::is_valid_utf8(raw)) {
    if (!platform::is_valid_utf8(raw)) throw UnzipError("a member name is not valid UTF-8");
    return raw;
  }
  // Zip tools on Chinese Windows write names in the ANSI code page.
  if (auto text = platform::gbk_to_utf8(raw)) return *text;
  throw UnzipError("a member name cannot be read");
}

// Every member's kind, name and target, refused on anything we will not extract: read
// from the central directory only, before a byte is written.
std::vector<Member> plan_members(const ZipArchive& archive) {
  if (archive.split()) throw UnzipError("multi-part archives are not supported");
  std::vector<Member> members;
  members.reserve(archive.entries().size());
  for (const ZipEntry& e : archive.entries()) {
    Member m;
    m.entry = &e;
    const std::string shown = decode_name(e.raw_name, (e.flags & 0x0800) != 0);
    if (e.flags & 0x0001) throw UnzipError(shown + ": encrypted members are not supported");
    if (e.method != 0 && e.method != 8) throw UnzipError(shown + ": unknown compression method");
    const bool slash_at_end = !e.raw_name.empty() && (e.raw_name.back() == '/' || e.raw_name.back() == '\\');
    m.directory = slash_at_end || (e.external_attributes & kDosDirectory) != 0;
    if ((e.made_by >> 8) == kHostUnix) {
      const std::uint32_t mode = e.external_attributes >> 16;
      const std::uint32_t type = mode & kTypeMask;
      if (type == kTypeDirectory) {
        m.directory = true;
      } else if (type != 0 && type != kTypeRegular) {
        throw UnzipError(shown + ": links and device entries are refused");
      }
      m.unix_permissions = mode & 0777;
    }
    m.name = sanitize_member_name(shown);
    for (const fs::path& part : platform::path_from_utf8(m.name)) {
      if (part.has_root_name() || part.has_root_directory()) throw UnzipError(m.name + ": not a relative name");
      m.relative /= part;
    }
    members.push_back(std::move(m));
  }
  return members;
}

bool is_drive(const std::string& component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// Creates the folders of relative below root one by one, refusing any that is a link, so
// that a link already in the program folder cannot lead a member elsewhere.
void make_folders(const fs::path& root, const fs::path& relative, const std::string& shown) {
  fs::path current = root;
  for (const fs::path& part : relative) {
    current /= part;
    std::error_code ec;
    const fs::file_status st = platform::symlink_status(current, ec);
    if (st.type() == fs::file_type::symlink) throw UnzipError(shown + ": a folder on its path is a link");
    if (st.type() == fs::file_type::directory) continue;
    if (st.type() != fs::file_type::not_found) throw UnzipError(shown + ": a file is in the way of a folder");
    if (!platform::create_directory(current, ec) && ec)
      throw UnzipError(shown + ": cannot create a folder: " + ec.message());
  }
}

// The member's bytes inflated once, straight into a file of the staging folder; the reader
// checks the CRC and the declared size as they stream, so a damaged member fails here.
bool is_executable_content(const fs::path& file) {
  std::ifstream in = platform::open_input_stream(file);
  char head[4] = {};
  in.read(head, sizeof head);
  const std::streamsize n = in.gcount();
  return (n >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
         (n >= 2 && head[0] == '#' && head[1] == '!');
}

bool has_execute_bit(const fs::path& file) {
  std::error_code ec;
  const fs::file_status st = platform::status(file, ec);
  if (ec || st.type() != fs::file_type::regular) return false;
  return (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
         fs::perms::none;
}

void stage_member(const ZipArchive& archive, const Member& m, const fs::path& staged, std::uint64_t& budget,
                  bool capped) {
  std::ofstream out = platform::open_output_stream(staged, std::ios::binary | std::ios::trunc);
  if (!out) throw UnzipError(m.name + ": cannot be unpacked");
  ZipArchive::Stream in(archive, *m.entry);
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    const std::size_t n = in.read(buffer.data(), buffer.size());
    if (n == 0) break;
    if (capped) {
      if (n > budget) throw UnzipError(m.name + ": the package expands beyond its size limit");
      budget -= n;
    }
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    if (!out) throw UnzipError(m.name + ": cannot be unpacked");
  }
  out.close();
  if (out.fail()) throw UnzipError(m.name + ": cannot be unpacked");
  // Only the rwx bits: a package never makes a file setuid. Nothing happens on Windows.
  if (m.unix_permissions != 0) {
    std::error_code ec;
    platform::set_unix_permissions(staged, m.unix_permissions & 0777, ec);
    if (ec) throw UnzipError(m.name + ": cannot set its permissions: " + ec.message());
  }
}

// Puts a staged member in place by renaming it over its target, so the target is never
// half written (a program file that failed to arrive stays missing and comes back from its
// backup), a link of that name is replaced instead of written through, and a running
// program's file is replaced instead of written into.
void place_member(const fs::path& staged, const fs::path& target, const std::string& shown) {
  std::error_code ec;
  if (platform::symlink_status(target, ec).type() == fs::file_type::directory) {
    throw UnzipError(shown + ": a folder is in the way");
  }
  platform::rename(staged, target, ec);
  if (ec) throw UnzipError(shown + ": cannot be put in place: " + ec.message());
}

// A folder of dst_dir for the inflated members until all of them have arrived intact: on
// the same volume as their targets, so that each is put in place by a rename. Its name is
// ours and no member's first component; one left by an interrupted extraction is removed
// first (a link of that name as a link, not what it points to). Removed, with what is left
// in it, when the extraction ends.
class StagingFolder {
 public:
  StagingFolder(const fs::path& dst_dir, const std::vector<Member>& members) {
    std::string failure = "no free name";
    for (int k = 1; k <= 20; ++k) {
      const std::string name = ".tabulor-unzip" + (k == 1 ? std::string() : "-" + std::to_string(k));
      const bool used = std::any_of(members.begin(), members.end(), [&](const Member& m) {
        return !m.relative.empty() && *m.relative.begin() == platform::path_from_utf8(name);
      });
      if (used) continue;
      const fs::path candidate = dst_dir / name;
      std::error_code ec;
      platform::remove_all(candidate, ec);
      if (platform::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
      if (ec) failure = ec.message();
    }
    throw UnzipError("cannot create a folder to unpack into: " + failure);
  }
  ~StagingFolder() {
    std::error_code ec;
    platform::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  fs::path file(std::size_t index) const { return path_ / std::to_string(index); }

 private:
  fs::path path_;
};

}  // namespace

std::string sanitize_member_name(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    if (first && !component.empty()) {
      if (is_drive(component)) component.erase(0, 2);
      first = false;
    }
    if (!component.empty() && component != "." && component != "..") {
      if (!out.empty()) out += '/';
      out += component;
    }
    start = end + 1;
  }
  return out;
}

std::size_t unzip_file(const fs::path& zip_src, const fs::path& dst_dir) {
  return unzip_file(zip_src, dst_dir, UnzipOptions{});
}

namespace {
std::size_t extract(const ZipArchive* opened, const fs::path& dst_dir, const UnzipOptions& options);
}  // namespace

std::size_t unzip_file(const fs::path& zip_src, const fs::path& dst_dir, const UnzipOptions& options) {
  const std::string shown_archive = platform::path_to_utf8(zip_src.filename());
  std::unique_ptr<ZipArchive> archive;
  try {
    archive = std::make_unique<ZipArchive>(open_file_source(zip_src, shown_archive), shown_archive);
  } catch (const ZipError& e) {
    if (e.kind() == ZipError::Kind::NotZip || e.kind() == ZipError::Kind::NoDirectory) return 0;
    throw UnzipError(e.what());
  }
  return extract(archive.get(), dst_dir, options);
}

std::size_t unzip_memory(const void* data, std::size_t size, const fs::path& dst_dir, const UnzipOptions& options) {
  std::unique_ptr<ZipArchive> archive;
  try {
    archive = std::make_unique<ZipArchive>(memory_source(data, size), "package");
  } catch (const ZipError& e) {
    if (e.kind() == ZipError::Kind::NotZip || e.kind() == ZipError::Kind::NoDirectory) return 0;
    throw UnzipError(e.what());
  }
  return extract(archive.get(), dst_dir, options);
}

namespace {
std::size_t extract(const ZipArchive* opened, const fs::path& dst_dir, const UnzipOptions& options) {
  const ZipArchive* archive = opened;
  const std::vector<Member> members = plan_members(*archive);
  if (options.check_names) {
    std::vector<std::string> names;
    for (const Member& m : members) {
      if (!m.relative.empty()) names.push_back(m.name + (m.directory ? "/" : ""));
    }
    options.check_names(names);
  }

  std::error_code ec;
  const bool dst_existed = platform::exists(dst_dir, ec);
  platform::create_directories(dst_dir, ec);
  try {
    StagingFolder staging(dst_dir, members);
    // Every file member inflated and checked before anything is put in place.
    try {
      std::uint64_t budget = options.max_total_bytes;
      for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        if (m.relative.empty() || m.directory) continue;
        stage_member(*archive, m, staging.file(i), budget, options.max_total_bytes != 0);
        if (options.keep_executables_executable &&
            (is_executable_content(staging.file(i)) || has_execute_bit(dst_dir / m.relative))) {
          std::error_code perm_ec;
          platform::set_unix_permissions(staging.file(i), 0755, perm_ec);
          if (perm_ec) throw UnzipError(m.name + ": cannot set its permissions: " + perm_ec.message());
        }
        if (options.flush && !platform::flush_file_to_disk(staging.file(i))) {
          throw UnzipError(m.name + ": cannot be written to the disk");
        }
      }
    } catch (const ZipError& e) {
      throw UnzipError(e.what());
    }

    std::size_t extracted = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      if (m.relative.empty()) continue;  // a name made only of separators, dots or a drive
      if (m.directory) {
        make_folders(dst_dir, m.relative, m.name);
      } else {
        make_folders(dst_dir, m.relative.parent_path(), m.name);
        const fs::path target = dst_dir / m.relative;
        if (options.before_replace && platform::symlink_status(target, ec).type() == fs::file_type::regular) {
          options.before_replace(target);
        }
        place_member(staging.file(i), target, m.name);
      }
      ++extracted;
    }
    return extracted;
  } catch (...) {
    if (!dst_existed) platform::remove(dst_dir, ec);  // only when still empty
    throw;
  }
}

}  // namespace

}  // namespace tabulor::zip
