// Reading a zip archive: the central directory (ZIP64 included), stored and deflated
// members streamed through inflate, CRC and size checks, and caps on the inflated size so
// that a small archive cannot expand without limit. Shared by the workbook reader and the
// update package's extraction. Every failure is a ZipError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zip/error.h"

namespace tabulor::zip {

struct ZipEntry {
  std::string name;      // as stored, with backslashes turned into slashes
  std::string raw_name;  // the stored bytes of the name, untouched (for names in a code page)
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc = 0;
  std::uint32_t external_attributes = 0;
  std::uint16_t made_by = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

// The bytes of a whole archive, either a read-only file or memory owned elsewhere.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at offset; false when the source is shorter.
  virtual bool read_at(std::uint64_t offset, void* out, std::size_t n) const = 0;
  // All size() bytes in one piece of memory when the source holds them so (then members
  // are inflated straight from it, without copying); null otherwise.
  virtual const unsigned char* bytes() const { return nullptr; }
};

// Files up to this size are read whole, in one call, when they are opened: a workbook's
// parts are then inflated from memory with no further reads. Bigger files are read piece
// by piece as their members are streamed, so an open archive never holds more than this
// (workbooks wait open in the merge's read-ahead).
inline constexpr std::uint64_t kWholeFileLimit = std::uint64_t{4} << 20;

// Throws ZipError(Io) naming display_name when the file cannot be opened or read.
std::unique_ptr<ByteSource> open_file_source(const std::filesystem::path& path, const std::string& display_name);
std::unique_ptr<ByteSource> memory_source(const void* data, std::size_t size);

// Largest member we inflate, whatever the archive declares, and the largest ratio of
// inflated to compressed size we accept for a member bigger than one mebibyte.
inline constexpr std::uint64_t kMaxMemberSize = std::uint64_t{8} << 30;
inline constexpr std::uint64_t kMaxRatio = 4000;
inline constexpr std::uint64_t kRatioFloor = std::uint64_t{1} << 20;

class ZipArchive {
 public:
  // Reads the central directory. Throws ZipError(NotZip, NoDirectory, Damaged, Io).
  ZipArchive(std::unique_ptr<ByteSource> source, std::string display_name);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Exact name first, then ignoring ASCII case (part names are case-insensitive); with
  // duplicate names the first entry counts.
  const ZipEntry* find(std::string_view name) const;
  const std::string& display_name() const { return display_name_; }
  // The end record names a disk other than the first: a split archive.
  bool split() const { return split_; }

  // Streams one member's inflated bytes. read() returns 0 at the end, after the CRC and
  // the size have been checked; it never hands out a byte beyond the declared size.
  // A member sharing bytes with another member or with the directory is refused
  // (OverlappingEntries). Throws ZipError(Encrypted, Unsupported, TooLarge, Damaged, Io).
  class Stream {
   public:
    Stream(const ZipArchive& archive, const ZipEntry& entry);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    std::size_t read(char* out, std::size_t n);
    const ZipEntry& entry() const { return entry_; }

   private:
    void fill_input();
    void read_stored(char* out, std::size_t k);
    [[noreturn]] void fail(ZipError::Fault fault, std::uint64_t first = 0) const;
    const ZipArchive& archive_;
    const ZipEntry& entry_;
    std::uint64_t data_offset_ = 0;
    std::uint64_t in_consumed_ = 0;  // compressed bytes handed to inflate
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool done_ = false;
    // The compressed bytes in hand: a window of the source's own memory, or of in_ for a
    // source read piece by piece (allocated once, never zero-filled).
    const unsigned char* in_data_ = nullptr;
    std::unique_ptr<unsigned char[]> in_;
    std::size_t in_pos_ = 0, in_len_ = 0;
    struct Inflater;
    std::unique_ptr<Inflater> z_;
  };

  // The whole inflated member; for small ones. Throws ZipError(TooLarge) above cap.
  std::string read_all(const ZipEntry& entry, std::uint64_t cap = kMaxMemberSize) const;

 private:
  void read_central_directory();
  void refuse_overlapping(const ZipEntry& entry) const;
  [[noreturn]] void fail(ZipError::Fault fault) const;
  std::unique_ptr<ByteSource> source_;
  std::string display_name_;
  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::unordered_map<std::string, std::size_t> by_lower_name_;
  bool split_ = false;
  std::vector<std::uint64_t> member_starts_;  // every member's local header offset, sorted
  std::uint64_t directory_offset_ = 0;
};

}  // namespace tabulor::zip
