// The zip writer and the chunk deflater: what they write reads back, through our reader
// and through Python's zipfile, and the deflated stream is the same for any thread count.
#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_folder.h"
#include "zip/crc32.h"
#include "zip/deflate_pool.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace tabulor::zip {
namespace {

class MemoryOutput final : public ZipOutput {
 public:
  void write(const char* data, std::size_t n) override { bytes.append(data, n); }
  void write_at(std::uint64_t pos, std::string_view b) override {
    ASSERT_LE(pos + b.size(), bytes.size());
    bytes.replace(static_cast<std::size_t>(pos), b.size(), b);
  }
  std::string bytes;
};

// Text that compresses like a sheet, several chunks long, the same on every run.
std::string sheet_like(std::size_t size) {
  std::mt19937 random(7);
  std::string out;
  while (out.size() < size)
    out += "<row r=\"" + std::to_string(random() % 100000) + "\"><c r=\"A1\" t=\"s\"><v>" +
           std::to_string(random() % 977) + "</v></c></row>";
  out.resize(size);
  return out;
}

std::uint32_t crc_of(std::string_view s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string inflate_raw(const std::string& packed) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::string out(std::size_t{64} << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "inflate failed";
}

// The input fed in uneven pieces; returns the deflated stream.
std::string deflate_in_pieces(const std::string& input, unsigned threads, std::uint32_t* crc = nullptr, int level = 6) {
  std::string out;
  ChunkDeflater d(threads, level, [&](const char* p, std::size_t n) { out.append(p, n); });
  std::size_t at = 0, step = 1000;
  while (at < input.size()) {
    std::string piece = input.substr(at, step);
    at += piece.size();
    step = step * 3 % (3 * ChunkDeflater::kChunk) + 1;
    d.submit(piece);
  }
  d.finish();
  EXPECT_EQ(d.in_bytes(), input.size());
  EXPECT_EQ(d.out_bytes(), out.size());
  if (crc) *crc = d.crc();
  return out;
}

TEST(ChunkDeflater, TheStreamIsTheSameForAnyThreadCount) {
  const std::string input = sheet_like(5 * ChunkDeflater::kChunk + 12345);
  std::uint32_t crc = 0;
  const std::string one = deflate_in_pieces(input, 1, &crc);
  EXPECT_EQ(inflate_raw(one), input);
  EXPECT_EQ(crc, crc_of(input));
  EXPECT_LT(one.size(), input.size() / 3);
  for (unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    std::uint32_t threaded_crc = 0;
    EXPECT_EQ(deflate_in_pieces(input, threads, &threaded_crc), one);
    EXPECT_EQ(threaded_crc, crc);
  }
  EXPECT_EQ(inflate_raw(deflate_in_pieces("", 4)), "");
}

// The input fed in the pieces given, at level 1, where chunks of 4 KiB or more go to ISA-L
// and smaller ones to zlib, each primed with the 32 KiB before it.
std::string deflate_pieces(const std::string& input, const std::vector<std::size_t>& sizes, unsigned threads,
                           std::uint32_t* crc = nullptr) {
  std::string out;
  ChunkDeflater d(threads, 1, [&](const char* p, std::size_t n) { out.append(p, n); });
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    std::string piece = input.substr(at, size);
    at += piece.size();
    d.submit(piece);
  }
  d.finish();
  EXPECT_EQ(at, input.size());
  EXPECT_EQ(d.in_bytes(), input.size());
  if (crc) *crc = d.crc();
  return out;
}

// Bytes no deflater can shrink, so ISA-L falls back to stored blocks.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

TEST(ChunkDeflater, LevelOneStreamsReadBackAndAreTheSameForAnyThreadCount) {
  const std::size_t M = ChunkDeflater::kChunk;
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {"whole chunks", sheet_like(4 * M + 777), {M, M, M, M, 777}},
      {"around the 4 KiB threshold", sheet_like(40000), {4095, 4096, 4097, 1, 100, 27611}},
      {"small pieces only (zlib)", sheet_like(9000), {3000, 3000, 3000}},
      {"pieces shorter than the 32 KiB dictionary", sheet_like(60000), {5000, 5000, 5000, 45000}},
      {"incompressible", noise(3 * M, 3), {M, M, M}},
      {"text after noise", noise(M, 4) + sheet_like(2 * M), {M, M, M}},
  };
  // One thread deflates every chunk on the same worker, one after another; more threads
  // spread them over workers that have seen other chunks, or none: any state a worker
  // carried from one chunk to the next would show as a difference.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t crc = 0;
    const std::string one = deflate_pieces(c.input, c.pieces, 1, &crc);
    EXPECT_EQ(inflate_raw(one), c.input) << "zlib reads what was written";
    EXPECT_EQ(crc, crc_of(c.input));
    for (unsigned threads : {2u, 5u, 8u}) {
      SCOPED_TRACE(threads);
      std::uint32_t threaded_crc = 0;
      EXPECT_EQ(deflate_pieces(c.input, c.pieces, threads, &threaded_crc), one);
      EXPECT_EQ(threaded_crc, crc);
    }
  }
}

