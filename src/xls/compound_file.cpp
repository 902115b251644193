/*
 * Opens a compound file over a byte source and turns named streams into lists of file offsets that
 * can be read by position. The constructor reads the header, then the FAT, then the directory and
 * the mini-stream's tables, each step needing the ones before it. open_stream looks a name up in
 * the directory, follows its chain through the FAT or the mini FAT and hands out a Stream. That
 * Stream points at the byte source without owning it, so it must not outlive the source's owner.
 * Regular sectors are claimed as they are met, and a second claim on one is an error.
 */
#include "xls/compound_file.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"
#include "xls/error.h"
#include "xls/little_endian.h"

namespace tabulor::xls::detail {
namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Larger numbers are markers and not sectors, so they must never reach sector_offset as a place to
// read.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::uint32_t kMiniSector = 64;

// Owns the open file and closes it. The size is taken once at opening, and reads are checked
// against that value.
class FileSource : public ByteSource {
 public:
  FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  ~FileSource() override { std::fclose(file_); }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, void* out, std::size_t n) const override {
    // Written without offset + n, which could wrap for a huge offset and pass the test.
    if (offset > size_ || n > size_ - offset) return false;
    // A workbook's sheets may be read on another thread than the one that opened it.
    std::lock_guard lock(mutex_);
    // Seek and read share the file's one position, so both have to happen under the same lock.
    return platform::seek_file(file_, offset) && std::fread(out, 1, n, file_) == n;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
  mutable std::mutex mutex_;
};

// Neither copies nor owns the buffer: the caller keeps it alive and unchanged as long as the
// source is in use.
class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    // An empty buffer may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (n) std::memcpy(out, data_ + offset, n);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> open_file_source(const std::filesystem::path& path, const std::string& name) {
  std::error_code ec;
  // Asked before opening, since on some systems a folder opens like a file and fails only when
  // read.
  if (platform::is_directory(path, ec)) throw Error(Error::Fault::Folder, name);
  std::FILE* file = platform::open_file(path, "rb");
  if (!file) throw Error(Error::Fault::Io, name, {}, std::strerror(errno));
  const std::optional<std::uint64_t> size = platform::file_size_of_open(file);
  if (!size) {
    // No FileSource owns the file yet, so it is closed by hand before the throw.
    std::fclose(file);
    throw Error(Error::Fault::Io, name, {}, "cannot be positioned");
  }
  return std::make_unique<FileSource>(file, *size);
}

std::unique_ptr<ByteSource> memory_source(const std::uint8_t* data, std::size_t size) {
  return std::make_unique<MemorySource>(data, size);
}

// A source shorter than 8 bytes makes the read fail, which counts as no signature and not as an
// error.
bool has_compound_signature(const ByteSource& source) {
  std::uint8_t head[8];
  return source.read(0, head, 8) && std::memcmp(head, kSignature, 8) == 0;
}

// The source's bytes are the stream's bytes, so no unit list is built. The stream has no name of
// its own; its errors carry the file's name and an empty stream name.
Stream Stream::whole_source(const ByteSource& source, std::string file_name) {
  Stream stream;
  stream.source_ = &source;
  stream.file_name_ = std::move(file_name);
  stream.size_ = source.size();
  stream.contiguous_ = true;
  return stream;
}

void Stream::read(std::uint64_t pos, void* out, std::size_t n) const {
  auto* bytes = static_cast<std::uint8_t*>(out);
  if (contiguous_) {
    if (pos > size_ || n > size_ - pos || !source_->read(pos, bytes, n))
      throw Error(Error::Fault::Truncated, file_name_, name_, {}, pos);
    return;
  }
  // Cuts the request at unit borders, since neighbouring units may lie far apart in the file. With
  // 512-byte units, 100 bytes at 1000 become 24 bytes from offset 488 of unit 1 and 76 from the
  // start of unit 2.
  while (n > 0) {
    const std::uint64_t unit = pos / unit_;
    const std::uint32_t within = static_cast<std::uint32_t>(pos % unit_);
    const std::size_t take = std::min<std::size_t>(n, unit_ - within);
    if (unit >= unit_offsets_.size() || !source_->read(unit_offsets_[unit] + within, bytes, take))
      throw Error(Error::Fault::Truncated, file_name_, name_, {}, pos);
    bytes += take;
    pos += take;
    n -= take;
  }
}

// Takes the fault as an int, so that compound_file.h can declare it without xls/error.h.
void CompoundFile::fail(int fault, std::uint64_t offset, std::uint64_t index, std::string detail) const {
  throw Error(static_cast<Error::Fault>(fault), name_, {}, std::move(detail), offset, index);
}

