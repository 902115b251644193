/*
 * Cuts a stream into typed records through a read-ahead buffer and decodes the numbers and texts
 * in them. RecordReader::next gives one record; when its content runs on, take_continues gathers
 * the data of the CONTINUE records after it into a list of pieces. A PieceCursor reads such a list
 * as one run of bytes, except among the characters of a BIFF8 text, where a new piece starts with
 * a flags byte. Texts come out as UTF-8, BIFF8 ones by way of UTF-16 units and older ones through
 * a code page.
 */
#include "xls/biff.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/text.h"
#include "xls/error.h"
#include "xls/little_endian.h"

namespace tabulor::xls::detail {
namespace {

// More than the longest record body, since a 16-bit length stops at 65535: one refill holds the
// data of any record.
constexpr std::size_t kBufferSize = 64 * 1024;

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_units(std::string& out, const std::vector<std::uint16_t>& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      append_code_point(out, 0xFFFD);  // a lone surrogate is no character
    } else {
      append_code_point(out, u);
    }
  }
}

}  // namespace

RecordReader::RecordReader(const Stream& stream, std::uint64_t start) : stream_(stream), pos_(start) {}

// Makes n bytes available from buffer_[at_] on; when the stream has fewer, returns false and
// leaves the buffer as it is. pos_ is the stream position of buffer_[0], so the next unread byte
// lies at pos_ + at_. A refill starts at that byte and sets at_ to 0, so indexes into the buffer
// taken before the call no longer hold.
bool RecordReader::fill(std::size_t n) {
  if (buffer_.size() - at_ >= n) return true;
  const std::uint64_t here = pos_ + at_;
  // Compared by subtraction so that no sum can wrap. This also keeps the read below inside size(),
  // as Stream::read requires.
  if (here >= stream_.size() || stream_.size() - here < n) return false;
  const std::size_t take =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kBufferSize), stream_.size() - here));
  buffer_.resize(take);
  stream_.read(here, buffer_.data(), take);
  pos_ = here;
  at_ = 0;
  return true;
}

// One to three stray bytes at the stream's end count as the end, here as in next().
std::uint16_t RecordReader::peek_type() {
  if (!fill(4)) return 0;
  return le16(&buffer_[at_]);
}

bool RecordReader::next(Record& out) {
  if (!fill(4)) return false;
  // Offset, type and length are copied out first, because the second fill may replace the buffer
  // they come from.
  out.offset = pos_ + at_;
  out.type = le16(&buffer_[at_]);
  const std::uint16_t length = le16(&buffer_[at_ + 2]);
  at_ += 4;
  if (!fill(length))
    throw Error(Error::Fault::BadRecord, stream_.file_name(), stream_.name(), "past the stream's end", out.offset,
                out.type);
  out.data.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(at_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
  at_ += length;
  return true;
}

// The type is peeked before the record is taken, so the record that ends the run is still there
// for next().
void RecordReader::take_continues(std::vector<std::vector<std::uint8_t>>& pieces) {
  Record r;
  while (peek_type() == record::kContinue && next(r)) pieces.push_back(std::move(r.data));
}

PieceCursor::PieceCursor(const std::vector<std::vector<std::uint8_t>>& pieces, const std::string& file,
                         std::uint64_t offset, std::size_t start)
    : pieces_(pieces), file_(file), offset_(offset), at_(start) {}

void PieceCursor::short_record() const {
  throw Error(Error::Fault::BadRecord, file_, {}, "a value runs past its record", offset_);
}

// A loop, since pieces can be empty. It runs before a read and not after one, so the cursor may
// rest at the end of a spent piece; unicode_text relies on that to notice a record boundary.
void PieceCursor::next_piece_if_done() {
  while (piece_ < pieces_.size() && at_ >= pieces_[piece_].size()) {
    ++piece_;
    at_ = 0;
  }
}

// Steps over spent and empty pieces on copies of the position, as a const method cannot move the
// cursor.
bool PieceCursor::at_end() const {
  std::size_t p = piece_, a = at_;
  while (p < pieces_.size() && a >= pieces_[p].size()) {
    ++p;
    a = 0;
  }
  return p >= pieces_.size();
}

std::uint8_t PieceCursor::u8() {
  next_piece_if_done();
  if (piece_ >= pieces_.size()) short_record();
  return pieces_[piece_][at_++];
}

std::uint16_t PieceCursor::u16() {
  // Separate statements fix the order of the two reads, which may fall in different pieces.
  const std::uint16_t lo = u8();
  return static_cast<std::uint16_t>(lo | (u8() << 8));
}

std::uint32_t PieceCursor::u32() {
  const std::uint32_t lo = u16();
  return lo | (std::uint32_t{u16()} << 16);
}

void PieceCursor::skip(std::uint64_t n) {
  while (n > 0) {
    next_piece_if_done();
    if (piece_ >= pieces_.size()) short_record();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, pieces_[piece_].size() - at_));
    at_ += take;
    n -= take;
  }
}

