#include "zip/unzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tabulor::zip {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kEntryBytes = 46;
constexpr std::size_t kLocalBytes = 30;

// Unix file types in the upper half of a member's external attributes.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeRegular = 0100000;
constexpr std::uint32_t kTypeDirectory = 0040000;
constexpr std::uint32_t kHostUnix = 3;
constexpr std::uint32_t kDosDirectory = 0x10;

std::uint16_t u16(const std::string& data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    (static_cast<unsigned char>(data[at + 1]) << 8));
}

std::uint32_t u32(const std::string& data, std::size_t at) {
  return static_cast<std::uint32_t>(u16(data, at)) | (static_cast<std::uint32_t>(u16(data, at + 2)) << 16);
}

struct Member {
  std::string name;  // sanitised; empty: nothing to write
  bool directory = false;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t packed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_offset = 0;
  std::uint32_t unix_permissions = 0;  // 0: none recorded
};

std::string read_whole_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UnzipError("cannot open " + platform::path_to_utf8(file));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UnzipError("cannot read " + platform::path_to_utf8(file));
  return data;
}

// Offset of the end-of-central-directory record: the last signature whose comment length
// reaches exactly to the end of the file.
std::optional<std::size_t> find_end_record(const std::string& data) {
  if (data.size() < kEndRecordBytes) return std::nullopt;
  const std::size_t lowest = data.size() > kEndRecordBytes + 0xFFFF ? data.size() - kEndRecordBytes - 0xFFFF : 0;
  for (std::size_t at = data.size() - kEndRecordBytes + 1; at-- > lowest;) {
    if (u32(data, at) == kEndOfDirectory && at + kEndRecordBytes + u16(data, at + 20) == data.size()) return at;
  }
  // Some writers pad after the comment; accept a record that fits at all.
  for (std::size_t at = data.size() - kEndRecordBytes + 1; at-- > lowest;) {
    if (u32(data, at) == kEndOfDirectory) return at;
  }
  return std::nullopt;
}

std::string decode_name(const std::string& raw, bool utf8_flag) {
  if (utf8_flag || platform::is_valid_utf8(raw)) {
    if (!platform::is_valid_utf8(raw)) throw UnzipError("a member name is not valid UTF-8");
    return raw;
  }
  // Zip tools on Chinese Windows write names in the ANSI code page.
  if (auto text = platform::gbk_to_utf8(raw)) return *text;
  throw UnzipError("a member name cannot be read");
}

std::vector<Member> read_directory(const std::string& data, std::size_t end_record) {
  const std::uint16_t disk = u16(data, end_record + 4);
  const std::uint16_t directory_disk = u16(data, end_record + 6);
  const std::uint16_t count = u16(data, end_record + 10);
  const std::uint32_t directory_size = u32(data, end_record + 12);
  const std::uint32_t directory_offset = u32(data, end_record + 16);
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    throw UnzipError("ZIP64 archives are not supported");
  }
  if (disk != 0 || directory_disk != 0) throw UnzipError("multi-part archives are not supported");
  if (static_cast<std::uint64_t>(directory_offset) + directory_size > end_record) {
    throw UnzipError("the central directory lies outside the archive");
  }

  std::vector<Member> members;
  std::size_t at = directory_offset;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + kEntryBytes > end_record || u32(data, at) != kDirectoryEntry) {
      throw UnzipError("the central directory is damaged");
    }
    const std::uint16_t made_by = u16(data, at + 4);
    const std::uint16_t flags = u16(data, at + 8);
    Member m;
    m.method = u16(data, at + 10);
    m.crc = u32(data, at + 16);
    m.packed_size = u32(data, at + 20);
    m.size = u32(data, at + 24);
    const std::uint16_t name_length = u16(data, at + 28);
    const std::uint16_t extra_length = u16(data, at + 30);
    const std::uint16_t comment_length = u16(data, at + 32);
    const std::uint32_t external = u32(data, at + 38);
    m.local_offset = u32(data, at + 42);
    const std::size_t next = at + kEntryBytes + name_length + extra_length + comment_length;
    if (next > end_record) throw UnzipError("the central directory is damaged");
    const std::string raw_name = data.substr(at + kEntryBytes, name_length);
    const std::string shown = decode_name(raw_name, (flags & 0x0800) != 0);

    if (m.packed_size == 0xFFFFFFFF || m.size == 0xFFFFFFFF || m.local_offset == 0xFFFFFFFF) {
      throw UnzipError(shown + ": ZIP64 members are not supported");
    }
    if (flags & 0x0001) throw UnzipError(shown + ": encrypted members are not supported");
    if (m.method != 0 && m.method != 8) throw UnzipError(shown + ": unknown compression method");

    const bool slash_at_end = !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\');
    m.directory = slash_at_end || (external & kDosDirectory) != 0;
    if ((made_by >> 8) == kHostUnix) {
      const std::uint32_t mode = external >> 16;
      const std::uint32_t type = mode & kTypeMask;
      if (type == kTypeDirectory) {
        m.directory = true;
      } else if (type != 0 && type != kTypeRegular) {
        throw UnzipError(shown + ": links and device entries are refused");
      }
      m.unix_permissions = mode & 0777;
    }
    m.name = sanitize_member_name(shown);
    members.push_back(std::move(m));
    at = next;
  }
  return members;
}

