#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tabulor::xlsx {

// Every failure of the reader or the writer, as a value: what went wrong (a broad kind for
// callers that act on it, and the exact fault), in which file, which part and which cell
// when there is one, with the technical detail that the fault needs (a text, a count).
// It holds no sentence for the user: the layers above make that from these fields
// (merge::describe_read_error). what() is a one-line technical summary, for logs.
class Error : public std::runtime_error {
 public:
  enum class Kind {
    Io,           // the file cannot be opened, read, written or renamed
    NotZip,       // not a zip archive at all (an owner file, a renamed text file)
    Encrypted,    // an OLE compound file: a password-protected workbook
    BadZip,       // a damaged archive: bad central directory, CRC error, truncated entry
    MissingPart,  // a part the workbook needs is absent
    BadXml,       // a part that is not well-formed XML, or uses DTDs/entities
    TooLarge,     // a part inflates beyond the caps (zip bomb)
    NoSuchSheet,  // a sheet asked for by index or name does not exist
    RowLimit,     // more than 1,048,576 rows in a worksheet
    ColumnLimit,  // more than 16,384 columns in a row
    CellTooLong,  // more than 32,767 characters in a cell
    OutOfMemory,  // memory ran out while the workbook was being written (fault WriteFailed)
  };

  enum class Fault {
    // Opening the package
    Archive,            // a fault the zip layer found; detail is its own report
    NotAZip,            // no zip archive at all
    EmptyFile,          // 0 bytes
    CompoundDocument,   // an OLE compound file without an encrypted package (an old .xls)
    PasswordProtected,  // an OLE compound file holding an encrypted package
    Folder,             // the path is a folder
    // The parts
    BadUtf16,              // a UTF-16 part whose bytes are not UTF-16
    NotWellFormed,         // detail: what the XML parser found
    DoctypeOrEntity,       // a DTD or an entity declaration
    MissingRelationships,  // part: the relationships part the workbook needs
    NoWorkbookPart,        // no workbook part anywhere
    MissingSharedStrings,  // part: the shared-string part the workbook names
    MissingSheetPart,      // part: the sheet's part; detail: the sheet's name
    NoSuchSheet,           // index: the sheet asked for (0-based); count: the sheets there are
    // The cells (part: the sheet part; cell: its reference)
    BadSharedStringIndex,  // the value of a t="s" cell is no index
    UnknownSharedString,   // index: the index; count: the strings there are
    BadDate,               // detail: the text of a t="d" cell (its first 64 bytes)
    // Writing (file: the workbook being saved)
    WriteFailed,     // detail: what failed
    TooManyRows,     // detail: the sheet's name
    TooManyColumns,  // count: the values in the row
    TextTooLong,     // cell: the output cell
  };

  Error(Kind kind, Fault fault, std::string file, std::string part = {}, std::string cell = {}, std::string detail = {},
        std::uint64_t index = 0, std::uint64_t count = 0);

  Kind kind() const { return kind_; }
  Fault fault() const { return fault_; }
  const std::string& file() const { return file_; }
  const std::string& part() const { return part_; }
  const std::string& cell() const { return cell_; }
  const std::string& detail() const { return detail_; }
  std::uint64_t index() const { return index_; }
  std::uint64_t count() const { return count_; }

 private:
  Kind kind_;
  Fault fault_;
  std::string file_, part_, cell_, detail_;
  std::uint64_t index_, count_;
};

// The name of a fault, as in the code ("BadDate"), for what() and logs.
const char* fault_name(Error::Fault fault);

}  // namespace tabulor::xlsx
