#pragma once

#include <stdexcept>
#include <string>

namespace tabulor::xlsx {

// Every failure of the reader or the writer. what() is a complete sentence naming the file,
// the part when there is one, and what is wrong; it is shown to the user as it is.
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
  };

  Error(Kind kind, std::string file, std::string part, const std::string& message)
      : std::runtime_error(message), kind_(kind), file_(std::move(file)), part_(std::move(part)) {}

  Kind kind() const { return kind_; }
  const std::string& file() const { return file_; }
  const std::string& part() const { return part_; }

 private:
  Kind kind_;
  std::string file_;
  std::string part_;
};

}  // namespace tabulor::xlsx
