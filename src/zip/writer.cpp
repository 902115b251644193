#include "zip/writer.h"

#include <algorithm>
#include <ctime>

#include "platform/calendar.h"
#include "zip/crc32.h"
#include "zip/deflate_pool.h"

namespace tabulor::zip {

namespace {

void put16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool needs_zip64(std::uint64_t usize, std::uint64_t csize) { return usize >= 0xFFFFFFFFu || csize >= 0xFFFFFFFFu; }

}  // namespace

ZipWriter::ZipWriter(ZipOutput& out) : out_(out) {
  const std::tm tm = platform::local_time(std::time(nullptr));
  if (tm.tm_year >= 80) {
    time_ = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date_ = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  }
}

// A local header as Excel writes one: no extra field, except the ZIP64 record (sizes that
// do not fit 32 bits) for a member whose sizes are known when the header is written. A
// member streamed behind a header written before its sizes were known gets the same
// header length when it is rewritten; one that turned out to need ZIP64 is marked as
// followed by a data descriptor instead (see end_member).
std::string ZipWriter::local_header(const Member& m, bool zip64) const {
  const bool described = (m.flags & kDataDescriptor) != 0;
  std::string h;
  put32(h, 0x04034b50);
  put16(h, zip64 || described ? 45 : 20);
  put16(h, m.flags);
  put16(h, m.method);
  put16(h, time_);
  put16(h, date_);
  put32(h, described ? 0 : m.crc);
  put32(h, described ? 0 : zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m.csize));
  put32(h, described ? 0 : zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m.usize));
  put16(h, static_cast<std::uint16_t>(m.name.size()));
  put16(h, zip64 ? 20 : 0);
  h += m.name;
  if (zip64) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, m.usize);
    put64(h, m.csize);
  }
  return h;
}

void ZipWriter::write(const char* data, std::size_t n) {
  out_.write(data, n);
  position_ += n;
}

void ZipWriter::add_deflated(const std::string& name, std::string_view data, int level) {
  Member m;
  m.name = name;
  m.offset = position_;
  m.usize = data.size();
  m.crc = crc32_update(0, data.data(), data.size());
  const std::string packed = deflate_raw(data, level);
  m.csize = packed.size();
  const std::string h = local_header(m, needs_zip64(m.usize, m.csize));
  write(h.data(), h.size());
  write(packed.data(), packed.size());
  members_.push_back(std::move(m));
}

void ZipWriter::begin_member(const std::string& name) {
  Member m;
  m.name = name;
  m.offset = position_;
  const std::string h = local_header(m, false);
  write(h.data(), h.size());
  members_.push_back(std::move(m));
}

void ZipWriter::end_member(std::uint64_t inflated_size, std::uint64_t compressed_size, std::uint32_t crc) {
  Member& m = members_.back();
  m.usize = inflated_size;
  m.csize = compressed_size;
  m.crc = crc;
  if (!needs_zip64(m.usize, m.csize)) {
    out_.write_at(m.offset, local_header(m, false));
    return;
  }
  // The header has no room for the ZIP64 record: the sizes follow the data in a ZIP64
  // data descriptor, and the central directory holds them in its ZIP64 record.
  m.flags |= kDataDescriptor;
  out_.write_at(m.offset, local_header(m, false));
  std::string descriptor;
  put32(descriptor, 0x08074b50);
  put32(descriptor, m.crc);
  put64(descriptor, m.csize);
  put64(descriptor, m.usize);
  write(descriptor.data(), descriptor.size());
}

void ZipWriter::finish() {
  std::string cd;
  for (const Member& m : members_) {
    const bool big = needs_zip64(m.usize, m.csize) || m.offset >= 0xFFFFFFFFu;
    std::string extra;
    if (big) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, m.usize);
      put64(extra, m.csize);
      put64(extra, m.offset);
    }
    put32(cd, 0x02014b50);
    put16(cd, big ? 45 : 20);
    put16(cd, big ? 45 : 20);
    put16(cd, m.flags);
    put16(cd, m.method);
    put16(cd, time_);
    put16(cd, date_);
    put32(cd, m.crc);
    put32(cd, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m.csize));
    put32(cd, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m.usize));
    put16(cd, static_cast<std::uint16_t>(m.name.size()));
    put16(cd, static_cast<std::uint16_t>(extra.size()));
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m.offset));
    cd += m.name;
    cd += extra;
  }
  const std::uint64_t cd_offset = position_;
  write(cd.data(), cd.size());
  std::string end;
  const bool zip64 = cd_offset >= 0xFFFFFFFFu || members_.size() >= 0xFFFF;
  if (zip64) {
    const std::uint64_t z64 = position_;
    put32(end, 0x06064b50);
    put64(end, 44);
    put16(end, 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, members_.size());
    put64(end, members_.size());
    put64(end, cd.size());
    put64(end, cd_offset);
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, z64);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint16_t>(std::min<std::size_t>(members_.size(), 0xFFFF)));
  put16(end, static_cast<std::uint16_t>(std::min<std::size_t>(members_.size(), 0xFFFF)));
  put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd.size(), 0xFFFFFFFFu)));
  put32(end, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_offset));
  put16(end, 0);
  write(end.data(), end.size());
}

}  // namespace tabulor::zip
