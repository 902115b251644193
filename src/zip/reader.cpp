#include "zip/reader.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"
#include "zip/crc32.h"

namespace tabulor::zip {

namespace {

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  // The casts come before the shifts because p[3] << 24 in a plain int could reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Takes over the open FILE and closes it. Each read moves that file's one position, so reads from
// two threads must not overlap.
class FileSource final : public ByteSource {
 public:
  FileSource(std::FILE* f, std::uint64_t size) : f_(f), size_(size) {}
  ~FileSource() override { std::fclose(f_); }
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, void* out, std::size_t n) const override {
    // Written as a subtraction because offset + n could wrap around for an offset taken from a
    // damaged archive. The other sources use the same test.
    if (offset > size_ || n > size_ - offset) return false;
    if (n == 0) return true;
    if (!platform::seek_file(f_, offset)) return false;
    return std::fread(out, 1, n, f_) == n;
  }

 private:
  std::FILE* f_;
  std::uint64_t size_;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n) std::memcpy(out, data_ + offset, n);
    return true;
  }
  const unsigned char* bytes() const override { return data_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

// A file read whole when it was opened; the memory is not zero-filled first.
class WholeFileSource final : public ByteSource {
 public:
  WholeFileSource(std::unique_ptr<unsigned char[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n) std::memcpy(out, data_.get() + offset, n);
    return true;
  }
  const unsigned char* bytes() const override { return data_.get(); }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> open_file_source(const std::filesystem::path& path, const std::string& display_name) {
  // Opened first and asked what it is after: for thousands of small workbooks, a look at
  // the path before each open was one more walk of the path through the system.
  std::FILE* f = platform::open_file(path, "rb");
  if (!f) {
    const int open_errno = errno;
    std::error_code ec;
    if (platform::is_directory(path, ec)) throw ZipError(ZipError::Fault::IsFolder, display_name);
    throw ZipError(ZipError::Fault::OpenFailed, display_name, {}, 0, 0, std::strerror(open_errno));
  }
  const platform::OpenFileFacts facts = platform::facts_of_open_file(f);
  if (facts.folder) {
    std::fclose(f);
    throw ZipError(ZipError::Fault::IsFolder, display_name);
  }
  const std::uint64_t size = facts.size.value_or(0);
  if (size == 0 || size > kWholeFileLimit) return std::make_unique<FileSource>(f, size);
  // Read whole into its buffer straight from the system, without the stream's own buffer.
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::size_t n = static_cast<std::size_t>(size);
  std::unique_ptr<unsigned char[]> data(new unsigned char[n]);
  const std::size_t got = std::fread(data.get(), 1, n, f);
  const int read_errno = errno;
  std::fclose(f);
  if (got != n) throw ZipError(ZipError::Fault::ReadFailed, display_name, {}, 0, 0, std::strerror(read_errno));
  return std::make_unique<WholeFileSource>(std::move(data), n);
}

std::unique_ptr<ByteSource> memory_source(const void* data, std::size_t size) {
  return std::make_unique<MemorySource>(data, size);
}

void ZipArchive::fail(ZipError::Fault fault) const { throw ZipError(fault, display_name_); }

ZipArchive::ZipArchive(std::unique_ptr<ByteSource> source, std::string display_name)
    : source_(std::move(source)), display_name_(std::move(display_name)) {
  read_central_directory();
}

void ZipArchive::read_central_directory() {
  const std::uint64_t size = source_->size();
  unsigned char head[2] = {};
  const bool have_head = size >= 2 && source_->read_at(0, head, 2);
  // The end-of-central-directory record lies in the last 64 KiB + 22 bytes.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 65535 + 22);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_len));
  if (!source_->read_at(size - tail_len, tail.data(), tail.size())) fail(ZipError::Fault::ReadFailed);
  std::int64_t eocd = -1;
  for (std::int64_t i = static_cast<std::int64_t>(tail.size()) - 22; i >= 0; --i) {
    if (tail[i] == 'P' && le32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) {
    if (size >= 4 && have_head && head[0] == 'P' && head[1] == 'K') fail(ZipError::Fault::NoDirectory);
    fail(ZipError::Fault::NotZip);
  }
  const unsigned char* e = &tail[static_cast<std::size_t>(eocd)];
  split_ = le16(e + 4) != 0 || le16(e + 6) != 0;
  std::uint64_t count = le16(e + 10);
  std::uint64_t cd_size = le32(e + 12);
  std::uint64_t cd_offset = le32(e + 16);
  const std::uint64_t eocd_pos = size - tail_len + static_cast<std::uint64_t>(eocd);
  if (eocd_pos >= 20) {
    unsigned char loc[20];
    if (source_->read_at(eocd_pos - 20, loc, 20) && le32(loc) == 0x07064b50) {
      const std::uint64_t z64_pos = le64(loc + 8);
      unsigned char z[56];
      if (!source_->read_at(z64_pos, z, 56) || le32(z) != 0x06064b50) fail(ZipError::Fault::BadZip64End);
      split_ = le32(z + 16) != 0 || le32(z + 20) != 0;
      count = le64(z + 32);
      cd_size = le64(z + 40);
      cd_offset = le64(z + 48);
    }
  }
  if (cd_offset > size || cd_size > size - cd_offset) fail(ZipError::Fault::DirectoryOutOfRange);
  if (count > cd_size / 46 + 1) fail(ZipError::Fault::WrongEntryCount);
  std::vector<unsigned char> cd(static_cast<std::size_t>(cd_size));
  if (!source_->read_at(cd_offset, cd.data(), cd.size())) fail(ZipError::Fault::ReadFailed);
  std::size_t p = 0;
  entries_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (p + 46 > cd.size() || le32(&cd[p]) != 0x02014b50) fail(ZipError::Fault::BadDirectoryEntry);
    const unsigned char* h = &cd[p];
    ZipEntry en;
    en.made_by = le16(h + 4);
    en.flags = le16(h + 8);
    en.method = le16(h + 10);
    en.crc = le32(h + 16);
    en.compressed_size = le32(h + 20);
    en.uncompressed_size = le32(h + 24);
    const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    en.external_attributes = le32(h + 38);
    en.local_header_offset = le32(h + 42);
    if (p + 46 + name_len + extra_len + comment_len > cd.size()) fail(ZipError::Fault::BadDirectoryEntry);
    en.raw_name.assign(reinterpret_cast<const char*>(h + 46), name_len);
    en.name = en.raw_name;
    std::replace(en.name.begin(), en.name.end(), '\\', '/');
    const unsigned char* x = h + 46 + name_len;
    const unsigned char* xend = x + extra_len;
    while (x + 4 <= xend) {
      const std::uint16_t id = le16(x), len = le16(x + 2);
      const unsigned char* d = x + 4;
      if (d + len > xend) break;
      if (id == 0x0001) {
        const unsigned char* q = d;
        auto take = [&](std::uint64_t& field) {
          if (field == 0xFFFFFFFFu && q + 8 <= d + len) {
            field = le64(q);
            q += 8;
          }
        };
        take(en.uncompressed_size);
        take(en.compressed_size);
        take(en.local_header_offset);
      }
      x = d + len;
    }
    p += 46 + name_len + extra_len + comment_len;
    std::string key = en.name;
    while (!key.empty() && key.front() == '/') key.erase(key.begin());
    const std::size_t index = entries_.size();
    // With duplicate names the first entry counts, as it does for most zip tools.
    by_name_.emplace(key, index);
    by_lower_name_.emplace(platform::ascii_lower(key), index);
    entries_.push_back(std::move(en));
  }
  directory_offset_ = cd_offset;
  member_starts_.reserve(entries_.size());
  for (const ZipEntry& entry : entries_) member_starts_.push_back(entry.local_header_offset);
  std::sort(member_starts_.begin(), member_starts_.end());
}

// Every member's local header and data must lie in a span of the file of its own, before
// the central directory: two directory entries pointing at one member, or a member whose
// data runs into the next one or into the directory, would let a small file name the same
// bytes over and over (a zip bomb). The span is taken at its least (the local header
// without its name, then the data), so that no well-formed archive is refused. Checked
// when a member is opened, against the sorted starts of all members.
void ZipArchive::refuse_overlapping(const ZipEntry& entry) const {
  const std::uint64_t start = entry.local_header_offset;
  const auto after = std::upper_bound(member_starts_.begin(), member_starts_.end(), start);
  const bool shared = after - member_starts_.begin() >= 2 && *(after - 2) == start;
  const std::uint64_t next = after == member_starts_.end() ? directory_offset_ : *after;
  if (shared || start > next || next - start < 30 || next - start - 30 < entry.compressed_size)
    throw ZipError(ZipError::Fault::OverlappingEntries, display_name_, entry.name);
}

const ZipEntry* ZipArchive::find(std::string_view name) const {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  auto it = by_name_.find(std::string(name));
  if (it != by_name_.end()) return &entries_[it->second];
  auto jt = by_lower_name_.find(platform::ascii_lower(name));
  if (jt != by_lower_name_.end()) return &entries_[jt->second];
  return nullptr;
}

// ISA-L's streaming inflate of a raw deflate stream, with the CRC of the output computed
// as it is written (the gzip CRC is the zip one). Allocated without zero-filling: the init
// call sets what the inflater reads.
struct ZipArchive::Stream::Inflater {
  inflate_state state;
};

void ZipArchive::Stream::fail(ZipError::Fault fault, std::uint64_t first) const {
  throw ZipError(fault, archive_.display_name_, entry_.name, first);
}

ZipArchive::Stream::Stream(const ZipArchive& archive, const ZipEntry& entry) : archive_(archive), entry_(entry) {
  if (entry.flags & 1) fail(ZipError::Fault::Encrypted);
  if (entry.method != 0 && entry.method != 8) fail(ZipError::Fault::UnsupportedMethod, entry.method);
  if (entry.uncompressed_size > kMaxMemberSize ||
      (entry.uncompressed_size > kRatioFloor &&
       entry.uncompressed_size / std::max<std::uint64_t>(entry.compressed_size, 1) > kMaxRatio))
    throw ZipError(ZipError::Fault::InflatesTooMuch, archive.display_name_, entry.name, entry.compressed_size,
                   entry.uncompressed_size);
  archive.refuse_overlapping(entry);
  unsigned char lh[30];
  if (!archive.source_->read_at(entry.local_header_offset, lh, 30) || le32(lh) != 0x04034b50)
    fail(ZipError::Fault::BadLocalHeader);
  data_offset_ = entry.local_header_offset + 30 + le16(lh + 26) + le16(lh + 28);
  const std::uint64_t size = archive.source_->size();
  if (data_offset_ > size || entry.compressed_size > size - data_offset_) fail(ZipError::Fault::Truncated);
  if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size) fail(ZipError::Fault::StoredSizeMismatch);
  if (entry.method == 8) {
    z_.reset(new Inflater);
    isal_inflate_init(&z_->state);
    z_->state.crc_flag = ISAL_GZIP_NO_HDR;
  }
}

// Defined here, where Inflater is a complete type, as unique_ptr needs to delete it.
ZipArchive::Stream::~Stream() = default;

// The input buffer of a source read piece by piece; sources held in memory are read in place.
constexpr std::size_t kInputPiece = std::size_t{1} << 18;

void ZipArchive::Stream::fill_input() {
  const std::uint64_t left = entry_.compressed_size - in_consumed_;
  if (const unsigned char* whole = archive_.source_->bytes()) {
    // The inflater counts its input in 32 bits: hand it at most 1 GiB at a time.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::size_t{1} << 30));
    in_data_ = whole + data_offset_ + in_consumed_;
    in_consumed_ += n;
    in_pos_ = 0;
    in_len_ = n;
    return;
  }
  if (!in_) in_.reset(new unsigned char[kInputPiece]);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kInputPiece));
  if (n && !archive_.source_->read_at(data_offset_ + in_consumed_, in_.get(), n))
    fail(ZipError::Fault::MemberReadFailed);
  in_data_ = in_.get();
  in_consumed_ += n;
  in_pos_ = 0;
  in_len_ = n;
}

