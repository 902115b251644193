// The zip reader on archives made for one fault each, on ZIP64 archives (crafted and
// written by Python's zipfile) and on what Python writes in general.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "support/run_command.h"
#include "support/temp_folder.h"
#include "zip/crafted_zip.h"
#include "zip/reader.h"

namespace tabulor::zip {
namespace {

using testing::craft_zip;
using testing::CraftedMember;
using testing::CraftOptions;
using Kind = ZipError::Kind;

// Keeps the bytes alive for as long as the archive reads them.
struct Opened {
  explicit Opened(std::string b) : bytes(std::move(b)), archive(memory_source(bytes.data(), bytes.size()), "t.zip") {}
  std::string bytes;
  ZipArchive archive;
};

// The member read to the end in small pieces through the stream.
std::string stream_all(const ZipArchive& archive, const ZipEntry& entry, std::size_t piece = 7) {
  ZipArchive::Stream s(archive, entry);
  std::string out, buffer(piece, '\0');
  for (std::size_t n; (n = s.read(buffer.data(), buffer.size())) != 0;) out.append(buffer, 0, n);
  return out;
}

// The kind of the ZipError f throws; the test fails when it throws none.
std::optional<Kind> error_kind(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const ZipError& e) {
    if (message) *message = e.what();
    return e.kind();
  }
  return std::nullopt;
}

const std::string kText = "Tabulor 合并结果 " + std::string(3000, 'x') + " end";

TEST(ZipReader, Zip64FieldsAndEndRecordAreFollowed) {
  // A stub before the first member moves every offset, so an offset read from the wrong
  // field (or the saturated 32-bit one) lands on no local header.
  struct Case {
    const char* what;
    CraftOptions options;
  } cases[] = {
      {"32-bit fields", {"", false, false}},
      {"ZIP64 extra fields", {std::string(1000, 's'), true, false}},
      {"ZIP64 end record", {std::string(1000, 's'), false, true}},
      {"both", {std::string(1000, 's'), true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened z(craft_zip({{"a.txt", kText}, {"dir/b.bin", std::string("\0\1\2", 3), false}, {"empty", ""}}, c.options));
    ASSERT_EQ(z.archive.entries().size(), 3u);
    const ZipEntry* a = z.archive.find("a.txt");
    const ZipEntry* b = z.archive.find("DIR/B.BIN");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->uncompressed_size, kText.size());
    EXPECT_EQ(stream_all(z.archive, *a), kText);
    EXPECT_EQ(z.archive.read_all(*b), std::string("\0\1\2", 3));
    EXPECT_EQ(z.archive.read_all(z.archive.entries()[2]), "");
  }
}

TEST(ZipReader, DeclaredSizesAreHeldToTheData) {
  struct Case {
    const char* what;
    CraftedMember member;
    std::optional<Kind> expected;  // none: reads back
  } cases[] = {
      {"inflates beyond the declared size", {"m", kText, true, 100, {}, {}}, Kind::Damaged},
      {"inflates to less than declared", {"m", kText, true, kText.size() + 1, {}, {}}, Kind::Damaged},
      {"stored with two sizes", {"m", kText, false, kText.size() - 1, {}, {}}, Kind::Damaged},
      {"packed size beyond the file", {"m", kText, true, {}, 1u << 20, {}}, Kind::Damaged},
      {"packed size cut short", {"m", kText, true, {}, 20, {}}, Kind::Damaged},
      {"true to the data", {"m", kText, true, {}, {}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened z(craft_zip({c.member}));
    const ZipEntry& e = z.archive.entries()[0];
    EXPECT_EQ(error_kind([&] { stream_all(z.archive, e, 4096); }), c.expected);
    EXPECT_EQ(error_kind([&] { z.archive.read_all(e); }), c.expected);
  }
}

// Text like a sheet's, bytes that only stored blocks hold, then text again: a stream of
// dynamic, stored and dynamic blocks.
std::string mixed_data(std::size_t text_size, std::size_t noise_size) {
  std::mt19937 random(5);
  std::string text;
  while (text.size() < text_size)
    text += "<row r=\"" + std::to_string(random() % 100000) + "\"><c><v>" + std::to_string(random() % 977) +
            "</v></c></row>";
  std::string noise(noise_size, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return text + noise + text.substr(0, text.size() / 2);
}

TEST(ZipReader, StreamsReadBackInPiecesOfAnySize) {
  const std::string data = mixed_data(120000, 70000);
  Opened z(craft_zip({{"m", data}}));
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(stream_all(z.archive, z.archive.entries()[0], piece), data);
  }
}

TEST(ZipReader, AStreamCutShortIsDamageAtEveryLength) {
  // The inflater holds some input bits back: a stream that stops anywhere before its
  // last block must fail as damaged, never hang and never pass for complete.
  const std::string data = mixed_data(20000, 10000);
  const std::size_t packed = testing::raw_deflate(data).size();
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < 40; ++n) cuts.push_back(n);
  for (std::size_t n = 40; n + 40 < packed; n += 397) cuts.push_back(n);
  for (std::size_t n = packed - 40; n < packed; ++n) cuts.push_back(n);
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    Opened z(craft_zip({{"m", data, true, {}, cut, {}}}));
    const ZipEntry& e = z.archive.entries()[0];
    for (std::size_t piece : {std::size_t{7}, std::size_t{1} << 16})
      EXPECT_EQ(error_kind([&] { stream_all(z.archive, e, piece); }), Kind::Damaged) << "piece " << piece;
  }
}

TEST(ZipReader, FilesAreReadWholeOrInPiecesWithTheSameResult) {
  // A small file is read in one call and inflated in place; one beyond the limit is read
  // piece by piece, with members that span many input pieces.
  tabulor::testing::TempFolder folder;
  const std::string text = mixed_data(300000, 1000);
  struct Case {
    const char* what;
    std::size_t noise;
  } cases[] = {{"read whole", 100000}, {"read in pieces", static_cast<std::size_t>(kWholeFileLimit) + 500000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string noise = mixed_data(0, c.noise);
    const auto path = folder / (std::string(c.what) + ".zip");
    tabulor::testing::write_file(path, craft_zip({{"noise", noise}, {"stored", text, false}, {"text", text}}));
    ZipArchive z(open_file_source(path, "f.zip"), "f.zip");
    EXPECT_EQ(z.read_all(*z.find("noise")), noise);
    EXPECT_EQ(stream_all(z, *z.find("noise"), 100000), noise);
    EXPECT_EQ(stream_all(z, *z.find("stored"), 4096), text);
    EXPECT_EQ(z.read_all(*z.find("text")), text);
  }
}

TEST(ZipReader, NeverInflatesBeyondTheDeclaredSize) {
  // One big buffer: the stream fails at the declared 100 bytes, having asked inflate for one
  // byte more to tell, and leaves the rest of the buffer as it was.
  Opened z(craft_zip({{"m", kText, true, 100, {}, {}}}));
  ZipArchive::Stream s(z.archive, z.archive.entries()[0]);
  std::string buffer(kText.size() + 100, '#');
  std::size_t handed_out = 0;
  const auto kind = error_kind([&] {
    for (std::size_t n; (n = s.read(buffer.data(), buffer.size())) != 0;) handed_out += n;
  });
  EXPECT_EQ(kind, Kind::Damaged);
  EXPECT_LE(handed_out, 100u);
  EXPECT_EQ(buffer.find_first_not_of('#', 101), std::string::npos);
}

TEST(ZipReader, CrcMismatchIsDamage) {
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    Opened z(craft_zip({{"xl/worksheets/sheet1.xml", kText, deflate, {}, {}, testing::crc_of(kText) ^ 1}}));
    const ZipEntry& e = z.archive.entries()[0];
    std::string message;
    EXPECT_EQ(error_kind([&] { stream_all(z.archive, e); }, &message), Kind::Damaged);
    EXPECT_NE(message.find("CrcMismatch"), std::string::npos) << message;
    try {
      z.archive.read_all(e);
      ADD_FAILURE() << "no error";
    } catch (const ZipError& error) {
      EXPECT_EQ(error.archive(), "t.zip");
      EXPECT_EQ(error.member(), "xl/worksheets/sheet1.xml");
    }
  }
}

TEST(ZipReader, SizeCapsRefuseBeforeInflating) {
  const std::uint64_t MiB = std::uint64_t{1} << 20;
  // The data is a few bytes; only what the directory declares differs. Refused ones are
  // TooLarge; the others pass the caps and then fail on the data (Damaged).
  struct Case {
    const char* what;
    std::uint64_t size, packed;
    Kind expected;
  } cases[] = {
      {"ratio above 4000:1", 2 * MiB, 2 * MiB / 4000 - 1, Kind::TooLarge},
      {"ratio of 4000:1", 2 * MiB, 2 * MiB / 4000 + 1, Kind::Damaged},
      {"any ratio at one mebibyte", MiB, 1, Kind::Damaged},
      {"ratio just above one mebibyte", MiB + 1, 1, Kind::TooLarge},
      {"beyond 8 GiB", (std::uint64_t{8} << 30) + 1, std::uint64_t{3} << 30, Kind::TooLarge},
      {"8 GiB", std::uint64_t{8} << 30, std::uint64_t{3} << 30, Kind::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened z(craft_zip({{"big", "tiny", true, c.size, c.packed, {}}}, {"", true, false}));
    const ZipEntry& e = z.archive.entries()[0];
    ASSERT_EQ(e.uncompressed_size, c.size);
    EXPECT_EQ(error_kind([&] {
                ZipArchive::Stream s(z.archive, e);
                char b[64];
                while (s.read(b, sizeof b)) {
                }
              }),
              c.expected);
  }
  // read_all's own cap.
  Opened z(craft_zip({{"m", kText}}));
  EXPECT_EQ(error_kind([&] { z.archive.read_all(z.archive.entries()[0], kText.size() - 1); }), Kind::TooLarge);
  EXPECT_EQ(z.archive.read_all(z.archive.entries()[0], kText.size()), kText);
}

TEST(ZipReader, DamagedDirectoriesAndNonArchives) {
  const std::string good = craft_zip({{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
  const std::size_t cd_at = good.find("PK\x01\x02");
  const std::string end = good.substr(good.size() - 22);
  std::string bad_count = good;
  bad_count[good.size() - 22 + 10] = 3;  // three entries in a directory of two
  bad_count[good.size() - 22 + 8] = 3;
  std::string bad_local = good;
  bad_local[0] = 'Q';
  struct Case {
    const char* what;
    std::string bytes;
    Kind expected;
  } cases[] = {
      {"directory cut, end record kept", good.substr(0, cd_at + 30) + end, Kind::Damaged},
      {"directory cut short of the end record", good.substr(0, good.size() - 10), Kind::NoDirectory},
      {"more entries than the directory holds", bad_count, Kind::Damaged},
      {"ZIP64 end record with 2^40 entries",
       [&] {
         std::string z = craft_zip({{"a.txt", "aaaa"}}, {"", false, true});
         const std::size_t at = z.rfind(std::string("PK\x06\x06", 4));
         z[at + 24 + 5] = 1;  // the entry count of this disk, then the total
         z[at + 32 + 5] = 1;
         return z;
       }(),
       Kind::Damaged},
      {"empty file", "", Kind::NotZip},
      {"text", std::string(5000, 'x'), Kind::NotZip},
      {"ZIP64 locator to nowhere",
       good.substr(0, good.size() - 22) +
           [] {
             std::string l;
             testing::put32(l, 0x07064b50);
             testing::put32(l, 0);
             testing::put64(l, 5);
             testing::put32(l, 1);
             return l;
           }() +
           end,
       Kind::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_kind([&] { Opened z(c.bytes); }), c.expected);
  }
  // A local header that is not one fails when the member is read, not before.
  Opened z(bad_local);
  EXPECT_EQ(error_kind([&] { z.archive.read_all(z.archive.entries()[0]); }), Kind::Damaged);
  EXPECT_EQ(z.archive.read_all(z.archive.entries()[1]), "bbbb");
}

TEST(ZipReader, EncryptedAndUnknownMethodsAreRefused) {
  std::string encrypted = craft_zip({{"a", "aaaa"}});
  encrypted[encrypted.find("PK\x01\x02") + 8] = 1;
  std::string bzip2 = craft_zip({{"a", "aaaa"}});
  bzip2[bzip2.find("PK\x01\x02") + 10] = 12;
  Opened e(encrypted), b(bzip2);
  EXPECT_EQ(error_kind([&] { e.archive.read_all(e.archive.entries()[0]); }), Kind::Encrypted);
  EXPECT_EQ(error_kind([&] { b.archive.read_all(b.archive.entries()[0]); }), Kind::Unsupported);
}

// A file that cannot be opened, and a folder in a file's place, are named with their own
// faults (a folder opens as a file on POSIX systems, and is told apart once opened).
TEST(ZipReader, OpenFileSourceNamesTheFile) {
  tabulor::testing::TempFolder folder;
  std::filesystem::create_directory(folder / "folder.zip");
  for (const auto& [name, fault] :
       {std::pair{"missing.zip", ZipError::Fault::OpenFailed}, std::pair{"folder.zip", ZipError::Fault::IsFolder}}) {
    SCOPED_TRACE(name);
    try {
      open_file_source(folder / name, name);
      ADD_FAILURE() << "opened";
    } catch (const ZipError& e) {
      EXPECT_EQ(e.fault(), fault);
      EXPECT_EQ(e.kind(), Kind::Io);
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos);
    }
  }
}

// Python's zipfile writes these: stored and deflated members, a comment, local ZIP64
// extras (force_zip64) and, with more than 65,535 members, a real ZIP64 end record.
TEST(ZipReader, ReadsWhatPythonWrites) {
  tabulor::testing::TempFolder folder;
  const auto archive = folder / "py.zip";
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.comment = b'made by python'\n"
      "    z.writestr(zipfile.ZipInfo('stored.txt'), 'plain ' * 100)\n"
      "    z.writestr('deflated.txt', 'packed ' * 10000, compress_type=zipfile.ZIP_DEFLATED)\n"
      "    with z.open('forced.bin', 'w', force_zip64=True) as f:\n"
      "        f.write(bytes(range(256)) * 64)\n"
      "    for i in range(66000):\n"
      "        z.writestr('many/%d' % i, str(i))\n";
  tabulor::testing::write_file(folder / "make.py", script);
  ASSERT_EQ(tabulor::testing::run_command("/usr/bin/python3 " + tabulor::testing::shell_quote(folder / "make.py") +
                                          " " + tabulor::testing::shell_quote(archive))
                .exit_code,
            0);
  ZipArchive z(open_file_source(archive, "py.zip"), "py.zip");
  ASSERT_EQ(z.entries().size(), 66003u);
  std::string plain, packed, bytes;
  for (int i = 0; i < 100; ++i) plain += "plain ";
  for (int i = 0; i < 10000; ++i) packed += "packed ";
  for (int k = 0; k < 64; ++k)
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  EXPECT_EQ(z.read_all(*z.find("stored.txt")), plain);
  EXPECT_EQ(stream_all(z, *z.find("deflated.txt"), 1000), packed);
  EXPECT_EQ(z.read_all(*z.find("forced.bin")), bytes);
  EXPECT_EQ(z.read_all(*z.find("many/0")), "0");
  EXPECT_EQ(z.read_all(z.entries().back()), "65999");
}

}  // namespace
}  // namespace tabulor::zip
