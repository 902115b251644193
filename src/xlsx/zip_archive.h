// Reading entries of a zip archive: the central directory (ZIP64 included), stored and
// deflated entries, CRC checks, and caps on the inflated size so that a small archive
// cannot expand without limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xlsx/error.h"

namespace tabulor::xlsx::detail {

struct ZipEntry {
  std::string name;  // as stored, with backslashes turned into slashes
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc = 0;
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
};

std::unique_ptr<ByteSource> open_file_source(const std::filesystem::path& path,
                                             const std::string& display_name);
std::unique_ptr<ByteSource> memory_source(const void* data, std::size_t size);

// Largest part we inflate, whatever the archive declares, and the largest ratio of
// inflated to compressed size we accept for a part bigger than one mebibyte.
inline constexpr std::uint64_t kMaxPartSize = std::uint64_t{8} << 30;
inline constexpr std::uint64_t kMaxRatio = 4000;

class ZipArchive {
 public:
  // Throws Error(NotZip, Encrypted, BadZip, Io).
  ZipArchive(std::unique_ptr<ByteSource> source, std::string display_name);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Exact name first, then ignoring ASCII case (part names are case-insensitive).
  const ZipEntry* find(std::string_view name) const;
  const std::string& display_name() const { return display_name_; }

  // Streams one entry's inflated bytes. read() returns 0 at the end, after the CRC and
  // the size have been checked. Throws Error(BadZip, TooLarge).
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
    [[noreturn]] void fail(Error::Kind kind, const std::string& what) const;
    const ZipArchive& archive_;
    const ZipEntry& entry_;
    std::uint64_t data_offset_ = 0;
    std::uint64_t in_consumed_ = 0;  // compressed bytes handed to inflate
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool done_ = false;
    std::vector<unsigned char> in_;
    std::size_t in_pos_ = 0, in_len_ = 0;
    struct Inflater;
    std::unique_ptr<Inflater> z_;
  };

  // The whole inflated entry; for the small parts of a workbook.
  std::string read_all(const ZipEntry& entry, std::uint64_t cap = kMaxPartSize) const;

 private:
  void read_central_directory();
  [[noreturn]] void fail(Error::Kind kind, const std::string& what) const;
  std::unique_ptr<ByteSource> source_;
  std::string display_name_;
  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::unordered_map<std::string, std::size_t> by_lower_name_;
};

std::string ascii_lower(std::string_view s);

}  // namespace tabulor::xlsx::detail
