// Package signatures made by Debian's minisign with a key made for the test.
#include <gtest/gtest.h>

#include "support.h"
#include "update/minisign.h"

namespace tabulor::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Gives each test a small package and a key to sign it with. The package is written with an
// explicit length because its bytes include a NUL, where a plain C string would end.
class Minisign : public ::testing::Test {
 protected:
  test::TempFolder dir;
  test::SigningKey key;
  fs::path package = dir / "Tabulor.zip";
  void SetUp() override { write_file(package, std::string("PK\x05\x06 package bytes \0\xff", 22)); }
};

TEST_F(Minisign, BothAlgorithmsVerify) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string signature = read_file(key.sign(package, legacy));
    // The second line is base64 and starts with the algorithm's two letters: "Ed" is 45 64 in hex,
    // whose first two groups of six bits are 17 and 22, R and W; "ED" is 45 44, giving 17 and 20,
    // R and U.
    EXPECT_EQ(signature.substr(signature.find('\n') + 1, 2), legacy ? "RW" : "RU");  // "Ed" / "ED"
    // A successful check returns the trusted comment, from which a caller can read the signed
    // version.
    EXPECT_EQ(verify_minisign(package, signature, key.public_key_line()), "version:3.3");
  }
}

TEST_F(Minisign, ChangedPackageFails) {
  for (bool legacy : {false, true}) {
    const std::string signature = read_file(key.sign(package, legacy));
    write_file(dir / "changed.zip", read_file(package) + "x");
    EXPECT_THROW(verify_minisign(dir / "changed.zip", signature, key.public_key_line()), SignatureError);
  }
}

// The bytes in memory verify exactly as the file they were read from does.
TEST_F(Minisign, BytesInMemoryVerifyAsTheirFile) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string signature = read_file(key.sign(package, legacy, "version:4.0"));
    const std::string bytes = read_file(package);
    EXPECT_EQ(verify_minisign_bytes(bytes, signature, key.public_key_line()), "version:4.0");
    EXPECT_THROW(verify_minisign_bytes(bytes + "x", signature, key.public_key_line()), SignatureError);
    // Dropping the first byte must fail just as adding one at the end does.
    EXPECT_THROW(verify_minisign_bytes(bytes.substr(1), signature, key.public_key_line()), SignatureError);
  }
}

TEST_F(Minisign, AlteredTrustedCommentFails) {
  std::string signature = read_file(key.sign(package));
  const std::size_t at = signature.find("version:3.3");
  ASSERT_NE(at, std::string::npos);
  // Four letters replace four, giving "bestion:3.3", so the file stays well formed and the
  // package's own signature still matches. The global signature, which covers the trusted comment,
  // is what fails.
  signature.replace(at, 4, "best");
  EXPECT_THROW(verify_minisign(package, signature, key.public_key_line()), SignatureError);
}

TEST_F(Minisign, AnotherKeyOrNoKeyFails) {
  const std::string signature = read_file(key.sign(package));
  test::SigningKey other;
  EXPECT_THROW(verify_minisign(package, signature, other.public_key_line()), SignatureError);
  // The same key id with another public key: the key id alone proves nothing.
  std::string forged = other.public_key_line();
  const std::string ours = key.public_key_line();
  forged.replace(0, 12, ours.substr(0, 12));  // "Ed" and the first bytes of the key id
  EXPECT_THROW(verify_minisign(package, signature, forged), SignatureError);
  // "RWQ=" is valid base64 but decodes to the two bytes "Ed" alone, with no key id or key after
  // them. An empty key is an error too, not a way to skip the check.
  for (const char* bad : {"", "   ", "not base64!", "RWQ="}) {
    EXPECT_THROW(verify_minisign(package, signature, bad), SignatureError) << bad;
  }
}

TEST_F(Minisign, MalformedSignaturesFail) {
  const std::string good = read_file(key.sign(package));
  // "AAAA" decodes to three bytes, far short of a 64-byte signature, so the length has to be
  // checked after decoding. The last text keeps a genuine trusted comment and global signature but
  // has an empty line for the package's signature.
  const std::string lines[] = {
      "", "untrusted comment: x\n", "<html>404</html>", good.substr(0, good.find("trusted comment:")),
      "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n",
      // empty lines where the signature and the global signature go
      "untrusted comment: x\n\ntrusted comment: y\n\n",
      good.substr(0, good.find('\n') + 1) + "\n" + good.substr(good.find("\ntrusted comment:") + 1)};
  for (const std::string& text : lines) {
    EXPECT_THROW(verify_minisign(package, text, key.public_key_line()), SignatureError) << text;
  }
}

TEST_F(Minisign, WindowsLineBreaksAndSpacesAroundTheKeyAreAccepted) {
  std::string signature = read_file(key.sign(package));
  std::string crlf;
  // Each \n becomes \r\n. The global signature was made over the comment without a \r, so the \r
  // has to be dropped before checking.
  for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_NO_THROW(verify_minisign(package, crlf, " " + key.public_key_line() + "\r\n"));
}

}  // namespace
}  // namespace tabulor::update
