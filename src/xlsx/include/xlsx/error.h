#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "zip/error.h"

namespace tabulor::xlsx {

// Every failure of the reader or the writer, as a value: what went wrong (a broad kind for
// callers that act on it, and the exact fault), in which file, which part and which cell
// when there is one, with the technical detail that the fault needs (a text, a count, the
// zip layer's own error, what the XML parser found, the step of the writer that failed).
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
    TooLarge,     // a part inflates beyond the caps, or is read by several sheets (bombs)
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
    BeyondTheSheet,        // detail: a cell reference past XFD1048576 (its first 32 bytes), or a row's "N:N"
    // Beyond what one workbook may make the reader do (part: the part)
    PartTooLarge,     // index: the part's inflated size; count: the most the reader accepts
    SharedSheetPart,  // detail: a sheet whose part an earlier sheet already has
    // Writing (file: the workbook being saved)
    WriteFailed,     // write_step(): what failed; detail: the folder (CreateFile)
    TooManyRows,     // detail: the sheet's name
    TooManyColumns,  // count: the values in the row
    TextTooLong,     // cell: the output cell
  };

  // What the XML parser found in a part that is not well-formed (fault NotWellFormed);
  // detail: the name of the end tag for MismatchedEndTag.
  enum class XmlFault {
    None,
    TokenTooLong,
    EmptyTagName,
    BadEndTag,
    MismatchedEndTag,
    BadTag,
    EmptyAttributeName,
    AttributeWithoutValue,
    UnquotedAttributeValue,
    ElementAfterRoot,
    NestedTooDeep,
    UnclosedElement,
    NoRootElement,
    TextOutsideRoot,
    CutInTag,
    UnknownDeclaration,
    CutInCommentOrCdata,
    CdataOutsideRoot,
    BadEntity,
    BadEntityInAttribute,
  };

  // The step of the writer that failed (fault WriteFailed); system_message(): the system's
  // reason where it gave one.
  enum class WriteStep {
    None,
    CreateFile,       // detail: the folder
    WriteFile,        // writing or flushing the temporary file
    Compress,         // the deflater failed
    AlreadyFinished,  // a call after the save or after a failure
    ForeignRow,       // a row formatted for another sheet
    LateRepeat,       // the rows to repeat on later sheets named after the first row
    ReplaceTarget,    // the finished file cannot replace the target
    SpillFile,        // the shared strings' temporary file
    OutOfMemory,      // memory ran out (kind OutOfMemory)
  };

  Error(Kind kind, Fault fault, std::string file, std::string part = {}, std::string cell = {}, std::string detail = {},
        std::uint64_t index = 0, std::uint64_t count = 0);

  // A fault the zip layer found (fault Archive), keeping its error whole.
  static Error from_archive(Kind kind, const zip::ZipError& archive_error);
  static Error malformed_xml(std::string file, std::string part, XmlFault what, std::string detail = {});
  static Error write_failed(Kind kind, std::string file, WriteStep step, std::string system_message = {},
                            std::string detail = {});

  Kind kind() const { return kind_; }
  Fault fault() const { return fault_; }
  const std::string& file() const { return file_; }
  const std::string& part() const { return part_; }
  const std::string& cell() const { return cell_; }
  const std::string& detail() const { return detail_; }
  std::uint64_t index() const { return index_; }
  std::uint64_t count() const { return count_; }
  // Set for fault Archive only.
  const std::optional<zip::ZipError>& archive_error() const { return archive_error_; }
  XmlFault xml_fault() const { return xml_fault_; }
  WriteStep write_step() const { return write_step_; }
  const std::string& system_message() const { return system_message_; }

 private:
  Kind kind_;
  Fault fault_;
  std::string file_, part_, cell_, detail_;
  std::uint64_t index_, count_;
  std::optional<zip::ZipError> archive_error_;
  XmlFault xml_fault_ = XmlFault::None;
  WriteStep write_step_ = WriteStep::None;
  std::string system_message_;
};

// The name of a fault, as in the code ("BadDate"), for what() and logs.
const char* fault_name(Error::Fault fault);
const char* xml_fault_name(Error::XmlFault what);
const char* write_step_name(Error::WriteStep step);

}  // namespace tabulor::xlsx