std::string PieceCursor::unicode_text(bool short_count) {
  const std::size_t count = short_count ? u8() : u16();
  const std::uint8_t flags = u8();
  bool wide = flags & 0x01;
  const std::uint16_t runs = (flags & 0x08) ? u16() : 0;
  const std::uint32_t phonetic = (flags & 0x04) ? u32() : 0;
  // Units are gathered first and decoded at the end, so a surrogate pair split between two records
  // is still joined.
  std::vector<std::uint16_t> units;
  units.reserve(count);
  while (units.size() < count) {
    if (piece_ < pieces_.size() && at_ >= pieces_[piece_].size()) {
      // The characters go on in the next record, which begins with their width anew.
      ++piece_;
      at_ = 0;
      if (piece_ >= pieces_.size() || pieces_[piece_].empty()) short_record();
      wide = pieces_[piece_][at_++] & 0x01;
      continue;
    }
    if (piece_ >= pieces_.size()) short_record();
    const std::vector<std::uint8_t>& p = pieces_[piece_];
    const std::size_t width = wide ? 2 : 1;
    // As many characters as both the text and this piece allow: with 10 missing and 7 bytes left,
    // 7 narrow ones or 3 wide ones. In the wide case the odd byte then gives 0 on the next round.
    const std::size_t here = std::min<std::size_t>(count - units.size(), (p.size() - at_) / width);
    if (here == 0) short_record();  // half a character at a record's end
    for (std::size_t i = 0; i < here; ++i) units.push_back(wide ? le16(&p[at_ + 2 * i]) : p[at_ + i]);
    at_ += here * width;
  }
  // Runs take 4 bytes each. The sum is made in 64 bits, as a large phonetic size plus the runs can
  // pass 32. These bytes cross into later pieces without a flags byte.
  skip(std::uint64_t{runs} * 4 + phonetic);
  std::string out;
  out.reserve(count);
  append_units(out, units);
  return out;
}

std::string PieceCursor::code_page_text(std::size_t count, unsigned code_page) {
  std::string bytes;
  bytes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(u8());
  return decode_code_page(bytes, code_page);
}

// Plain ASCII is returned unchanged without asking the platform, whatever the code page. Latin-1
// is the fallback when the platform gives no conversion.
std::string decode_code_page(std::string_view bytes, unsigned code_page) {
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(bytes);
  if (auto text = platform::code_page_to_utf8(code_page, bytes)) return *std::move(text);
  std::string out;
  append_latin1(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return out;
}

void append_latin1(std::string& out, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) append_code_point(out, p[i]);
}

void append_utf16(std::string& out, const std::uint8_t* p, std::size_t units) {
  std::vector<std::uint16_t> u(units);
  for (std::size_t i = 0; i < units; ++i) u[i] = le16(p + 2 * i);
  append_units(out, u);
}

// Bit 1 picks integer or double, bit 0 a division by 100. 0x0000C0E7 is 12345 with both bits set,
// so 123.45; 0x3FF00000 has neither and is 1.0. The cast to signed comes before the shift so that
// 0xFFFFFFFE gives -1.
double rk_number(std::uint32_t rk) {
  double value;
  if (rk & 0x02) {
    // A signed 30-bit integer in the upper bits.
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // The upper 30 bits of an IEEE double, the rest of it 0.
    const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 0x01) ? value / 100 : value;
}

const char* error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#N/A";
  }
}

}  // namespace tabulor::xls::detail