// Chunks handed over as spans of shared texts give the stream the same chunks handed
// over as strings give, whatever the spans' lengths and whichever way the two kinds
// follow each other; the texts may be dropped by the caller as soon as they are handed.
TEST(ChunkDeflater, SpansGiveTheStreamOfTheSameChunksAsStrings) {
  const std::size_t M = ChunkDeflater::kChunk;
  const std::string input = sheet_like(4 * M + 93000);
  // Chunk sizes (one under the dictionary's 32 KiB, one under ISA-L's 4 KiB) and, for
  // each, whether it goes as spans.
  const std::vector<std::pair<std::size_t, bool>> chunks = {{M, true}, {20000, true}, {3000, false}, {M, false},
                                                            {M, true}, {1, true},     {M - 1, true}, {70000, false}};
  std::size_t total = 0;
  for (const auto& c : chunks) total += c.first;
  ASSERT_EQ(total, input.size());
  for (int level : {1, 6}) {
    std::vector<std::size_t> sizes;
    for (const auto& c : chunks) sizes.push_back(c.first);
    std::string expected;
    {
      ChunkDeflater d(1, level, [&](const char* p, std::size_t n) { expected.append(p, n); });
      std::size_t at = 0;
      for (std::size_t size : sizes) {
        std::string piece = input.substr(at, size);
        at += size;
        d.submit(piece);
      }
      d.finish();
    }
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", threads " << threads);
      std::string out;
      ChunkDeflater d(threads, level, [&](const char* p, std::size_t n) { out.append(p, n); });
      std::size_t at = 0, step = 777;
      for (const auto& [size, as_spans] : chunks) {
        if (!as_spans) {
          std::string piece = input.substr(at, size);
          d.submit(piece);
        } else {
          // Texts of uneven lengths, each shared by the spans cut from it, a span
          // sometimes beginning inside a text.
          std::vector<ChunkDeflater::Span> spans;
          for (std::size_t left = size; left > 0;) {
            const std::size_t n = std::min(left, step);
            auto text = std::make_shared<const std::string>("##" + input.substr(at + size - left, n));
            const std::size_t half = n / 2;
            spans.push_back({text, 2, half});
            if (n > half) spans.push_back({text, 2 + half, n - half});
            left -= n;
            step = step * 5 % 300007 + 1;
          }
          d.submit(spans);
          EXPECT_TRUE(spans.empty());
        }
        at += size;
      }
      d.finish();
      EXPECT_EQ(d.in_bytes(), input.size());
      EXPECT_EQ(d.crc(), crc_of(input));
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(DeflateRaw, EveryLevelAndSizeReadsBack) {
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"tiny", "<Types/>"},
      {"just under 4 KiB", sheet_like(4095)},
      {"4 KiB", sheet_like(4096)},
      {"a sheet's worth", sheet_like(300000)},
      {"incompressible", noise(200000, 5)},
  };
  for (const Case& c : cases)
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
      EXPECT_EQ(inflate_raw(deflate_raw(c.input, level)), c.input);
    }
}

TEST(Crc32, AgreesWithZlibForEveryLengthAndAlignment) {
  const std::string data = noise((std::size_t{1} << 20) + 300, 11);
  for (std::size_t offset : {0u, 1u, 3u, 7u, 13u})
    for (std::size_t n : {0u,   1u,   2u,   15u,  16u,  17u,   31u,   63u,   64u,    65u,
                          127u, 128u, 129u, 255u, 256u, 1000u, 4095u, 4096u, 65537u, 1u << 20}) {
      SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(n));
      const std::string_view part(data.data() + offset, n);
      EXPECT_EQ(crc32_update(0, part.data(), part.size()), crc_of(part));
      // Chained over two pieces, and joined from the CRCs of both.
      const std::size_t cut = n / 3;
      const std::uint32_t a = crc32_update(0, part.data(), cut);
      EXPECT_EQ(crc32_update(a, part.data() + cut, n - cut), crc_of(part));
      EXPECT_EQ(crc32_join(a, crc32_update(0, part.data() + cut, n - cut), n - cut), crc_of(part));
    }
}

