// Read-only, values-only workbook reader. A workbook is opened once; each worksheet is
// parsed when asked for and held compactly in memory (tens of bytes a cell) until the
// Worksheet object goes away. The shared strings are held once per workbook.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "xlsx/cell_reference.h"
#include "xlsx/error.h"
#include "xlsx/value.h"

namespace tabulor::xlsx {

enum class SheetKind : std::uint8_t { Worksheet, Chartsheet, Other };

struct SheetInfo {
  std::string name;
  SheetKind kind = SheetKind::Worksheet;
};

class Worksheet;
class SheetSource;
class SheetStream;

class Workbook {
 public:
  // Throws Error (NotZip, Encrypted, BadZip, MissingPart, BadXml, TooLarge, Io).
  static Workbook open(const std::filesystem::path& path);

  // A workbook of another format (sheet_builder.h): its sheets in workbook order, each
  // worksheet read by source when it is asked for.
  static Workbook of_sheets(const std::filesystem::path& path, std::vector<SheetInfo> sheets,
                            std::unique_ptr<SheetSource> source);

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // Every sheet in workbook order, worksheets, chart sheets and others alike.
  const std::vector<SheetInfo>& sheets() const;
  // Positions in sheets() of the worksheets, in workbook order.
  std::vector<std::size_t> worksheet_indices() const;
  // Position in sheets() of the sheet of exactly this name (any kind).
  std::optional<std::size_t> find_sheet(std::string_view name) const;

  // Parses the sheet at this position of sheets(). A chart sheet or other non-worksheet
  // gives an empty worksheet (used range A1, no values). Throws Error.
  Worksheet worksheet(std::size_t sheet_index) const;

  // The sheet's first rows only: from the first row that holds a value, `rows` rows (0: the
  // whole sheet, as worksheet()). The rest of the sheet's part is not read, so used_range()
  // and last_value_row() describe those rows alone. A sheet whose cells are stored out of
  // order is read whole from there on. Throws Error.
  // With merged_areas, the part is scanned on to its end for the sheet's merged areas (which
  // stand after the cells), its cells past those rows left unstored.
  Worksheet worksheet_head(std::size_t sheet_index, std::uint32_t rows, bool merged_areas = false) const;

  // The worksheet at this position of sheets() as a stream of pieces of rows
  // (sheet_stream.h), for a sheet too large to hold at once: none when its part inflates
  // to fewer than min_bytes, the workbook is of another format, or the part does not
  // plainly allow cutting. The stream reads from this workbook, which must outlive it.
  // Throws Error as worksheet() does.
  std::unique_ptr<SheetStream> stream_worksheet(std::size_t sheet_index, std::uint64_t min_bytes) const;

  const std::filesystem::path& path() const;

  struct Impl;

 private:
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Worksheet {
 public:
  Worksheet(Worksheet&&) noexcept;
  Worksheet& operator=(Worksheet&&) noexcept;
  ~Worksheet();

  const std::string& title() const;

  // Bounding box of the cells that hold a value (formula cells count by their cached
  // value; formatted empty cells do not). A sheet without any value gives A1:A1.
  Rect used_range() const;

  // The last row that holds a value (0 when the sheet holds none).
  std::uint32_t last_value_row() const;
  // Read by Workbook::worksheet_head: whether the part holds cells below the rows read.
  bool has_cells_below_head() const;
  // The sheet's merged areas (<mergeCells>), as stored; none for a head read without them.
  const std::vector<Rect>& merged_areas() const;

  // The memory its values take, in bytes (what a reading pool counts against its budget).
  std::uint64_t bytes_held() const;

  // Calls fn once per row of the rectangle, top to bottom, with one value per column
  // from first_col to last_col (empty cells give empty values; rows beyond the last
  // stored row come out empty). The span is valid only during the call.
  void for_each_row(const Rect& rect, const std::function<void(std::span<const CellValue>)>& fn) const;
  // The same rows given by the cells they hold (SparseRow): the work follows the cells
  // stored, not the width of the rectangle, and a row without any costs the same little
  // however wide it is.
  void for_each_sparse_row(const Rect& rect, const std::function<void(const SparseRow&)>& fn) const;

  // One cell, 1-based.
  CellValue cell(std::uint32_t row, std::uint32_t col) const;

  struct Impl;
  explicit Worksheet(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tabulor::xlsx
