// Every failure of the .xls and .csv readers, as a value: the exact fault, the file, the
// stream and where in it (a byte offset, a record type), and the detail the fault needs.
// No sentence for the user: merge::describe_read_error makes that from these fields.
// what() is a one-line technical summary, for logs.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tabulor::xls {

class Error : public std::runtime_error {
 public:
  enum class Fault {
    Io,         // the file cannot be opened or read; detail: the system's reason
    Folder,     // the path is a folder
    EmptyFile,  // 0 bytes
    // The compound file (offset: where in the file)
    NotCompoundFile,   // no compound-file signature (and no zip either)
    BadHeader,         // the header's sector sizes or counts are impossible
    SectorOutOfRange,  // a chain names a sector past the end of the file; index: the sector
    ChainCycle,        // a sector chain comes back to a sector it passed; index: the sector
    SharedSector,      // two chains (tables, directory, streams) claim one sector; index: it
    Truncated,         // the file ends inside a sector or a stream it declares
    BadDirectory,      // a directory entry is impossible (name, tree, size)
    NoWorkbookStream,  // no "Workbook" or "Book" stream
    EncryptedPackage,  // an encrypted xlsx package (EncryptionInfo, EncryptedPackage)
    // The workbook stream (offset: the record's place in the stream; index: its type)
    NoBof,           // the stream does not begin with a BOF record
    Unsupported,     // a BIFF version before 5 (Excel 2-4); index: the version
    FilePass,        // FILEPASS: the workbook is encrypted
    BadRecord,       // a record too short for what it must hold, or past the stream's end
    BadSheetOffset,  // a sheet's BOF is not where BOUNDSHEET says; detail: the sheet
    // CSV
    TooManyRows,     // more rows than a worksheet holds; count: the limit
    TooManyColumns,  // more fields in a row than a worksheet holds; index: the row
    NotText,         // bytes that are no text: a NUL, or neither UTF-8 nor GB18030
  };

  Error(Fault fault, std::string file, std::string stream = {}, std::string detail = {}, std::uint64_t offset = 0,
        std::uint64_t index = 0, std::uint64_t count = 0);

  Fault fault() const { return fault_; }
  const std::string& file() const { return file_; }
  const std::string& stream() const { return stream_; }
  const std::string& detail() const { return detail_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t index() const { return index_; }
  std::uint64_t count() const { return count_; }

 private:
  Fault fault_;
  std::string file_, stream_, detail_;
  std::uint64_t offset_, index_, count_;
};

const char* fault_name(Error::Fault fault);

}  // namespace tabulor::xls
