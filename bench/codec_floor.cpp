// The codec floor of a merge: the CPU seconds, on one thread, that the codecs alone take to
// inflate the parts a merge must read and to deflate at level 1 the parts it writes.
//   codec_floor inflate DIR CODEC   inflates (and checks the CRC of) the parts of every
//                                   .xlsx in DIR that a merge reads
//   codec_floor deflate BOOK CODEC  deflates every part of BOOK at level 1 (its parts are
//                                   inflated first, untimed)
// CODEC "zlib" is the old reckoning: zlib inflates the worksheet and shared-string parts
// and zlib deflates every part. CODEC "program" uses what the program uses: ISA-L inflates
// every part the reader opens (relationships, workbook, styles, shared strings,
// worksheets) and computes the CRCs; ISA-L deflates at level 1 every part of
// 4 KiB or more and zlib the smaller ones.
//
// The compressed parts are loaded first and timed as one batch (a per-part clock would add
// its rounding once for each of many small parts). The inflate line also names the
// longest part (the most inflated bytes) and its inflate time alone, the best of three:
// no number of threads can read one part faster, the start of a merge's critical path.
// Prints one line of name=value fields; inflate adds a line of the time each kind of part
// takes (worksheets, shared strings, styles, workbook, relationships).
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zip/crc32.h"

namespace fs = std::filesystem;

