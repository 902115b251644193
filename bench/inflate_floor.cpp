// The inflate floor of reading a folder of workbooks: every member of every .xlsx inflated
// on one thread, and nothing else (no CRC, no XML). Each file is read whole, its central
// directory listed, and each deflated member inflated from memory into a reused 1 MiB
// buffer, as a streaming reader would.
//   inflate_floor DIR [zlib|isal]     (default zlib)
// Prints one line: codec, members, compressed and inflated bytes, seconds, MB/s inflated.
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zip/reader.h"

namespace fs = std::filesystem;
using namespace tabulor::zip;

namespace {

// Builds the value byte by byte, low byte first, so neither the host's byte order nor the
// alignment of p matters: the bytes 13 00 (hex) give 19.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::vector<fs::path> books(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".xlsx") out.push_back(e.path());
  // Directory iteration has no specified order; sorting makes repeated runs visit the workbooks in
  // the same sequence.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the inflated length. Each round overwrites out, so only the count survives: with 1 MiB
// of room, a 2.5 MiB member takes at least three rounds.
std::uint64_t inflate_zlib(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t out_size) {
  z_stream z{};
  // Negative window bits select raw deflate, the form zip members have, with no zlib header or
  // checksum trailer; 15 allows the full 32 KiB window.
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(n);
  std::uint64_t total = 0;
  for (;;) {
    z.next_out = out;
    z.avail_out = static_cast<uInt>(out_size);
    const int rc = inflate(&z, Z_NO_FLUSH);
    total += out_size - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // A full output buffer still gives Z_OK and goes round again. Input that ends early gives
    // Z_BUF_ERROR once no progress is possible, so the loop ends here instead of spinning.
    if (rc != Z_OK) {
      std::fprintf(stderr, "inflate_floor: zlib failed (%d)\n", rc);
      std::exit(1);
    }
  }
  inflateEnd(&z);
  return total;
}

std::uint64_t inflate_isal(inflate_state& s, const unsigned char* in, std::size_t n, unsigned char* out,
                           std::size_t out_size) {
  // The caller's one state serves all members; this reset clears the finished block state the
  // previous member left, without which the loop below would not run.
  isal_inflate_init(&s);
  s.next_in = const_cast<unsigned char*>(in);
  s.avail_in = static_cast<std::uint32_t>(n);
  std::uint64_t total = 0;
  while (s.block_state != ISAL_BLOCK_FINISH) {
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(out_size);
    const int rc = isal_inflate(&s);
    const std::size_t got = out_size - s.avail_out;
    total += got;
    // Negative codes are errors. Truncated input may raise none, so a round that yields nothing
    // with no input left also counts as failure.
    if (rc < 0 || (got == 0 && s.avail_in == 0 && s.block_state != ISAL_BLOCK_FINISH)) {
      std::fprintf(stderr, "inflate_floor: isal failed (%d)\n", rc);
      std::exit(1);
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: inflate_floor DIR [zlib|isal]\n");
    return 2;
  }
  const std::string codec = argc >= 3 ? argv[2] : "zlib";
  // Rejecting other names here lets the loop below treat whatever is not "zlib" as isal.
  if (codec != "zlib" && codec != "isal") {
    std::fprintf(stderr, "inflate_floor: unknown codec %s\n", codec.c_str());
    return 2;
  }
  const auto files = books(argv[1]);
  constexpr std::size_t kOut = std::size_t{1} << 20;
  std::unique_ptr<unsigned char[]> out(new unsigned char[kOut]);
  std::unique_ptr<inflate_state> isal(new inflate_state);
  std::uint64_t members = 0, in_bytes = 0, out_bytes = 0;
  // Kept outside the loop so its capacity carries over between workbooks.
  std::vector<char> data;
  using clock = std::chrono::steady_clock;
  // Listing the folder is untimed; reading each file and its central directory is timed.
  const auto t0 = clock::now();
  for (const auto& f : files) {
    std::ifstream file(f, std::ios::binary);
    data.resize(static_cast<std::size_t>(fs::file_size(f)));
    file.read(data.data(), static_cast<std::streamsize>(data.size()));
    // Taken after the resize, which may move the storage.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    ZipArchive zip(memory_source(data.data(), data.size()), f.filename().string());
    for (const ZipEntry& e : zip.entries()) {
      // Method 8 is deflate; stored members are skipped and not counted.
      if (e.method != 8) continue;
      const unsigned char* lh = bytes + e.local_header_offset;
      // The lengths come from the local header, whose extra field may differ from the central
      // directory's. A 19-byte name and no extra field put the data 49 bytes in.
      const unsigned char* in = lh + 30 + le16(lh + 26) + le16(lh + 28);
      const std::size_t n = static_cast<std::size_t>(e.compressed_size);
      out_bytes += codec == "zlib" ? inflate_zlib(in, n, out.get(), kOut) : inflate_isal(*isal, in, n, out.get(), kOut);
      in_bytes += n;
      ++members;
    }
  }
  const double s = std::chrono::duration<double>(clock::now() - t0).count();
  std::printf("floor codec=%s members=%llu compressed=%llu inflated=%llu time=%.3fs MB/s=%.0f\n", codec.c_str(),
              static_cast<unsigned long long>(members), static_cast<unsigned long long>(in_bytes),
              static_cast<unsigned long long>(out_bytes), s, out_bytes / s / 1e6);
  return 0;
}
