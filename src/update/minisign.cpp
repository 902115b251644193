#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace tabulor::update {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
// The decoded layout is two algorithm letters, the key id, then the key itself: 2 + 8 + 32 bytes.
// A signature has the same head followed by 64 signature bytes.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Nothing to decode is no key and no signature; it is refused before libsodium, which
  // would be handed a null buffer for it.
  if (text.empty()) return std::nullopt;
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of the signature file without their line breaks (LF or CR LF).
std::vector<std::string_view> split_lines(std::string_view text) {
  // These are views into text, so the caller's string must outlive them. Empty lines in between
  // are kept, but a final line break adds none: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed for a last line without a break: npos + 1 wraps to 0, so remove_prefix would take
    // nothing away and the loop would never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<unsigned char> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in = platform::open_input_stream(file);
  if (!in) throw SignatureError("cannot read " + tabulor::platform::path_to_utf8(file));
  std::vector<unsigned char> data;
  std::array<char, 1 << 16> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    data.insert(data.end(), buffer.data(), buffer.data() + in.gcount());
  }
  if (in.bad()) throw SignatureError("cannot read " + tabulor::platform::path_to_utf8(file));
  return data;
}

std::array<unsigned char, crypto_generichash_BYTES_MAX> blake2b_512(const std::filesystem::path& file) {
  std::ifstream in = platform::open_input_stream(file);
  if (!in) throw SignatureError("cannot read " + tabulor::platform::path_to_utf8(file));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::array<char, 1 << 16> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) throw SignatureError("cannot read " + tabulor::platform::path_to_utf8(file));
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// The check itself; the signed bytes come from digest_of (BLAKE2b-512, the prehashed
// algorithm) or verify_whole (the legacy one, over the bytes themselves).
template <typename Digest, typename Whole>
std::string verify(std::string_view signature_text, std::string_view public_key_line, Digest digest_of,
                   Whole verify_whole) {
  if (sodium_init() < 0) throw SignatureError("libsodium could not be initialised");

  const auto key = base64_decode(trim(public_key_line));
  if (!key || key->size() != kPublicKeyBytes || (*key)[0] != 'E' || (*key)[1] != 'd') {
    throw SignatureError("no usable public key");
  }

  // untrusted comment, signature, trusted comment, global signature
  const std::vector<std::string_view> lines = split_lines(signature_text);
  if (lines.size() < 4 || lines[0].substr(0, 19) != "untrusted comment: " ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    throw SignatureError("not a minisign signature");
  }
  const auto signature = base64_decode(trim(lines[1]));
  const auto global_signature = base64_decode(trim(lines[3]));
  if (!signature || signature->size() != kSignatureBytes || !global_signature ||
      global_signature->size() != crypto_sign_BYTES) {
    throw SignatureError("not a minisign signature");
  }
  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!prehashed && !legacy) throw SignatureError("unknown signature algorithm");
  if (std::memcmp(signature->data() + 2, key->data() + 2, kKeyIdBytes) != 0) {
    throw SignatureError("signed by another key");
  }
  const unsigned char* public_key = key->data() + 2 + kKeyIdBytes;
  const unsigned char* sig = signature->data() + 2 + kKeyIdBytes;

  int verdict;
  if (prehashed) {
    const auto digest = digest_of();
    verdict = crypto_sign_verify_detached(sig, digest.data(), digest.size(), public_key);
  } else {
    verdict = verify_whole(sig, public_key);
  }
  if (verdict != 0) throw SignatureError("the signature does not match the file");

  // The trusted comment is signed together with the file's signature.
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  std::vector<unsigned char> signed_comment(sig, sig + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global_signature->data(), signed_comment.data(), signed_comment.size(), public_key) !=
      0) {
    throw SignatureError("the trusted comment has been altered");
  }
  return std::string(trusted);
}

}  // namespace

std::string verify_minisign(const std::filesystem::path& file, std::string_view signature_text,
                            std::string_view public_key_line) {
  return verify(
      signature_text, public_key_line, [&] { return blake2b_512(file); },
      [&](const unsigned char* sig, const unsigned char* public_key) {
        // The legacy algorithm needs the whole message in one buffer, so memory use grows with the
        // file here, unlike in the prehashed case.
        const std::vector<unsigned char> data = read_whole_file(file);
        return crypto_sign_verify_detached(sig, data.data(), data.size(), public_key);
      });
}

std::string verify_minisign_bytes(std::string_view data, std::string_view signature_text,
                                  std::string_view public_key_line) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  return verify(
      signature_text, public_key_line,
      [&] {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
        return digest;
      },
      [&](const unsigned char* sig, const unsigned char* public_key) {
        return crypto_sign_verify_detached(sig, bytes, data.size(), public_key);
      });
}

}  // namespace tabulor::update
