// The zip writer and the chunk deflater: what they write reads back, through our reader
// and through Python's zipfile, and the deflated stream is the same for any thread count.
#include <gtest/gtest.h>

#include <zlib.h>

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
    out += "<row r=\"" + std::to_string(random() % 100000) + "\"><c r=\"A1\" t=\"s\"><v>" + std::to_string(random() % 977) +
           "</v></c></row>";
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
    for (std::size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 1000u, 4095u, 4096u,
                          65537u, 1u << 20}) {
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
  w.end_member(head.size() + d.in_bytes(), block.size() + d.out_bytes(),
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
      "print(len(z.infolist()), z.read('m65536').decode())\" " + tabulor::testing::shell_quote(folder / "many.zip"));
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, std::to_string(count) + " 65536\n");
}

}  // namespace
}  // namespace tabulor::zip