CompoundFile::CompoundFile(std::unique_ptr<ByteSource> source, std::string name)
    : source_(std::move(source)), name_(std::move(name)) {
  std::vector<std::uint8_t> header(512);
  if (!source_->read(0, header.data(), header.size())) fail(static_cast<int>(Error::Fault::Truncated), 0);
  const std::uint16_t sector_shift = le16(&header[0x1E]);
  const std::uint16_t mini_shift = le16(&header[0x20]);
  // Shift 9 means sectors of 512 bytes and 12 means 4096. The mini shift must be 6 because
  // kMiniSector is fixed at 64.
  if ((sector_shift != 9 && sector_shift != 12) || mini_shift != 6)
    fail(static_cast<int>(Error::Fault::BadHeader), 0x1E, sector_shift);
  // Set before read_fat, as sector_offset and read_sector work with it. The mini FAT fields below
  // are likewise needed by read_directory.
  sector_size_ = 1u << sector_shift;
  mini_cutoff_ = le32(&header[0x38]);
  first_mini_fat_ = le32(&header[0x3C]);
  mini_fat_sectors_ = le32(&header[0x40]);
  read_fat(header);
  read_directory(le32(&header[0x30]));
}

// The header takes the room of one whole sector, so sector 0 starts at 512 or 4096, and sector 2
// of 512 bytes at 1536. Widened first, as the product can pass 32 bits.
std::uint64_t CompoundFile::sector_offset(std::uint32_t sector) const {
  return (std::uint64_t{sector} + 1) * sector_size_;
}

// Marks a regular sector as used and fails if it already was. Claims are never released, so the
// chain of a stream in regular sectors can be followed once per CompoundFile. Callers check the
// number's range first, because the list grows to whatever number it is given.
void CompoundFile::claim(std::uint32_t sector) const {
  if (claimed_.size() <= sector) claimed_.resize(std::size_t{sector} + 1);
  if (claimed_[sector]) fail(static_cast<int>(Error::Fault::SharedSector), sector_offset(sector), sector);
  claimed_[sector] = true;
}

void CompoundFile::read_sector(std::uint32_t sector, std::vector<std::uint8_t>& out) const {
  // Filled with zeros at full size, so callers can read every entry even of a short last sector.
  // In a file of 1300 bytes, sector 1 starts at 1024: 276 bytes are read and 236 stay 0.
  out.assign(sector_size_, 0);
  const std::uint64_t at = sector_offset(sector);
  if (sector > kMaxRegularSector || at >= source_->size())
    fail(static_cast<int>(Error::Fault::SectorOutOfRange), at, sector);
  // The last sector of a file may be cut short by its writer: what is missing reads as 0.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sector_size_, source_->size() - at));
  if (!source_->read(at, out.data(), n)) fail(static_cast<int>(Error::Fault::Truncated), at);
}

