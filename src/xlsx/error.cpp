/*
 * Builds the one-line text of an Error from the same fields that the object keeps for its callers.
 * The constructor passes them to summary, which names the fault through fault_name, and then
 * stores them. The text is fixed at construction.
 */
#include "xlsx/error.h"

namespace tabulor::xlsx {

namespace {

// Empty part, cell and detail are left out together with their separators. A full line looks like
// "a.xlsx: sheet1.xml: B7: UnknownSharedString 12/10".
std::string summary(Error::Fault fault, const std::string& file, const std::string& part, const std::string& cell,
                    const std::string& detail, std::uint64_t index, std::uint64_t count) {
  std::string s = file;
  if (!part.empty()) s += ": " + part;
  if (!cell.empty()) s += ": " + cell;
  s += ": ";
  s += fault_name(fault);
  // Index 0 still shows when there is a count, as in " 0/3"; with both at 0 nothing is added.
  if (index || count) s += " " + std::to_string(index) + "/" + std::to_string(count);
  if (!detail.empty()) s += " (" + detail + ")";
  return s;
}

}  // namespace

// The base class is initialised first, so summary reads the strings before the members below move
// them away.
Error::Error(Kind kind, Fault fault, std::string file, std::string part, std::string cell, std::string detail,
             std::uint64_t index, std::uint64_t count)
    : std::runtime_error(summary(fault, file, part, cell, detail, index, count)),
      kind_(kind),
      fault_(fault),
      file_(std::move(file)),
      part_(std::move(part)),
      cell_(std::move(cell)),
      detail_(std::move(detail)),
      index_(index),
      count_(count) {}

const char* fault_name(Error::Fault fault) {
  using F = Error::Fault;
  // There is no default label, so a compiler can warn when a new Fault has no case here.
  switch (fault) {
    case F::Archive: return "Archive";
    case F::NotAZip: return "NotAZip";
    case F::EmptyFile: return "EmptyFile";
    case F::CompoundDocument: return "CompoundDocument";
    case F::PasswordProtected: return "PasswordProtected";
    case F::Folder: return "Folder";
    case F::BadUtf16: return "BadUtf16";
    case F::NotWellFormed: return "NotWellFormed";
    case F::DoctypeOrEntity: return "DoctypeOrEntity";
    case F::MissingRelationships: return "MissingRelationships";
    case F::NoWorkbookPart: return "NoWorkbookPart";
    case F::MissingSharedStrings: return "MissingSharedStrings";
    case F::MissingSheetPart: return "MissingSheetPart";
    case F::NoSuchSheet: return "NoSuchSheet";
    case F::BadSharedStringIndex: return "BadSharedStringIndex";
    case F::UnknownSharedString: return "UnknownSharedString";
    case F::BadDate: return "BadDate";
    case F::WriteFailed: return "WriteFailed";
    case F::TooManyRows: return "TooManyRows";
    case F::TooManyColumns: return "TooManyColumns";
    case F::TextTooLong: return "TextTooLong";
  }
  // Reached only by a value that is none of the enumerators.
  return "Unknown";
}

}  // namespace tabulor::xlsx