void ZipArchive::Stream::read_stored(char* out, std::size_t k) {
  const unsigned char* whole = archive_.source_->bytes();
  if (whole)
    std::memcpy(out, whole + data_offset_ + produced_, k);
  else if (!archive_.source_->read_at(data_offset_ + produced_, out, k))
    fail(ZipError::Fault::MemberReadFailed);
}

std::size_t ZipArchive::Stream::read(char* out, std::size_t n) {
  if (done_ || n == 0) return 0;
  if (!z_) {
    const std::uint64_t left = entry_.uncompressed_size - produced_;
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, n));
    if (k) read_stored(out, k);
    crc_ = crc32_update(crc_, out, k);
    produced_ += k;
    if (produced_ == entry_.uncompressed_size) {
      done_ = true;
      if (crc_ != entry_.crc) fail(ZipError::Fault::CrcMismatch);
    }
    return k;
  }
  inflate_state& z = z_->state;
  for (;;) {
    if (in_pos_ == in_len_ && in_consumed_ < entry_.compressed_size) fill_input();
    z.next_in = const_cast<unsigned char*>(in_data_ + in_pos_);
    z.avail_in = static_cast<std::uint32_t>(in_len_ - in_pos_);
    // At most one byte past the declared size is asked for: that byte is enough to tell a
    // stream longer than declared, and it is never handed out.
    const std::uint64_t room = entry_.uncompressed_size - produced_ + 1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({n, std::size_t{1} << 30, room}));
    z.next_out = reinterpret_cast<std::uint8_t*>(out);
    z.avail_out = static_cast<std::uint32_t>(want);
    const int rc = isal_inflate(&z);
    const std::size_t took = (in_len_ - in_pos_) - z.avail_in;
    in_pos_ += took;
    const std::size_t got = want - z.avail_out;
    produced_ += got;
    if (produced_ > entry_.uncompressed_size) fail(ZipError::Fault::LongerThanDeclared, entry_.uncompressed_size);
    if (rc < 0) fail(ZipError::Fault::BadDeflateData);
    if (z.block_state == ISAL_BLOCK_FINISH) {
      done_ = true;
      if (produced_ != entry_.uncompressed_size) fail(ZipError::Fault::ShorterThanDeclared);
      if (z.crc != entry_.crc) fail(ZipError::Fault::CrcMismatch);
      return got;
    }
    if (got) return got;
    // Nothing came out and nothing went in: with all the input offered the stream ends
    // before its last block; otherwise the inflater cannot go on.
    if (took == 0) {
      if (in_pos_ == in_len_ && in_consumed_ == entry_.compressed_size) fail(ZipError::Fault::Truncated);
      fail(ZipError::Fault::BadDeflateData);
    }
  }
}

std::string ZipArchive::read_all(const ZipEntry& entry, std::uint64_t cap) const {
  Stream s(*this, entry);
  if (entry.uncompressed_size > cap)
    throw ZipError(ZipError::Fault::LargerThanCap, display_name_, entry.name, entry.uncompressed_size, cap);
  std::string out(static_cast<std::size_t>(entry.uncompressed_size), '\0');
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t k = s.read(out.data() + pos, out.size() - pos);
    if (k == 0) break;
    pos += k;
  }
  if (pos < out.size()) out.resize(pos);
  // Reads the end so that the CRC is checked.
  char extra;
  if (s.read(&extra, 1) != 0)
    throw ZipError(ZipError::Fault::LongerThanDeclared, display_name_, entry.name, entry.uncompressed_size);
  return out;
}

}  // namespace tabulor::zip
