// A worksheet too large to hold at once, read as a run of pieces of whole rows: one thread
// inflates its part and cuts the rows of <sheetData> into pieces at row boundaries
// (next_piece), any thread reads a piece's cells (read_piece) into a worksheet that holds
// those rows alone. Memory then stays flat in the rows, and the pieces are read side by
// side.
//
// The sheet's used range is taken from the <dimension> its part claims, which the caller
// checks against the pieces' own once they are all read. Only a part that plainly allows
// cutting is streamed (open); one that turns out not to (rows out of order, markup that the
// cutting cannot see through such as comments or CDATA, any damage) makes next_piece or
// read_piece throw StreamRefused: the caller then reads the sheet whole, which gives what
// the sheet really holds, or the error that names its fault.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "xlsx/reader.h"
#include "xlsx/value.h"

namespace tabulor::xlsx {

// A streamed sheet is not what it claimed, or cannot be cut: read it whole instead.
class StreamRefused : public std::runtime_error {
 public:
  StreamRefused() : std::runtime_error("the worksheet cannot be read in pieces") {}
};

// Rows of a streamed sheet, as cut from its part.
struct SheetPiece {
  std::string xml;                    // the rows, wrapped as a document of their own
  std::uint32_t first_row = 1;        // the sheet rows it covers, from first_row
  std::uint32_t last_row = kMaxRows;  // to last_row
  bool last = false;                  // the sheet's last piece
};

class SheetStream {
 public:
  // Pieces are cut once they hold this much XML.
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

  struct Impl;
  explicit SheetStream(std::unique_ptr<Impl> impl);
  SheetStream(const SheetStream&) = delete;
  SheetStream& operator=(const SheetStream&) = delete;
  ~SheetStream();

  // The used range the part claims (its <dimension>).
  Rect dimension() const;

  // The next piece of rows; false after the last. One thread at a time. Throws
  // StreamRefused.
  bool next_piece(SheetPiece& piece);

  // The cells of a piece, on any thread, as a worksheet of those rows alone. Throws
  // StreamRefused.
  Worksheet read_piece(const SheetPiece& piece) const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tabulor::xlsx
