// Writing a zip archive front to back: small members deflated whole, big ones streamed
// (through ChunkDeflater or as raw bytes the caller deflates) behind a local header that is
// rewritten once the member's sizes and CRC are known, ZIP64 records where sizes or offsets
// need them and no other extra field. A streamed member of 4 GiB or more gets its sizes in
// a ZIP64 data descriptor after its data. The bytes go to a ZipOutput, which may be asked to rewrite earlier bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulor::zip {

class ZipOutput {
 public:
  virtual ~ZipOutput() = default;
  // Appends bytes at the end of what is written so far.
  virtual void write(const char* data, std::size_t n) = 0;
  // Overwrites bytes already written at offset pos; the next write() appends again.
  virtual void write_at(std::uint64_t pos, std::string_view bytes) = 0;
};

class ZipWriter {
 public:
  // Every member gets the local time of construction as its modification time.
  explicit ZipWriter(ZipOutput& out);

  // Offset of the next byte written.
  std::uint64_t position() const { return position_; }

  // A whole member deflated at once (for the small parts).
  void add_deflated(const std::string& name, std::string_view data, int level);

  // A member written in pieces: begin_member writes a local header to be completed, then
  // write() the member's deflated bytes (and write_at() to patch them), then end_member
  // with the inflated size, the compressed size and the CRC.
  void begin_member(const std::string& name);
  void write(const char* data, std::size_t n);
  void write_at(std::uint64_t pos, std::string_view bytes) { out_.write_at(pos, bytes); }
  void end_member(std::uint64_t inflated_size, std::uint64_t compressed_size, std::uint32_t crc);

  // The central directory and the end records; no member after this.
  void finish();

 private:
  struct Member {
    std::string name;
    std::uint64_t offset = 0, csize = 0, usize = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 8;
    std::uint16_t flags = kUtf8Names;
  };
  static constexpr std::uint16_t kDataDescriptor = 0x0008;  // sizes and CRC after the data
  static constexpr std::uint16_t kUtf8Names = 0x0800;
  std::string local_header(const Member& m, bool zip64) const;

  ZipOutput& out_;
  std::uint64_t position_ = 0;
  std::uint16_t time_ = 0, date_ = 0x21;  // MS-DOS time and date
  std::vector<Member> members_;
};

}  // namespace tabulor::zip
