// Zip archives put together byte by byte, for the faults no zip tool writes: sizes that lie,
// CRCs that do not match, ZIP64 fields where the 32-bit ones would do.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tabulor::zip::testing {

// Little-endian, as zip stores its numbers: 45 becomes the bytes 2D 00. Bits above the sixteenth
// are dropped, so 65536 would be written as 0.
inline void put16(std::string& b, std::uint64_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 comes out as 50 4B 03 04, which is "PK" followed by 3 and 4.
// Higher bits are dropped here too.
inline void put32(std::string& b, std::uint64_t v) {
  put16(b, v & 0xFFFF);
  put16(b, (v >> 16) & 0xFFFF);
}
inline void put64(std::string& b, std::uint64_t v) {
  put32(b, v & 0xFFFFFFFFu);
  put32(b, v >> 32);
}

// Compresses in one call, with the same settings each time, so a test can call it to learn how
// many packed bytes craft_zip will write for the same data.
inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits ask zlib for a bare deflate stream. Zip members carry no zlib header or
  // trailer.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream. With a buffer of at least that size, a single
  // Z_FINISH call can write the whole stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Taken over the uncompressed bytes, as zip defines it, whether the member is deflated or stored.
inline std::uint32_t crc_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Passing {} for a declared value keeps the true one: {"m", text, true, 100} misstates only the
// inflated size, {"m", text, true, {}, 20} only the packed size.
struct CraftedMember {
  CraftedMember(std::string n, std::string d, bool deflated = true, std::optional<std::uint64_t> size = {},
                std::optional<std::uint64_t> packed_size = {}, std::optional<std::uint32_t> crc = {})
      : name(std::move(n)),
        data(std::move(d)),
        deflate(deflated),
        declared_size(size),
        declared_packed_size(packed_size),
        declared_crc(crc) {}
  std::string name;
  std::string data;  // the inflated bytes
  bool deflate = true;
  // What the central directory declares instead of the truth.
  std::optional<std::uint64_t> declared_size, declared_packed_size;
  // Like the declared sizes, this goes into the local header as well, so the two headers agree
  // with each other and only the data contradicts them.
  std::optional<std::uint32_t> declared_crc;
};

struct CraftOptions {
  std::string prefix;         // bytes before the first member (a self-extractor's stub)
  bool zip64_fields = false;  // sizes and offsets as 0xFFFFFFFF plus a ZIP64 extra field
  bool zip64_end = false;     // a ZIP64 end record and locator, the 32-bit end record saturated
};

// Local headers and data are appended to `out` while the matching directory entries collect in
// `cd`, which follows the last member; the end records come after it.
inline std::string craft_zip(const std::vector<CraftedMember>& members, const CraftOptions& options = {}) {
  std::string out = options.prefix, cd;
  for (const CraftedMember& m : members) {
    const std::string body = m.deflate ? raw_deflate(m.data) : m.data;
    const std::uint64_t size = m.declared_size.value_or(m.data.size());
    const std::uint64_t packed = m.declared_packed_size.value_or(body.size());
    const std::uint32_t crc = m.declared_crc.value_or(crc_of(m.data));
    // Taken before the header is written and counted from the start of the file, so a prefix of
    // 1000 bytes puts the first member at 1000.
    const std::uint64_t offset = out.size();
    put32(out, 0x04034b50);
    put16(out, 45);
    put16(out, 0);
    put16(out, m.deflate ? 8 : 0);
    put16(out, 0);
    // The DOS date of 1 January 1980: year 0, month 1 shifted left by five, day 1.
    put16(out, 0x21);
    put32(out, crc);
    // A declared size of 4 GiB or more loses its high bits here; only the ZIP64 extra field holds
    // it in full.
    put32(out, packed);
    put32(out, size);
    put16(out, m.name.size());
    put16(out, 0);
    out += m.name + body;

    std::string extra;
    if (options.zip64_fields) {
      // Header id 1 marks the ZIP64 field, and 24 is the length of the three 8-byte values in the
      // order the format fixes. Only the directory entry gets this field.
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, packed);
      put64(extra, offset);
    }
    put32(cd, 0x02014b50);
    put16(cd, 45);
    put16(cd, 45);
    put16(cd, 0);
    put16(cd, m.deflate ? 8 : 0);
    put16(cd, 0);
    put16(cd, 0x21);
    put32(cd, crc);
    put32(cd, options.zip64_fields ? 0xFFFFFFFFu : packed);
    put32(cd, options.zip64_fields ? 0xFFFFFFFFu : size);
    put16(cd, m.name.size());
    put16(cd, extra.size());
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, options.zip64_fields ? 0xFFFFFFFFu : offset);
    cd += m.name + extra;
  }
  const std::uint64_t cd_offset = out.size();
  out += cd;
  if (options.zip64_end) {
    const std::uint64_t z64 = out.size();
    put32(out, 0x06064b50);
    // The record's length without its first 12 bytes: 2 + 2 + 4 + 4 and four 8-byte values make
    // 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, members.size());
    put64(out, members.size());
    put64(out, cd.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    // The locator holds the position of the ZIP64 end record, noted before that record was
    // written.
    put64(out, z64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, options.zip64_end ? 0xFFFF : members.size());
  put16(out, options.zip64_end ? 0xFFFF : members.size());
  put32(out, options.zip64_end ? 0xFFFFFFFFu : cd.size());
  put32(out, options.zip64_end ? 0xFFFFFFFFu : cd_offset);
  // No archive comment, so the end record is exactly the last 22 bytes. Tests that patch or cut
  // archives count back from the end on that basis.
  put16(out, 0);
  return out;
}

}  // namespace tabulor::zip::testing