// Collects the numbers of the FAT's sectors in order, first from the header and then from the
// DIFAT, and joins those sectors into fat_. With 512-byte sectors, 300 of them come as 109 from
// the header, 127 from the first DIFAT sector and 64 from the second.
void CompoundFile::read_fat(const std::vector<std::uint8_t>& header) {
  const std::uint32_t fat_sectors = le32(&header[0x2C]);
  // No file holds more sectors than its size has room for.
  const std::uint64_t sectors_in_file = source_->size() / sector_size_ + 1;
  // Checked before any list is built, as this count bounds how far they grow.
  if (fat_sectors > sectors_in_file) fail(static_cast<int>(Error::Fault::BadHeader), 0x2C, fat_sectors);
  std::vector<std::uint32_t> fat_sector_ids;
  // The 109 entries from 0x4C on fill the 512-byte header exactly to its end.
  for (std::size_t i = 0; i < 109 && fat_sector_ids.size() < fat_sectors; ++i)
    fat_sector_ids.push_back(le32(&header[0x4C + 4 * i]));
  // The rest of the list in DIFAT sectors, each ending with the next one's number.
  std::uint32_t difat = le32(&header[0x44]);
  std::vector<bool> seen_difat;
  std::vector<std::uint8_t> sector;
  const std::uint32_t per_sector = sector_size_ / 4 - 1;
  while (fat_sector_ids.size() < fat_sectors && difat <= kMaxRegularSector) {
    if (difat >= sectors_in_file) fail(static_cast<int>(Error::Fault::SectorOutOfRange), sector_offset(difat), difat);
    if (seen_difat.size() <= difat) seen_difat.resize(difat + 1);
    // Looked at before claim, so that a loop is reported as a cycle and not as a shared sector.
    if (seen_difat[difat]) fail(static_cast<int>(Error::Fault::ChainCycle), sector_offset(difat), difat);
    seen_difat[difat] = true;
    claim(difat);
    read_sector(difat, sector);
    for (std::uint32_t i = 0; i < per_sector && fat_sector_ids.size() < fat_sectors; ++i)
      fat_sector_ids.push_back(le32(&sector[4 * i]));
    difat = le32(&sector[4 * per_sector]);
  }
  fat_.reserve(fat_sector_ids.size() * (sector_size_ / 4));
  for (const std::uint32_t id : fat_sector_ids) {
    if (id > kMaxRegularSector) break;  // a short list ends with free entries
    if (id >= sectors_in_file) fail(static_cast<int>(Error::Fault::SectorOutOfRange), sector_offset(id), id);
    claim(id);
    read_sector(id, sector);
    // The place in fat_ is the sector number, so the order of the FAT sectors matters: entry 5 of
    // the third one, at 128 entries each, speaks for sector 261.
    for (std::uint32_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(le32(&sector[4 * i]));
  }
}

// Follows table from start until the end marker or until limit entries are taken. The result may
// be shorter than limit, so callers that need a full length compare it themselves. A limit of 0
// gives an empty chain without looking at start. Mini sectors are not claimed, as claimed_ counts
// regular sectors only.
std::vector<std::uint32_t> CompoundFile::chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                               std::size_t limit, bool mini) const {
  std::vector<std::uint32_t> out;
  std::vector<bool> seen(table.size());
  std::uint32_t at = start;
  while (out.size() < limit && at != kEndOfChain) {
    const std::uint64_t offset = mini ? std::uint64_t{at} * kMiniSector : sector_offset(at);
    // Has to come before seen and table are indexed. It also catches the free markers, which lie
    // past the table's end.
    if (at >= table.size() || (!mini && offset >= source_->size()))
      fail(static_cast<int>(Error::Fault::SectorOutOfRange), offset, at);
    if (seen[at]) fail(static_cast<int>(Error::Fault::ChainCycle), offset, at);
    seen[at] = true;
    if (!mini) claim(at);
    out.push_back(at);
    at = table[at];
  }
  return out;
}

void CompoundFile::read_directory(std::uint32_t first_sector) {
  const std::vector<std::uint32_t> sectors = chain(fat_, first_sector, fat_.size(), false);
  std::vector<std::uint8_t> sector;
  for (const std::uint32_t s : sectors) {
    read_sector(s, sector);
    for (std::uint32_t at = 0; at + 128 <= sector_size_; at += 128) {
      const std::uint8_t* d = &sector[at];
      Entry e;
      e.type = d[0x42];
      const std::uint16_t name_bytes = le16(d + 0x40);
      // The name field has 64 bytes, so a larger length is cut to that, and an odd one is rounded
      // down to whole UTF-16 units. The loop below drops the closing zeros.
      std::string utf16(reinterpret_cast<const char*>(d), std::min<std::size_t>(name_bytes, 64) & ~std::size_t{1});
      while (utf16.size() >= 2 && utf16[utf16.size() - 1] == 0 && utf16[utf16.size() - 2] == 0)
        utf16.resize(utf16.size() - 2);
      // 1200 is the code page number of UTF-16LE. A name that cannot be converted becomes empty;
      // the entry itself stays.
      e.name = platform::code_page_to_utf8(1200, utf16).value_or(std::string());
      e.left = le32(d + 0x44);
      e.right = le32(d + 0x48);
      e.child = le32(d + 0x4C);
      e.start = le32(d + 0x74);
      e.size = le32(d + 0x78);
      // With 512-byte sectors the upper half of the size is ignored.
      if (sector_size_ == 4096) e.size |= std::uint64_t{le32(d + 0x7C)} << 32;
      // Unused entries are kept too, because left, right and child are indexes into this list.
      entries_.push_back(std::move(e));
    }
  }
  // find_child starts from entries_[0] without a check, so the root has to be there and come
  // first.
  if (entries_.empty() || entries_[0].type != 5)
    fail(static_cast<int>(Error::Fault::BadDirectory), sector_offset(first_sector), 0, "root");
  // The mini-stream: the root entry's stream, in sectors of 64 bytes that the mini FAT
  // chains. Read only when the file has one.
  const Entry& root = entries_[0];
  if (root.size > 0 && root.start <= kMaxRegularSector) {
    const std::uint64_t units = (root.size + sector_size_ - 1) / sector_size_;
    if (units > fat_.size()) fail(static_cast<int>(Error::Fault::BadDirectory), 0, 0, "root");
    // The whole chain is claimed, also past the size the root gives it, so that a stream
    // that shares a sector with it is seen as damage.
    const std::vector<std::uint32_t> container = chain(fat_, root.start, fat_.size(), false);
    if (container.size() < units) fail(static_cast<int>(Error::Fault::Truncated), sector_offset(root.start));
    // Only the sectors the root's size covers are kept; a mini sector beyond them is refused in
    // open_stream.
    for (std::size_t i = 0; i < units; ++i) mini_container_.push_back(sector_offset(container[i]));
    const std::vector<std::uint32_t> mini_fat_chain =
        chain(fat_, first_mini_fat_, std::min<std::size_t>(mini_fat_sectors_, fat_.size()), false);
    for (const std::uint32_t s : mini_fat_chain) {
      read_sector(s, sector);
      for (std::uint32_t i = 0; i < sector_size_ / 4; ++i) mini_fat_.push_back(le32(&sector[4 * i]));
    }
  }
}

