// The compound-file container of .xls workbooks: the header, the sector allocation table
// (FAT, reached through the DIFAT), the directory and the mini-stream with its own table.
// A stream is read as the chain of its sectors says, one piece at a time; the chains are
// checked when they are followed (a sector past the file's end, a cycle, a chain shorter
// than its stream) and a fault is an xls::Error naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tabulor::xls::detail {

// Where the bytes come from: an open file or a buffer in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads n bytes at offset; false when fewer are there.
  virtual bool read(std::uint64_t offset, void* out, std::size_t n) const = 0;
};

// Throws Error (Io, Folder) when the file cannot be opened.
std::unique_ptr<ByteSource> open_file_source(const std::filesystem::path& path, const std::string& name);
std::unique_ptr<ByteSource> memory_source(const std::uint8_t* data, std::size_t size);

// The first bytes of every compound file.
bool has_compound_signature(const ByteSource& source);

class CompoundFile;

// One stream of the container, read by position; or the whole of a file that holds a
// stream without a container (Excel 2, 3 and 4 wrote theirs so).
class Stream {
 public:
  static Stream whole_source(const ByteSource& source, std::string file_name);

  std::uint64_t size() const { return size_; }
  // Reads n bytes at pos of the stream; pos + n must lie within size(). Throws Error
  // (Truncated) when the file ends inside the stream.
  void read(std::uint64_t pos, void* out, std::size_t n) const;
  const std::string& name() const { return name_; }
  // The name of the file it lies in, for errors.
  const std::string& file_name() const { return file_name_; }

 private:
  friend class CompoundFile;
  const ByteSource* source_ = nullptr;
  std::string file_name_;
  std::string name_;
  bool contiguous_ = false;  // the stream is the source from its first byte
  std::uint64_t size_ = 0;
  std::uint32_t unit_ = 512;                 // bytes of one of its sectors
  std::vector<std::uint64_t> unit_offsets_;  // file offset of each sector, in stream order
};

class CompoundFile {
 public:
  // Reads the header, the allocation tables and the directory. Throws Error.
  CompoundFile(std::unique_ptr<ByteSource> source, std::string name);

  // The stream of this name (ASCII letters compared without case) among the root's
  // children; nullopt when there is none. Throws Error when its chain is damaged.
  std::optional<Stream> open_stream(std::string_view name) const;
  bool has_stream(std::string_view name) const;

  const std::string& name() const { return name_; }
  const ByteSource& source() const { return *source_; }

 private:
  struct Entry {
    std::string name;  // UTF-8
    std::uint8_t type = 0;
    std::uint32_t left = 0, right = 0, child = 0, start = 0;
    std::uint64_t size = 0;
  };
  [[noreturn]] void fail(int fault, std::uint64_t offset, std::uint64_t index = 0, std::string detail = {}) const;
  std::uint64_t sector_offset(std::uint32_t sector) const;
  void read_sector(std::uint32_t sector, std::vector<std::uint8_t>& out) const;
  // The sectors of a chain, at most `limit`, checked.
  std::vector<std::uint32_t> chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit,
                                   bool mini) const;
  void read_fat(const std::vector<std::uint8_t>& header);
  void read_directory(std::uint32_t first_sector);
  std::optional<std::size_t> find_child(std::string_view name) const;

  std::unique_ptr<ByteSource> source_;
  std::string name_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_cutoff_ = 4096;
  std::uint32_t first_mini_fat_ = 0, mini_fat_sectors_ = 0;
  std::vector<std::uint32_t> fat_, mini_fat_;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> mini_container_;
  // The sectors some chain or table has claimed: a damaged file gives one to two of them.
  mutable std::vector<bool> claimed_;
  void claim(std::uint32_t sector) const;  // file offsets of the mini-stream's sectors
};

}  // namespace tabulor::xls::detail
