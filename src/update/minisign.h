// Checking an update package against a minisign signature (the format of the minisign
// tool: Ed25519 over the file itself, "Ed", or over its BLAKE2b-512 digest, "ED"; plus the
// global signature over the trusted comment). Verified with libsodium.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabulor::update {

class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws SignatureError unless signature_text (the whole .minisig file) is a valid
// signature of the file by the key whose base64 key line (second line of a minisign .pub
// file) is public_key_line. An empty or malformed key never verifies. Returns the trusted
// comment.
std::string verify_minisign(const std::filesystem::path& file, std::string_view signature_text,
                            std::string_view public_key_line);
// The same for bytes in memory: the very bytes that are then installed.
std::string verify_minisign_bytes(std::string_view data, std::string_view signature_text,
                                  std::string_view public_key_line);

}  // namespace tabulor::update