// Looks at the entries one after another and does not rely on the tree's sort order, so a badly
// sorted directory still gives up its streams. The seen list ends loops among the links.
std::optional<std::size_t> CompoundFile::find_child(std::string_view name) const {
  // The root's children form a tree through left and right; walked without recursion,
  // each entry once.
  std::vector<std::uint32_t> pending{entries_[0].child};
  std::vector<bool> seen(entries_.size());
  const std::string wanted = platform::ascii_lower(name);
  while (!pending.empty()) {
    const std::uint32_t at = pending.back();
    pending.pop_back();
    if (at == kNoEntry || at >= entries_.size() || seen[at]) continue;
    seen[at] = true;
    const Entry& e = entries_[at];
    // Type 2 is a stream. An entry's child is never followed, so streams inside nested storages
    // are not found.
    if (e.type == 2 && platform::ascii_lower(e.name) == wanted) return at;
    pending.push_back(e.left);
    pending.push_back(e.right);
  }
  return std::nullopt;
}

// Asks the directory only; open_stream can still throw for the same name when the chain is
// damaged.
bool CompoundFile::has_stream(std::string_view name) const { return find_child(name).has_value(); }

std::optional<Stream> CompoundFile::open_stream(std::string_view name) const {
  const std::optional<std::size_t> index = find_child(name);
  if (!index) return std::nullopt;
  const Entry& e = entries_[*index];
  Stream stream;
  stream.source_ = source_.get();
  stream.file_name_ = name_;
  stream.name_ = e.name;
  stream.size_ = e.size;
  // An empty stream has no chain, so its start sector is not looked at.
  if (e.size == 0) return stream;
  if (e.size < mini_cutoff_) {
    stream.unit_ = kMiniSector;
    // Rounded up to whole units: 1000 bytes need 16 mini sectors.
    const std::uint64_t units = (e.size + kMiniSector - 1) / kMiniSector;
    const std::vector<std::uint32_t> minis = chain(mini_fat_, e.start, static_cast<std::size_t>(units), true);
    for (const std::uint32_t m : minis) {
      // Turns a mini sector into a file offset by way of the mini-stream. Number 10 lies at byte
      // 640, which with 512-byte sectors is byte 128 of the container's sector 1. It never
      // straddles two sectors, since 64 divides both sector sizes.
      const std::uint64_t in_container = std::uint64_t{m} * kMiniSector;
      const std::uint64_t sector = in_container / sector_size_;
      if (sector >= mini_container_.size())
        throw Error(Error::Fault::SectorOutOfRange, name_, e.name, {}, in_container, m);
      stream.unit_offsets_.push_back(mini_container_[sector] + in_container % sector_size_);
    }
  } else {
    stream.unit_ = sector_size_;
    const std::uint64_t units = (e.size + sector_size_ - 1) / sector_size_;
    // More units than the FAT has entries cannot form a chain, so this is refused before following
    // it.
    if (units > fat_.size()) throw Error(Error::Fault::Truncated, name_, e.name, {}, 0, units);
    for (const std::uint32_t s : chain(fat_, e.start, static_cast<std::size_t>(units), false))
      stream.unit_offsets_.push_back(sector_offset(s));
  }
  // A chain that ends before its stream does: the stream is cut short. Kept to the part
  // the chain holds when that is most of it would hide a damaged file, so it is refused.
  if (stream.unit_offsets_.size() * std::uint64_t{stream.unit_} < e.size)
    throw Error(Error::Fault::Truncated, name_, e.name, {}, stream.unit_offsets_.size() * std::uint64_t{stream.unit_});
  return stream;
}

}  // namespace tabulor::xls::detail
