// The codec floor of a merge: what zlib alone takes, in CPU seconds on one thread, to
// inflate the parts a merge must read and to deflate at level 1 the parts it writes.
//   codec_floor inflate DIR     inflates (and checks the CRC of) the worksheet and
//                               shared-string parts of every .xlsx in DIR
//   codec_floor deflate BOOK    deflates every part of BOOK at level 1 (its parts are
//                               inflated first, untimed)
// Prints one line: mode, bytes of XML, CPU seconds.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Member {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0, size = 0, local = 0;
};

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
    out.push_back(m);
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

const unsigned char* data_of(const std::vector<unsigned char>& zip, const Member& m) {
  const std::size_t at = m.local;
  return &zip[at + 30 + le(&zip[at + 26], 2) + le(&zip[at + 28], 2)];
}

// Inflates a member (raw deflate) into out, checking its CRC; false when it fails.
bool inflate_member(const std::vector<unsigned char>& zip, const Member& m, std::string& out) {
  out.resize(m.size);
  if (m.method == 0) {
    std::memcpy(out.data(), data_of(zip, m), m.size);
  } else {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<unsigned char*>(data_of(zip, m));
    z.avail_in = static_cast<uInt>(m.packed);
    z.next_out = reinterpret_cast<unsigned char*>(out.data());
    z.avail_out = static_cast<uInt>(m.size);
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
  }
  return crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())) == m.crc;
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: codec_floor inflate DIR | deflate BOOK\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::uint64_t bytes = 0;
  double seconds = 0;
  std::string xml;
  if (mode == "inflate") {
    std::vector<fs::path> books;
    for (const auto& e : fs::directory_iterator(argv[2]))
      if (e.path().extension() == ".xlsx") books.push_back(e.path());
    std::sort(books.begin(), books.end());
    for (const fs::path& book : books) {
      const std::vector<unsigned char> zip = read_all(book);
      for (const Member& m : members_of(zip)) {
        if (m.name != "xl/sharedStrings.xml" && m.name.rfind("xl/worksheets/", 0) != 0) continue;
        const double t0 = cpu_seconds();
        if (!inflate_member(zip, m, xml)) {
          std::fprintf(stderr, "codec_floor: cannot inflate %s in %s\n", m.name.c_str(), book.string().c_str());
          return 1;
        }
        seconds += cpu_seconds() - t0;
        bytes += xml.size();
      }
    }
  } else if (mode == "deflate") {
    const std::vector<unsigned char> zip = read_all(argv[2]);
    std::vector<unsigned char> out;
    for (const Member& m : members_of(zip)) {
      if (!inflate_member(zip, m, xml)) {
        std::fprintf(stderr, "codec_floor: cannot inflate %s\n", m.name.c_str());
        return 1;
      }
      const double t0 = cpu_seconds();
      z_stream z{};
      deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      out.resize(deflateBound(&z, static_cast<uLong>(xml.size())));
      z.next_in = reinterpret_cast<unsigned char*>(xml.data());
      z.avail_in = static_cast<uInt>(xml.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      deflateEnd(&z);
      crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size()));
      seconds += cpu_seconds() - t0;
      bytes += xml.size();
    }
  } else {
    std::fprintf(stderr, "usage: codec_floor inflate DIR | deflate BOOK\n");
    return 2;
  }
  std::printf("%s bytes=%llu cpu=%.3fs\n", mode.c_str(), static_cast<unsigned long long>(bytes), seconds);
  return 0;
}