// The member's bytes, inflated and checked against its size and checksum.
std::string member_bytes(const std::string& data, const Member& m, const std::string& shown) {
  if (static_cast<std::uint64_t>(m.local_offset) + kLocalBytes > data.size() || u32(data, m.local_offset) != kLocalHeader) {
    throw UnzipError(shown + ": local header missing");
  }
  const std::uint64_t start = static_cast<std::uint64_t>(m.local_offset) + kLocalBytes + u16(data, m.local_offset + 26) +
                              u16(data, m.local_offset + 28);
  if (start + m.packed_size > data.size()) throw UnzipError(shown + ": data lies outside the archive");
  const char* packed = data.data() + start;

  std::string out;
  if (m.method == 0) {
    if (m.packed_size != m.size) throw UnzipError(shown + ": stored size does not match");
    out.assign(packed, m.size);
  } else {
    out.resize(m.size);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw UnzipError("zlib could not be initialised");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed));
    z.avail_in = m.packed_size;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = m.size;
    int rc = inflate(&z, Z_FINISH);
    // One more byte of room tells "exactly the size" from "more data than announced".
    if (rc == Z_BUF_ERROR && z.avail_out == 0 && z.total_out == m.size) {
      unsigned char spare = 0;
      z.next_out = &spare;
      z.avail_out = 1;
      rc = inflate(&z, Z_FINISH);
    }
    const uLong produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != m.size) throw UnzipError(shown + ": compressed data is damaged");
  }
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  if (crc != m.crc) throw UnzipError(shown + ": checksum does not match");
  return out;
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
    const fs::file_status st = fs::symlink_status(current, ec);
    if (st.type() == fs::file_type::symlink) throw UnzipError(shown + ": a folder on its path is a link");
    if (st.type() == fs::file_type::directory) continue;
    if (st.type() != fs::file_type::not_found) throw UnzipError(shown + ": a file is in the way of a folder");
    if (!fs::create_directory(current, ec) && ec) throw UnzipError(shown + ": cannot create a folder: " + ec.message());
  }
}

void write_member(const fs::path& target, const std::string& bytes, std::uint32_t unix_permissions,
                  const std::string& shown) {
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() == fs::file_type::directory) {
    throw UnzipError(shown + ": a folder is in the way");
  }
  // The member is written beside its target and renamed over it, so the target is never
  // half written (a program file that failed to arrive stays missing and comes back from
  // its backup), a link of that name is replaced instead of written through, and a running
  // program's file is replaced instead of written into.
  fs::path part = target;
  part += ".tabulor-part";
  fs::remove(part, ec);
  try {
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (out.fail()) throw UnzipError(shown + ": cannot be written");
    }
    // Only the rwx bits: a package never makes a file setuid. Nothing happens on Windows.
    if (unix_permissions != 0) {
      platform::set_unix_permissions(part, unix_permissions & 0777, ec);
      if (ec) throw UnzipError(shown + ": cannot set its permissions: " + ec.message());
    }
    fs::rename(part, target, ec);
    if (ec) throw UnzipError(shown + ": cannot be put in place: " + ec.message());
  } catch (...) {
    fs::remove(part, ec);
    throw;
  }
}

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
  const std::string data = read_whole_file(zip_src);
  const std::optional<std::size_t> end_record = find_end_record(data);
  if (!end_record) return 0;
  const std::vector<Member> members = read_directory(data, *end_record);

  // Every member's target, checked before anything is written.
  std::vector<fs::path> relatives;
  relatives.reserve(members.size());
  for (const Member& m : members) {
    fs::path relative;
    for (const fs::path& part : platform::path_from_utf8(m.name)) {
      if (part.has_root_name() || part.has_root_directory()) throw UnzipError(m.name + ": not a relative name");
      relative /= part;
    }
    if (!relative.empty() && !m.directory) member_bytes(data, m, m.name);  // damaged data fails here
    relatives.push_back(relative);
  }

  std::error_code ec;
  fs::create_directories(dst_dir, ec);
  std::size_t extracted = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    const fs::path& relative = relatives[i];
    if (relative.empty()) continue;  // a name made only of separators, dots or a drive
    if (m.directory) {
      make_folders(dst_dir, relative, m.name);
    } else {
      const std::string bytes = member_bytes(data, m, m.name);
      make_folders(dst_dir, relative.parent_path(), m.name);
      write_member(dst_dir / relative, bytes, m.unix_permissions, m.name);
    }
    ++extracted;
  }
  return extracted;
}

}  // namespace tabulor::zip