TEST(Crc32, JoinsPastLengthsBeyondThirtyTwoBits) {
  // 5 GiB of zero bytes after "abc": the CRC of the zeros chained from crc32("abc") in
  // pieces is what joining the two CRCs gives; zlib's length is 32 bits on Windows.
  const std::string zeros(std::size_t{1} << 24, '\0');
  const std::uint64_t length = std::uint64_t{5} << 30;
  std::uint32_t chained = crc32_update(0, "abc", 3), zero_crc = 0;
  for (std::uint64_t at = 0; at < length; at += zeros.size()) {
    chained = crc32_update(chained, zeros.data(), zeros.size());
    zero_crc = crc32_update(zero_crc, zeros.data(), zeros.size());
  }
  EXPECT_EQ(crc32_join(crc32_update(0, "abc", 3), zero_crc, length), chained);
}

// An archive as the workbook writer builds one: small members deflated whole, a member
// streamed through the chunk deflater behind a stored block that is patched afterwards.
std::string build_archive(const std::string& big, unsigned threads) {
  MemoryOutput out;
  ZipWriter w(out);
  w.add_deflated("[Content_Types].xml", "<Types/>", 6);
  w.begin_member("xl/worksheets/sheet1.xml");
  const std::string head = "<head>----</head>";
  const std::uint64_t head_at = w.position();
  std::string block(1, '\0');
  block.push_back(static_cast<char>(head.size()));
  block.push_back(0);
  block.push_back(static_cast<char>(~head.size()));
  block.push_back(static_cast<char>(0xFF));
  block += head;
  w.write(block.data(), block.size());
  ChunkDeflater d(threads, 6, [&](const char* p, std::size_t n) { w.write(p, n); });
  std::string chunk = big;
  d.submit(chunk);
  d.finish();
  const std::string final_head = "<head>done</head>";
  w.write_at(head_at + 5, final_head);
  w.end_member(
      head.size() + d.in_bytes(), block.size() + d.out_bytes(),
      static_cast<std::uint32_t>(crc32_combine(crc_of(final_head), d.crc(), static_cast<z_off_t>(d.in_bytes()))));
  w.add_deflated("docProps/名前.xml", "", 6);
  w.finish();
  return out.bytes;
}

TEST(ZipWriter, WhatItWritesReadsBack) {
  const std::string big = sheet_like(3 * ChunkDeflater::kChunk);
  const std::string bytes = build_archive(big, 4);
  ZipArchive z(memory_source(bytes.data(), bytes.size()), "w.zip");
  ASSERT_EQ(z.entries().size(), 3u);
  EXPECT_EQ(z.read_all(*z.find("[Content_Types].xml")), "<Types/>");
  EXPECT_EQ(z.read_all(*z.find("xl/worksheets/sheet1.xml")), "<head>done</head>" + big);
  EXPECT_EQ(z.read_all(*z.find("docProps/名前.xml")), "");
  auto le32 = [&](std::uint64_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(at) + i]);
    return v;
  };
  for (const ZipEntry& e : z.entries()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.flags & 0x0800, 0x0800) << "names are marked UTF-8";
    // Streaming readers go by the local header: it must say what the directory says.
    EXPECT_EQ(le32(e.local_header_offset + 14), e.crc);
    EXPECT_EQ(le32(e.local_header_offset + 18), e.compressed_size);
    EXPECT_EQ(le32(e.local_header_offset + 22), e.uncompressed_size);
  }

  // Python's zipfile checks every CRC (testzip) and reads the names as UTF-8.
  tabulor::testing::TempFolder folder;
  tabulor::testing::write_file(folder / "w.zip", bytes);
  const auto result = tabulor::testing::run_command(
      "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "assert z.testzip() is None; print(' '.join(i.filename for i in z.infolist()))\" " +
      tabulor::testing::shell_quote(folder / "w.zip"));
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "[Content_Types].xml xl/worksheets/sheet1.xml docProps/名前.xml\n");
}

// The headers of an archive, read field by field: for each member of the central directory,
// the ids of the extra fields of its directory entry and of its local header.
struct HeaderFields {
  std::string name;
  std::uint16_t local_flags = 0, central_flags = 0;
  std::uint64_t offset = 0;  // of the local header
  std::uint32_t local_crc = 0, local_csize = 0, local_usize = 0;
  std::vector<std::uint16_t> local_extra_ids, central_extra_ids;
  std::string central_zip64;  // the ZIP64 record's data in the directory
};

