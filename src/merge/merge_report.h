// The account of a merge, the worksheet "合并清单" after the result's: one row per file
// found under the source folder, saying what became of it (merged, skipped and why, or not
// merged and why), the sheets it gave, the result rows it gave and where they lie, the
// cells whose texts were cut, and its kind. What a workbook gave is noted while the pass
// goes through the list, so the sources are read once; the rows are written after the
// result's, with the same writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_list.h"
#include "merge/merge_request.h"
#include "merge/result_rows.h"
#include "xlsx/row_pieces.h"
#include "xlsx/writer.h"

namespace tabulor::merge {

// Every file the account goes through, listed before the merge begins.
struct EveryFile {
  std::vector<std::filesystem::path> files;     // in list order, as files::list_every_file gives them
  std::vector<files::UnlistedFolder> unlisted;  // folders that could not be read
  std::filesystem::path result_file;            // the result being written, which may lie among them
};

// What one listed workbook gave the merge.
struct BookAccount {
  enum class Fate { Merged, Skipped };
  Fate fate = Fate::Skipped;
  std::string reason;                    // skipped: why it could not be read
  bool took_all_sheets_instead = false;  // the sheet asked for is not in it
  std::vector<std::string> sheets;       // the sheets it gave, in order
  std::uint64_t rows = 0;                // rows it gave the result
  // Where they lie: the first result row (counted over all result sheets, the rows
  // repeated at the top of later sheets left out) and how many rows down they reach.
  std::uint64_t first_row = 0;
  std::uint64_t reach = 0;
  std::vector<std::string> cut_cells;  // "Sheet1!B7"
};

class MergeReport {
 public:
  // The account of a merge of workbooks (the merge's list), over every_file.
  MergeReport(const MergeRequest& request, const std::vector<std::filesystem::path>& workbooks,
              const EveryFile& every_file);

  // Workbook index of the list could not be read and was skipped.
  void skipped(std::size_t index, const std::string& reason);
  // Workbook index gave these sheets and rows; the caller fills in where the rows lie.
  BookAccount& merged(std::size_t index, const std::vector<std::string>& sheets, bool took_all_sheets_instead,
                      const CutCells& cuts);

  // Writes the account as a further worksheet after the result's, which split divides
  // into sheets (to name where the rows lie). Throws xlsx::Error.
  void write_to(xlsx::Writer& writer, const xlsx::SheetSplit& split) const;

 private:
  const MergeRequest& request_;
  const std::vector<std::filesystem::path>& workbooks_;
  const EveryFile& every_file_;
  std::vector<BookAccount> books_;
};

}  // namespace tabulor::merge
