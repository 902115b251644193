// The records of a BIFF stream (BIFF5/7 and BIFF8): read one at a time from the stream,
// with the CONTINUE records that carry a long one on, and the texts inside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xls/compound_file.h"

namespace tabulor::xls::detail {

namespace record {
inline constexpr std::uint16_t kFormula = 0x0006;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kDateMode = 0x0022;
inline constexpr std::uint16_t kFilePass = 0x002F;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kCodePage = 0x0042;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kMulBlank = 0x00BE;
inline constexpr std::uint16_t kRString = 0x00D6;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kBlank = 0x0201;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kLabel = 0x0204;
inline constexpr std::uint16_t kBoolErr = 0x0205;
inline constexpr std::uint16_t kString = 0x0207;
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kFormat = 0x041E;
inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kMergedCells = 0x00E5;
// The records of Excel 2, 3 and 4 (BIFF2-4) that later versions replaced: a BIFF2 cell
// record carries three bytes of cell attributes where later ones carry an XF index.
inline constexpr std::uint16_t kBofBiff2 = 0x0009, kBofBiff3 = 0x0209, kBofBiff4 = 0x0409;
inline constexpr std::uint16_t kIntegerBiff2 = 0x0002, kNumberBiff2 = 0x0003, kLabelBiff2 = 0x0004;
inline constexpr std::uint16_t kBoolErrBiff2 = 0x0005, kFormulaBiff2 = 0x0006, kStringBiff2 = 0x0007;
inline constexpr std::uint16_t kFormulaBiff3 = 0x0206, kFormulaBiff4 = 0x0406;
inline constexpr std::uint16_t kFormatBiff2 = 0x001E;  // also BIFF3; BIFF4 writes kFormat
inline constexpr std::uint16_t kXfBiff2 = 0x0043, kXfBiff3 = 0x0243, kXfBiff4 = 0x0443;
inline constexpr std::uint16_t kIxfe = 0x0044;         // BIFF2: the XF index that does not fit
inline constexpr std::uint16_t kSheetHeader = 0x008F;  // BIFF4 workbooks: a sheet follows
// The kinds of substream a BOF record opens.
inline constexpr std::uint16_t kBofWorkbookGlobals = 0x0005, kBofWorksheet = 0x0010, kBofChart = 0x0020;
inline constexpr std::uint16_t kBofBiff4Workbook = 0x0100;
}  // namespace record

// A BOF record of any version (BIFF2 0x0009, BIFF3 0x0209, BIFF4 0x0409, BIFF5-8 0x0809).
inline bool is_bof(std::uint16_t type) {
  return type == record::kBofBiff2 || type == record::kBofBiff3 || type == record::kBofBiff4 || type == record::kBof;
}

struct Record {
  std::uint16_t type = 0;
  std::uint64_t offset = 0;  // of its header in the stream
  std::vector<std::uint8_t> data;
};

// Reads the records of a stream from a position on, through a buffer of its own.
class RecordReader {
 public:
  RecordReader(const Stream& stream, std::uint64_t start);
  // The next record; false at the stream's end. Throws Error (BadRecord) for a record
  // that runs past the stream's end.
  bool next(Record& out);
  // The type of the record next() would give (0 at the end), without taking it.
  std::uint16_t peek_type();
  // Appends to `pieces` the data of each CONTINUE record that follows.
  void take_continues(std::vector<std::vector<std::uint8_t>>& pieces);

 private:
  bool fill(std::size_t n);
  const Stream& stream_;
  std::uint64_t pos_;  // stream position of buffer_[at_]
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;
};

// Reads values that may run on from one record into the CONTINUE records after it.
// Texts follow BIFF8's rule: a text's characters that go on in the next record begin it
// with a new flags byte saying whether they are 8 or 16 bits wide.
class PieceCursor {
 public:
  PieceCursor(const std::vector<std::vector<std::uint8_t>>& pieces, const std::string& file, std::uint64_t offset,
              std::size_t start = 0);
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  void skip(std::uint64_t n);
  bool at_end() const;
  // A BIFF8 text: its character count (8 or 16 bits, as the record has it), flags, and
  // the characters, rich-text runs and phonetic data after them; in UTF-8.
  std::string unicode_text(bool short_count);
  // count bytes in the workbook's code page (BIFF5/7), as UTF-8.
  std::string code_page_text(std::size_t count, unsigned code_page);

 private:
  [[noreturn]] void short_record() const;
  void next_piece_if_done();
  const std::vector<std::vector<std::uint8_t>>& pieces_;
  const std::string& file_;
  std::uint64_t offset_;
  std::size_t piece_ = 0, at_ = 0;
};

// The text of bytes in a code page as UTF-8 (bytes the code page does not define taken
// as Latin-1 characters, so that no text is lost).
std::string decode_code_page(std::string_view bytes, unsigned code_page);
// 8-bit BIFF8 characters (the low bytes of UTF-16) or UTF-16LE units, as UTF-8.
void append_latin1(std::string& out, const std::uint8_t* p, std::size_t n);
void append_utf16(std::string& out, const std::uint8_t* p, std::size_t units);

// The number an RK value holds.
double rk_number(std::uint32_t rk);

// The text Excel shows for an error code of a BOOLERR or FORMULA record.
const char* error_text(std::uint8_t code);

}  // namespace tabulor::xls::detail
