// Streaming writer of a values-only workbook: values with their number formats, one cell
// style per format used (at most kMaxCustomFormats of them custom), and column widths that
// fit the numbers and dates shown in every row. Rows go to disk as they are appended; the
// head of each sheet, with its widths, is filled in when the sheet ends. Memory does not
// grow with rows written, the shared-string table included: its texts are kept in a
// spill file in the temporary folder, removed with the writer. Rows may also come formatted elsewhere (row_pieces.h):
// the writer then only joins the pieces in order. The workbook is built in a temporary file in the
// target folder and renamed over the target only by save(), so a failed or abandoned
// write never destroys an earlier result. The temporary file is named after the target
// and the writing process ("合并结果.xlsx.~tmp<process id>-<random>") and marked in use while
// it is written; a new writer of a target first removes the temporary files of that
// target that writers killed earlier left, and never those of a writer still at work.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "xlsx/error.h"
#include "xlsx/row_pieces.h"
#include "xlsx/value.h"

namespace tabulor::xlsx {

struct WriterOptions {
  // Threads that deflate the worksheet data; 1 deflates on the calling thread. The file
  // is the same whatever the count (apart from timing), so 0 means all cores.
  unsigned threads = 1;
  // zlib level of the worksheet data: 1 is fast and within a few percent of level 6 on
  // sheet XML, which is very repetitive.
  int level = 1;
};

// Memory running out while writing (std::bad_alloc) is Error(OutOfMemory), whatever the
// call; the workbook is then abandoned as after any other failure.
class Writer {
 public:
  // Starts a workbook whose first worksheet is called first_sheet_name, after removing
  // what killed writers of target left beside it. Throws Error(Io).
  // Sheet names are made valid for Excel: characters []:*?/\ become _, the name is cut
  // to 31 characters and a duplicate gets a number.
  Writer(const std::filesystem::path& target, const std::string& first_sheet_name);
  Writer(const std::filesystem::path& target, const std::string& first_sheet_name, const WriterOptions& options);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Removes the temporary file unless save() completed.
  ~Writer();

  // Appends one row to the current worksheet. A number or date-time is written with its
  // format (a date-time without one gets a date, time or date-time format of its kind);
  // texts, booleans and errors with none. Throws Error(RowLimit) when the sheet
  // already holds 1,048,576 rows, Error(ColumnLimit) for more than 16,384 values,
  // Error(CellTooLong) for a text over 32,767 characters; the row is then not written.
  void append_row(std::span<const CellValue> row);
  // The same for a row given by the cells it holds (more than 16,384 positions: ColumnLimit).
  void append_sparse_row(const SparseRow& row);

  // Every sheet added after the first begins with the first sheet's first `rows` rows
  // (its header), which count among the new sheet's rows. Before the first row.
  void repeat_rows_on_later_sheets(std::uint32_t rows);

  // Whether some cells got a built-in format instead of their own, the result having
  // kMaxCustomFormats custom formats already.
  bool formats_simplified() const;

  // Rows written to the current worksheet so far.
  std::uint32_t rows_in_sheet() const;

  // Ends the current worksheet and starts a new one with this name: a continuation of the
  // first, beginning with its repeated rows, or a sheet of other rows that begins empty.
  enum class SheetStart { WithRepeatedRows, Empty };
  void add_sheet(const std::string& name, SheetStart start = SheetStart::WithRepeatedRows);

  // Result sheets begun so far, counting the first.
  std::uint32_t sheets() const;

  // Gives the formats of rows noted (RowNotes::formats) their styles, in order, and
  // returns the styles as they then stand for a PieceFormatter. Not while rows are
  // appended on another thread.
  FixedStyles fix_styles(std::span<const FormatId> formats);
  // The texts of the rows appended from now are deduplicated among themselves only, as
  // the texts of a RowNotes are: the same shared strings as the pieces formatted from
  // the notes of the same rows would give.
  void begin_text_run();
  // Shared strings so far: the index the next notes' texts start from.
  std::uint32_t strings() const;
  // Adds the new texts of notes to the shared strings; returns the index of the first.
  std::uint32_t add_strings(const RowNotes& notes);
  // Appends formatted rows to the current worksheet, which must be the piece's sheet
  // (add_sheet first when the piece begins the next one). Takes the piece's text, which
  // is deflated from where it is. Throws Error(Io).
  void append_piece(RowPiece&& piece);

  // Finishes the workbook and renames it over the target. Throws Error(Io).
  void save();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tabulor::xlsx