// Bytes are looked up through at(pos, n), so that a sparse archive can be read.
template <class At>
std::vector<HeaderFields> read_headers(At&& at, std::uint64_t size) {
  auto le = [&](std::uint64_t pos, int n) {
    const std::string b = at(pos, n);
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return v;
  };
  auto extras = [&](std::uint64_t pos, std::uint64_t len, std::string* zip64) {
    std::vector<std::uint16_t> ids;
    for (std::uint64_t p = pos; p + 4 <= pos + len;) {
      const auto id = static_cast<std::uint16_t>(le(p, 2));
      const std::uint64_t n = le(p + 2, 2);
      ids.push_back(id);
      if (id == 1 && zip64) *zip64 = at(p + 4, static_cast<int>(n));
      p += 4 + n;
    }
    return ids;
  };
  const std::uint64_t eocd = size - 22;
  EXPECT_EQ(le(eocd, 4), 0x06054b50u);
  std::uint64_t cd = le(eocd + 16, 4), count = le(eocd + 10, 2);
  if (cd == 0xFFFFFFFFu) {
    const std::uint64_t z64 = le(eocd - 20 + 8, 8);
    EXPECT_EQ(le(z64, 4), 0x06064b50u);
    count = le(z64 + 32, 8);
    cd = le(z64 + 48, 8);
  }
  std::vector<HeaderFields> out;
  for (std::uint64_t i = 0, p = cd; i < count; ++i) {
    EXPECT_EQ(le(p, 4), 0x02014b50u);
    HeaderFields h;
    h.central_flags = static_cast<std::uint16_t>(le(p + 8, 2));
    const std::uint64_t name_len = le(p + 28, 2), extra_len = le(p + 30, 2), comment_len = le(p + 32, 2);
    h.name = at(p + 46, static_cast<int>(name_len));
    h.central_extra_ids = extras(p + 46 + name_len, extra_len, &h.central_zip64);
    h.offset = le(p + 42, 4);
    if (h.offset == 0xFFFFFFFFu) h.offset = le(p + 46 + name_len + 4 + 16, 8);
    EXPECT_EQ(le(h.offset, 4), 0x04034b50u);
    h.local_flags = static_cast<std::uint16_t>(le(h.offset + 6, 2));
    h.local_crc = static_cast<std::uint32_t>(le(h.offset + 14, 4));
    h.local_csize = static_cast<std::uint32_t>(le(h.offset + 18, 4));
    h.local_usize = static_cast<std::uint32_t>(le(h.offset + 22, 4));
    h.local_extra_ids = extras(h.offset + 30 + le(h.offset + 26, 2), le(h.offset + 28, 2), nullptr);
    out.push_back(h);
    p += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

TEST(ZipWriter, HeadersCarryNoExtraFieldUnderFourGigabytes) {
  // Excel writes no extra field at all for such members; readers that do not know an id
  // may warn or refuse.
  const std::string bytes = build_archive(sheet_like(2 * ChunkDeflater::kChunk), 2);
  const auto headers =
      read_headers([&](std::uint64_t pos,
                       int n) { return bytes.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)); },
                   bytes.size());
  ASSERT_EQ(headers.size(), 3u);
  for (const HeaderFields& h : headers) {
    SCOPED_TRACE(h.name);
    EXPECT_TRUE(h.local_extra_ids.empty());
    EXPECT_TRUE(h.central_extra_ids.empty());
    EXPECT_EQ(h.local_flags, 0x0800);
    EXPECT_EQ(h.central_flags, 0x0800);
  }
}

// Keeps the small writes (headers, the directory) and only counts the big ones, so that a
// member of more than 4 GiB can be written without the gigabytes.
class SparseOutput final : public ZipOutput {
 public:
  static constexpr std::size_t kFiller = std::size_t{1} << 20;
  void write(const char* data, std::size_t n) override {
    if (n < kFiller) kept[size] = std::string(data, n);
    size += n;
  }
  void write_at(std::uint64_t pos, std::string_view b) override {
    auto it = kept.upper_bound(pos);
    ASSERT_NE(it, kept.begin());
    --it;
    ASSERT_LE(pos + b.size(), it->first + it->second.size()) << "rewrites stay inside one kept write";
    it->second.replace(static_cast<std::size_t>(pos - it->first), b.size(), b);
  }
  std::string at(std::uint64_t pos, int n) const {
    auto it = kept.upper_bound(pos);
    if (it == kept.begin()) return std::string(static_cast<std::size_t>(n), '\0');
    --it;
    if (pos + n > it->first + it->second.size()) return std::string(static_cast<std::size_t>(n), '\0');
    return it->second.substr(static_cast<std::size_t>(pos - it->first), static_cast<std::size_t>(n));
  }
  std::map<std::uint64_t, std::string> kept;
  std::uint64_t size = 0;
};