namespace {

enum class Codec { Zlib, Program };

// Below this the program deflates with zlib, where ISA-L's set-up costs more than it saves.
constexpr std::size_t kIsalMinInput = 4096;

struct Member {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0, size = 0, local = 0;
  const unsigned char* data = nullptr;  // the compressed bytes, inside their archive
};

// Starts at the highest byte and shifts the lower ones in below it, so the bytes 50 4B give
// 0x4B50. n may be at most 4, as the result holds 32 bits.
std::uint32_t le(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::vector<unsigned char> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The members of a zip held in memory, from its central directory (ZIP64 sizes too).
std::vector<Member> members_of(const std::vector<unsigned char>& zip) {
  std::vector<Member> out;
  if (zip.size() < 22) return out;
  std::size_t end = zip.size() - 22;
  const std::size_t lowest = zip.size() > 65557 ? zip.size() - 65557 : 0;
  while (end > lowest && le(&zip[end], 4) != 0x06054b50) --end;
  if (le(&zip[end], 4) != 0x06054b50) return out;
  std::size_t at = le(&zip[end + 16], 4);
  const std::size_t count = le(&zip[end + 10], 2);
  for (std::size_t i = 0; i < count && at + 46 <= zip.size() && le(&zip[at], 4) == 0x02014b50; ++i) {
    Member m;
    m.method = static_cast<std::uint16_t>(le(&zip[at + 10], 2));
    m.crc = le(&zip[at + 16], 4);
    m.packed = le(&zip[at + 20], 4);
    m.size = le(&zip[at + 24], 4);
    m.local = le(&zip[at + 42], 4);
    const std::size_t name_len = le(&zip[at + 28], 2), extra_len = le(&zip[at + 30], 2),
                      comment_len = le(&zip[at + 32], 2);
    m.name.assign(reinterpret_cast<const char*>(&zip[at + 46]), name_len);
    for (std::size_t e = at + 46 + name_len; e + 4 <= at + 46 + name_len + extra_len;) {
      const std::uint32_t id = le(&zip[e], 2), len = le(&zip[e + 2], 2);
      if (id == 1) {
        std::size_t f = e + 4;
        auto wide = [&](std::uint64_t& v) {
          if (v == 0xFFFFFFFFu) {
            v = le(&zip[f], 4) | (std::uint64_t{le(&zip[f + 4], 4)} << 32);
            f += 8;
          }
        };
        wide(m.size);
        wide(m.packed);
        wide(m.local);
      }
      e += 4 + len;
    }
    m.data = &zip[m.local + 30 + le(&zip[m.local + 26], 2) + le(&zip[m.local + 28], 2)];
    out.push_back(m);
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The parts a merge inflates. The old reckoning counted the worksheets and the shared
// strings; the reader also opens the relationships of the package and of the workbook,
// the workbook and the styles (the content types only when the package's relationships
// fail to name the workbook; never the document properties or the theme).
bool merge_reads(const std::string& name, Codec codec) {
  if (name == "xl/sharedStrings.xml" || starts_with(name, "xl/worksheets/")) return true;
  if (codec == Codec::Zlib) return false;
  return name == "xl/workbook.xml" || name == "xl/styles.xml" ||
         (name.size() > 5 && name.compare(name.size() - 5, 5, ".rels") == 0);
}

// The kind of a part named "book.xlsx:part", as the by-kind figures group them.
std::string part_kind(const std::string& name) {
  const std::string part = name.substr(name.find(':') + 1);
  if (starts_with(part, "xl/worksheets/")) return "worksheets";
  if (part.size() > 5 && part.compare(part.size() - 5, 5, ".rels") == 0) return "rels";
  const std::size_t slash = part.rfind('/');
  const std::string file = part.substr(slash == std::string::npos ? 0 : slash + 1);
  return file.substr(0, file.find('.'));
}

// Inflates a member into out (at least m.size bytes of room) and checks its CRC.
bool inflate_member(const Member& m, unsigned char* out, Codec codec, inflate_state& isal) {
  if (m.method == 0) {
    std::memcpy(out, m.data, m.size);
  } else if (codec == Codec::Zlib) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<unsigned char*>(m.data);
    z.avail_in = static_cast<uInt>(m.packed);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(m.size);
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
  } else {
    isal_inflate_init(&isal);
    isal.next_in = const_cast<unsigned char*>(m.data);
    isal.avail_in = static_cast<std::uint32_t>(m.packed);
    isal.next_out = out;
    isal.avail_out = static_cast<std::uint32_t>(m.size);
    if (isal_inflate(&isal) != ISAL_DECOMP_OK || isal.block_state != ISAL_BLOCK_FINISH || isal.avail_out != 0)
      return false;
  }
  const std::uint32_t crc = codec == Codec::Zlib ? static_cast<std::uint32_t>(crc32(0, out, static_cast<uInt>(m.size)))
                                                 : tabulor::zip::crc32_update(0, out, m.size);
  return crc == m.crc;
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A buffer of n bytes whose pages are already mapped, so that the timed loops do not pay
// the kernel for first touches.
std::unique_ptr<unsigned char[]> touched_buffer(std::size_t n) {
  std::unique_ptr<unsigned char[]> b(new unsigned char[n ? n : 1]);
  std::memset(b.get(), 0, n);
  return b;
}

int inflate_folder(const fs::path& dir, Codec codec) {
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".xlsx") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<unsigned char>> books;
  books.reserve(paths.size());
  std::vector<Member> parts;
  std::uint64_t largest = 0, bytes = 0;
  for (const fs::path& path : paths) {
    books.push_back(read_all(path));
    for (Member& m : members_of(books.back()))
      if (merge_reads(m.name, codec)) {
        largest = std::max(largest, m.size);
        bytes += m.size;
        m.name = path.filename().string() + ":" + m.name;
        parts.push_back(std::move(m));
      }
  }
  auto out = touched_buffer(largest);
  auto isal = std::make_unique<inflate_state>();
  const double t0 = cpu_seconds();
  for (const Member& m : parts)
    if (!inflate_member(m, out.get(), codec, *isal)) {
      std::fprintf(stderr, "codec_floor: cannot inflate %s\n", m.name.c_str());
      return 1;
    }
  const double seconds = cpu_seconds() - t0;

  const Member* longest = nullptr;
  for (const Member& m : parts)
    if (!longest || m.size > longest->size) longest = &m;
  double longest_seconds = 0;
  if (longest) {
    for (int round = 0; round < 3; ++round) {
      const double s0 = cpu_seconds();
      inflate_member(*longest, out.get(), codec, *isal);
      const double s = cpu_seconds() - s0;
      if (round == 0 || s < longest_seconds) longest_seconds = s;
    }
  }
  std::printf("inflate parts=%zu bytes=%llu cpu=%.4fs longest=%s longest_bytes=%llu longest_cpu=%.4fs\n", parts.size(),
              static_cast<unsigned long long>(bytes), seconds, longest ? longest->name.c_str() : "-",
              static_cast<unsigned long long>(longest ? longest->size : 0), longest_seconds);

  // The same inflates again, one batch for each kind of part: where a folder of small
  // workbooks spends its floor.
  std::printf("inflate by kind:");
  for (const char* kind : {"worksheets", "sharedStrings", "styles", "workbook", "rels"}) {
    std::size_t count = 0;
    const double k0 = cpu_seconds();
    for (const Member& m : parts)
      if (part_kind(m.name) == kind) {
        inflate_member(m, out.get(), codec, *isal);
        ++count;
      }
    if (count) std::printf(" %s=%.4fs/%zu", kind, cpu_seconds() - k0, count);
  }
  std::printf("\n");
  return 0;
}

// Level-1 deflate of a whole part with zlib (a fresh stream) or ISA-L (its level buffer
// and state made once, reset for each part); returns the deflated size, 0 on a failure.
class Deflater {
 public:
  Deflater() : level_buf_(touched_buffer(ISAL_DEF_LVL1_DEFAULT)) {}

  std::size_t zlib(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, Z_FINISH);
    const std::size_t written = room - z.avail_out;
    deflateEnd(&z);
    return rc == Z_STREAM_END ? written : 0;
  }

  std::size_t isal(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room) {
    isal_deflate_init(&s_);
    s_.level = 1;
    s_.level_buf = level_buf_.get();
    s_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    s_.end_of_stream = 1;
    s_.flush = NO_FLUSH;
    s_.next_in = const_cast<unsigned char*>(in);
    s_.avail_in = static_cast<std::uint32_t>(n);
    s_.next_out = out;
    s_.avail_out = static_cast<std::uint32_t>(room);
    if (isal_deflate(&s_) != COMP_OK || s_.internal_state.state != ZSTATE_END) return 0;
    return room - s_.avail_out;
  }

 private:
  std::unique_ptr<unsigned char[]> level_buf_;
  isal_zstream s_{};
};

int deflate_book(const fs::path& path, Codec codec) {
  const std::vector<unsigned char> zip = read_all(path);
  std::vector<std::vector<unsigned char>> parts;
  auto isal = std::make_unique<inflate_state>();
  std::size_t largest = 0;
  for (const Member& m : members_of(zip)) {
    parts.emplace_back(m.size);
    if (!inflate_member(m, parts.back().data(), Codec::Program, *isal)) {
      std::fprintf(stderr, "codec_floor: cannot inflate %s\n", m.name.c_str());
      return 1;
    }
    largest = std::max<std::size_t>(largest, m.size);
  }
  const std::size_t room = largest + largest / 8 + 4096;
  auto out = touched_buffer(room);
  Deflater deflater;
  std::uint64_t bytes = 0, deflated = 0;
  const double t0 = cpu_seconds();
  for (const std::vector<unsigned char>& part : parts) {
    std::size_t n = 0;
    if (codec == Codec::Zlib) {
      crc32(0, part.data(), static_cast<uInt>(part.size()));
      n = deflater.zlib(part.data(), part.size(), out.get(), room);
    } else {
      tabulor::zip::crc32_update(0, part.data(), part.size());
      n = part.size() >= kIsalMinInput ? deflater.isal(part.data(), part.size(), out.get(), room)
                                       : deflater.zlib(part.data(), part.size(), out.get(), room);
    }
    if (n == 0) {
      std::fprintf(stderr, "codec_floor: cannot deflate a part of %zu bytes\n", part.size());
      return 1;
    }
    bytes += part.size();
    deflated += n;
  }
  const double seconds = cpu_seconds() - t0;
  std::printf("deflate parts=%zu bytes=%llu deflated=%llu cpu=%.4fs\n", parts.size(),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(deflated), seconds);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: codec_floor inflate DIR zlib|program | deflate BOOK zlib|program\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string mode = argv[1], codec_name = argv[3];
  if (codec_name != "zlib" && codec_name != "program") return usage();
  const Codec codec = codec_name == "zlib" ? Codec::Zlib : Codec::Program;
  if (mode == "inflate") return inflate_folder(argv[2], codec);
  if (mode == "deflate") return deflate_book(argv[2], codec);
  return usage();
}
