// The one error of the zip layer: what went wrong (kind), in which archive and which member.
// what() is a complete sentence naming the archive (and the member when there is one);
// the workbook reader and the package extraction pass it on or reword it by its kind.
#pragma once

#include <stdexcept>
#include <string>

namespace tabulor::zip {

class ZipError : public std::runtime_error {
 public:
  enum class Kind {
    Io,           // the archive cannot be opened or read
    NotZip,       // no end-of-central-directory record and no zip signature: not a zip at all
    NoDirectory,  // starts like a zip, but the central directory is missing (cut short)
    Damaged,      // a bad directory or local header, a CRC or size mismatch, bad deflate data
    Encrypted,    // a member is encrypted
    Unsupported,  // a compression method other than stored and deflate
    TooLarge,     // a member would inflate beyond the caps (zip bomb)
  };

  ZipError(Kind kind, std::string archive, std::string member, const std::string& message)
      : std::runtime_error(message), kind_(kind), archive_(std::move(archive)), member_(std::move(member)) {}

  Kind kind() const { return kind_; }
  const std::string& archive() const { return archive_; }
  const std::string& member() const { return member_; }

 private:
  Kind kind_;
  std::string archive_;
  std::string member_;
};

}  // namespace tabulor::zip