TEST(ZipWriter, OnlyZip64RecordsPastFourGigabytes) {
  SparseOutput out;
  ZipWriter w(out);
  w.add_deflated("before.xml", "<a/>", 6);
  // A streamed member of 4 GiB + 4 MiB compressed, 5 GiB inflated.
  w.begin_member("xl/worksheets/sheet1.xml");
  const std::uint64_t data_at = w.position();
  const std::string filler(SparseOutput::kFiller, 'x');
  const std::uint64_t csize = (std::uint64_t{4} << 30) + (std::uint64_t{4} << 20);
  while (w.position() - data_at < csize) w.write(filler.data(), filler.size());
  const std::uint64_t usize = std::uint64_t{5} << 30;
  w.end_member(usize, csize, 0x12345678u);
  const std::uint64_t after_at = w.position();
  w.add_deflated("after.xml", "<b/>", 6);  // small, at an offset past 4 GiB
  w.finish();

  const auto headers = read_headers([&](std::uint64_t pos, int n) { return out.at(pos, n); }, out.size);
  ASSERT_EQ(headers.size(), 3u);
  auto le64 = [](const std::string& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
  };
  for (const HeaderFields& h : headers) {
    SCOPED_TRACE(h.name);
    EXPECT_TRUE(h.local_extra_ids.empty()) << "local headers: no extra field, ZIP64 sizes in a descriptor";
    for (std::uint16_t id : h.central_extra_ids) EXPECT_EQ(id, 0x0001);
  }
  EXPECT_TRUE(headers[0].central_extra_ids.empty());

  // The big member: its sizes after the data in a ZIP64 data descriptor, and in the
  // directory's ZIP64 record.
  const HeaderFields& big = headers[1];
  EXPECT_EQ(big.local_flags, 0x0808);
  EXPECT_EQ(big.central_flags, 0x0808);
  EXPECT_EQ(big.local_crc, 0u);
  EXPECT_EQ(big.local_csize, 0u);
  const std::string descriptor = out.at(data_at + csize, 24);
  EXPECT_EQ(descriptor.substr(0, 8), std::string("PK\x07\x08\x78\x56\x34\x12", 8));
  EXPECT_EQ(le64(descriptor, 8), csize);
  EXPECT_EQ(le64(descriptor, 16), usize);
  EXPECT_EQ(after_at, data_at + csize + 24);
  ASSERT_EQ(big.central_zip64.size(), 24u);
  EXPECT_EQ(le64(big.central_zip64, 0), usize);
  EXPECT_EQ(le64(big.central_zip64, 8), csize);

  // The member after it: small, but its offset needs the directory's ZIP64 record.
  const HeaderFields& after = headers[2];
  EXPECT_EQ(after.offset, after_at);
  EXPECT_EQ(after.local_flags, 0x0800);
  EXPECT_EQ(after.central_extra_ids, std::vector<std::uint16_t>{0x0001});
  EXPECT_NE(after.local_csize, 0u);
}

TEST(ZipWriter, ManyMembersGetAZip64EndRecord) {
  MemoryOutput out;
  ZipWriter w(out);
  const std::size_t count = 0xFFFF + 2;
  for (std::size_t i = 0; i < count; ++i) w.add_deflated("m" + std::to_string(i), std::to_string(i), 1);
  w.finish();
  EXPECT_NE(out.bytes.rfind(std::string("PK\x06\x06", 4)), std::string::npos);
  ZipArchive z(memory_source(out.bytes.data(), out.bytes.size()), "many.zip");
  ASSERT_EQ(z.entries().size(), count);
  EXPECT_EQ(z.read_all(z.entries().back()), std::to_string(count - 1));

  tabulor::testing::TempFolder folder;
  tabulor::testing::write_file(folder / "many.zip", out.bytes);
  const auto result = tabulor::testing::run_command(
      "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "print(len(z.infolist()), z.read('m65536').decode())\" " +
      tabulor::testing::shell_quote(folder / "many.zip"));
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, std::to_string(count) + " 65536\n");
}

}  // namespace
}  // namespace tabulor::zip
