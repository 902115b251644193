/*
 * Composes the one-line text of a zip failure and maps its fault to a broad kind and a printable
 * name. The constructor builds the text once through summary(), which asks fault_name() for the
 * fault's name, then keeps the same parts as fields, so callers need not parse what(). The kind is
 * not stored: kind() derives it from the fault through kind_of().
 */
#include "zip/error.h"

namespace tabulor::zip {

namespace {

std::string summary(ZipError::Fault fault, const std::string& archive, const std::string& member, std::uint64_t first,
                    std::uint64_t second, const std::string& system_message) {
  std::string s = archive;
  if (!member.empty()) s += ": " + member;
  s += ": ";
  s += fault_name(fault);
  // Both numbers appear as soon as one is non-zero, so compression method 12 with no second number
  // reads "UnsupportedMethod 12/0"; two zeros print nothing.
  if (first || second) s += " " + std::to_string(first) + "/" + std::to_string(second);
  if (!system_message.empty()) s += " (" + system_message + ")";
  return s;
}

}  // namespace

// The base class is initialised before the members, so summary() reads the strings by reference
// while they are still whole; only afterwards are they moved into the fields.
ZipError::ZipError(Fault fault, std::string archive, std::string member, std::uint64_t first, std::uint64_t second,
                   std::string system_message)
    : std::runtime_error(summary(fault, archive, member, first, second, system_message)),
      fault_(fault),
      archive_(std::move(archive)),
      member_(std::move(member)),
      first_(first),
      second_(second),
      system_message_(std::move(system_message)) {}

ZipError::Kind ZipError::kind_of(Fault fault) {
  using F = Fault;
  // Without a default label, a compiler that warns about unhandled enumerators can point out a
  // fault added without a kind.
  switch (fault) {
    case F::IsFolder:
    case F::OpenFailed:
    case F::ReadFailed:
    case F::MemberReadFailed: return Kind::Io;
    case F::NotZip: return Kind::NotZip;
    case F::NoDirectory: return Kind::NoDirectory;
    case F::Encrypted: return Kind::Encrypted;
    case F::UnsupportedMethod: return Kind::Unsupported;
    case F::InflatesTooMuch:
    case F::LargerThanCap: return Kind::TooLarge;
    case F::BadZip64End:
    case F::DirectoryOutOfRange:
    case F::WrongEntryCount:
    case F::BadDirectoryEntry:
    case F::OverlappingEntries:
    case F::BadLocalHeader:
    case F::Truncated:
    case F::StoredSizeMismatch:
    case F::LongerThanDeclared:
    case F::BadDeflateData:
    case F::ShorterThanDeclared:
    case F::CrcMismatch: return Kind::Damaged;
  }
  // Reached only by a value outside the cases above, which then counts as damage.
  return Kind::Damaged;
}

// Returns string literals, so the pointer stays valid for the whole run and nobody frees it.
const char* fault_name(ZipError::Fault fault) {
  using F = ZipError::Fault;
  switch (fault) {
    case F::IsFolder: return "IsFolder";
    case F::OpenFailed: return "OpenFailed";
    case F::ReadFailed: return "ReadFailed";
    case F::NotZip: return "NotZip";
    case F::NoDirectory: return "NoDirectory";
    case F::BadZip64End: return "BadZip64End";
    case F::DirectoryOutOfRange: return "DirectoryOutOfRange";
    case F::WrongEntryCount: return "WrongEntryCount";
    case F::BadDirectoryEntry: return "BadDirectoryEntry";
    case F::OverlappingEntries: return "OverlappingEntries";
    case F::Encrypted: return "Encrypted";
    case F::UnsupportedMethod: return "UnsupportedMethod";
    case F::InflatesTooMuch: return "InflatesTooMuch";
    case F::LargerThanCap: return "LargerThanCap";
    case F::BadLocalHeader: return "BadLocalHeader";
    case F::Truncated: return "Truncated";
    case F::StoredSizeMismatch: return "StoredSizeMismatch";
    case F::MemberReadFailed: return "MemberReadFailed";
    case F::LongerThanDeclared: return "LongerThanDeclared";
    case F::BadDeflateData: return "BadDeflateData";
    case F::ShorterThanDeclared: return "ShorterThanDeclared";
    case F::CrcMismatch: return "CrcMismatch";
  }
  return "Unknown";
}

}  // namespace tabulor::zip
