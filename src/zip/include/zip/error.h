// The one error of the zip layer, as a value: the exact fault, in which archive and which
// member, with the numbers the fault needs (a compression method, two sizes) and the
// system's own text of an I/O failure. It holds no sentence for the user: the layers above
// make that from these fields (merge::describe_zip_error for workbooks). what() is a
// one-line technical summary, in English, for logs and the update's own failures.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tabulor::zip {

class ZipError : public std::runtime_error {
 public:
  // The broad kind, for callers that act on it; each fault belongs to one.
  enum class Kind {
    Io,           // the archive cannot be opened or read
    NotZip,       // no end-of-central-directory record and no zip signature: not a zip at all
    NoDirectory,  // starts like a zip, but the central directory is missing (cut short)
    Damaged,      // a bad directory or local header, a CRC or size mismatch, bad deflate data
    Encrypted,    // a member is encrypted
    Unsupported,  // a compression method other than stored and deflate
    TooLarge,     // a member would inflate beyond the caps (zip bomb)
  };

  enum class Fault {
    // The archive (member empty)
    IsFolder,             // the path is a folder
    OpenFailed,           // system_message: why the file could not be opened
    ReadFailed,           // system_message: why it could not be read (may be empty)
    NotZip,               // no end record, no zip signature
    NoDirectory,          // a zip signature but no end record
    BadZip64End,          // the ZIP64 end record the locator names is not there
    DirectoryOutOfRange,  // the central directory lies (partly) outside the file
    WrongEntryCount,      // more entries declared than the directory can hold
    BadDirectoryEntry,    // a central-directory entry cut short or without its signature
    // A member (member: its name)
    OverlappingEntries,   // its data overlaps another member's or the central directory
    Encrypted,            // it is encrypted
    UnsupportedMethod,    // first: the compression method
    InflatesTooMuch,      // first: compressed size, second: declared inflated size
    LargerThanCap,        // first: declared inflated size, second: the caller's cap
    BadLocalHeader,       // no local header where the directory says
    Truncated,            // its data ends before it should
    StoredSizeMismatch,   // stored, with two different sizes
    MemberReadFailed,     // its bytes cannot be read from the file
    LongerThanDeclared,   // first: the declared inflated size
    BadDeflateData,       // the deflate stream is damaged
    ShorterThanDeclared,  // the deflate stream ends before the declared size
    CrcMismatch,          // the CRC of the inflated bytes differs
  };

  ZipError(Fault fault, std::string archive, std::string member = {}, std::uint64_t first = 0, std::uint64_t second = 0,
           std::string system_message = {});

  Kind kind() const { return kind_of(fault_); }
  Fault fault() const { return fault_; }
  const std::string& archive() const { return archive_; }
  const std::string& member() const { return member_; }
  std::uint64_t first() const { return first_; }
  std::uint64_t second() const { return second_; }
  const std::string& system_message() const { return system_message_; }

  static Kind kind_of(Fault fault);

 private:
  Fault fault_;
  std::string archive_;
  std::string member_;
  std::uint64_t first_, second_;
  std::string system_message_;
};

// The name of a fault, as in the code ("CrcMismatch"), for what() and logs.
const char* fault_name(ZipError::Fault fault);

}  // namespace tabulor::zip
