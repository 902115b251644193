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

// A local header with room for a ZIP64 extra field, so that it keeps its length when it
// is rewritten at the end of a member whose sizes turned out to need one.
std::string ZipWriter::local_header(const Member& m, bool zip64) const {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, zip64 ? 45 : 20);
  put16(h, 0x0800);  // UTF-8 names
  put16(h, m.method);
  put16(h, time_);
  put16(h, date_);
  put32(h, m.crc);
  put32(h, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m.csize));
  put32(h, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m.usize));
  put16(h, static_cast<std::uint16_t>(m.name.size()));
  put16(h, 20);
  h += m.name;
  // Extra field: ZIP64 sizes when needed, otherwise an ignorable padding record of the
  // same length.
  put16(h, zip64 ? 0x0001 : 0x5A50);
  put16(h, 16);
  put64(h, zip64 ? m.usize : 0);
  put64(h, zip64 ? m.csize : 0);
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
  out_.write_at(m.offset, local_header(m, needs_zip64(m.usize, m.csize)));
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
    put16(cd, 0x0800);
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
