/*
 * Keeps an account per workbook of the merge's list and turns these accounts into the rows of one
 * further worksheet. The constructor makes a slot for each workbook, skipped and merged fill the
 * slots by list index, and write_to reads them once the result's rows are written. write_to
 * follows the wider listing of files, looks each path up among the workbooks, and writes either
 * the workbook's account or the reason why the file was not merged. The report keeps references to
 * the request, the list and the listing, so these must outlive it and stay unchanged.
 */
#include "merge/merge_report.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "merge/merge_texts.h"
#include "merge/prepared_book.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "xlsx/value.h"

namespace tabulor::merge {
namespace {

using xlsx::CellValue;

// Positions of the cells in a row; kColumns comes last and so equals their number, 10. The heads
// are written in the order of kReportColumns, so a column added or moved here must be added or
// moved there too.
enum Column : std::size_t {
  kFile,
  kKind,
  kFate,
  kSheets,
  kRows,
  kResultSheets,
  kFirstRow,
  kLastRow,
  kCutCount,
  kCutCells,
  kColumns
};

// A text as a cell holds it: one too long for a cell keeps what fits.
CellValue text_cell(const std::string& text) {
  if (!xlsx::too_long_for_a_cell(text)) return CellValue::of_text(text);
  return CellValue::of_text(std::string_view(text).substr(0, xlsx::cell_limit_prefix(text)));
}

// The kind of a file: its extension in lower case, without the dot.
std::string kind_of(const std::filesystem::path& path) {
  std::string extension = platform::ascii_lower(platform::path_to_utf8(path.extension()));
  // ".XLSX" has become ".xlsx" and now gives "xlsx"; a name without an extension stays an empty
  // text.
  if (!extension.empty()) extension.erase(0, 1);
  return extension;
}

// Joins the first listed items and, when some are left out, adds the full count: five items with
// listed 2 give "a、b…等5个". Passing items.size() as listed names them all.
std::string joined(const std::vector<std::string>& items, std::size_t listed) {
  std::string text;
  for (std::size_t i = 0; i < items.size() && i < listed; ++i) {
    if (i > 0) text += "、";
    text += items[i];
  }
  if (items.size() > listed) text += "…等" + std::to_string(items.size()) + "个";
  return text;
}

// Why a file found under the source folder is not in the merge's list.
std::string not_listed_reason(const std::filesystem::path& file, const EveryFile& every_file,
                              const MergeRequest& request) {
  if (platform::path_to_utf8(file.filename()).starts_with("~$")) return std::string(kReportOwnerFile);
  std::error_code ec;
  // Asks the file system whether both paths are the same file, so a different spelling of the
  // result's path still matches. If the question fails, the file is taken for one of another kind.
  if (platform::equivalent(file, every_file.result_file, ec) && !ec) return std::string(kReportResultFile);
  std::string reason(kReportOtherKind);
  if (!request.all_kinds) {
    // Asks merged_extensions again with all_kinds switched on, in a copy because the request is
    // const. With the option off, a csv file gets the hint that it would be merged, while a txt
    // file gets the plain reason.
    MergeRequest all_kinds = request;
    all_kinds.all_kinds = true;
    const std::vector<std::string> kinds = merged_extensions(all_kinds);
    if (std::find(kinds.begin(), kinds.end(), kind_of(file)) != kinds.end()) reason += kReportOtherKindHint;
  }
  return reason;
}

}  // namespace

// books_ gets its full size here and is never resized. A slot nobody has filled reads as Skipped
// with an empty reason.
MergeReport::MergeReport(const MergeRequest& request, const std::vector<std::filesystem::path>& workbooks,
                         const EveryFile& every_file)
    : request_(request), workbooks_(workbooks), every_file_(every_file), books_(workbooks.size()) {}

void MergeReport::skipped(std::size_t index, const std::string& reason) {
  BookAccount& book = books_[index];
  // Starting from a blank account drops the sheets, rows and cut cells of an earlier note for the
  // same index.
  book = BookAccount{};
  book.fate = BookAccount::Fate::Skipped;
  book.reason = reason;
}

// Returns the slot itself so that the caller can set rows, first_row and reach, which stay 0 until
// then. The reference stays valid as long as the report, because books_ does not grow.
BookAccount& MergeReport::merged(std::size_t index, const std::vector<std::string>& sheets,
                                 bool took_all_sheets_instead, const CutCells& cuts) {
  BookAccount& book = books_[index];
  book = BookAccount{};
  book.fate = BookAccount::Fate::Merged;
  book.sheets = sheets;
  book.took_all_sheets_instead = took_all_sheets_instead;
  for (const CutCell& cut : cuts) book.cut_cells.push_back(cut.sheet + "!" + cut.cell);
  return book;
}

void MergeReport::write_to(xlsx::Writer& writer, const xlsx::SheetSplit& split) const {
  writer.add_sheet(std::string(kReportSheetName), xlsx::Writer::SheetStart::Empty);
  writer.begin_text_run();
  std::vector<CellValue> row;
  for (const std::string_view head : kReportColumns) row.push_back(CellValue::of_text(head));
  writer.append_row(row);

  // Fills the shared row from one account but does not append it; both callers below do that.
  const auto book_row = [&](std::size_t index) {
    const BookAccount& book = books_[index];
    const std::filesystem::path& path = workbooks_[index];
    // Clears what the previous file left in the row, so the early returns below leave the
    // remaining cells blank.
    row.assign(kColumns, CellValue{});
    row[kFile] = text_cell(relative_path_of(path, request_));
    row[kKind] = text_cell(kind_of(path));
    if (book.fate == BookAccount::Fate::Skipped) {
      row[kFate] = text_cell(report_skipped_text(book.reason));
      return;
    }
    if (book.sheets.empty()) {
      row[kFate] = text_cell(std::string(kReportNoSheets));
      return;
    }
    row[kFate] = text_cell(std::string(book.took_all_sheets_instead ? kReportAllSheetsInstead : kReportMerged));
    row[kSheets] = text_cell(joined(book.sheets, book.sheets.size()));
    row[kRows] = CellValue::of_number(static_cast<double>(book.rows));
    // With a reach of 0 there is no place to name, and the last row computed below would lie
    // before the first.
    if (book.reach > 0) {
      const xlsx::SheetSplit::Place first = split.place(book.first_row);
      // The last row is inclusive: first_row 5 and reach 3 give rows 5, 6 and 7, hence the minus
      // one. The two places may fall on different sheets.
      const xlsx::SheetSplit::Place last = split.place(book.first_row + book.reach - 1);
      row[kResultSheets] = text_cell(report_sheets_text(first.sheet, last.sheet));
      // before counts from 0 within its sheet, while row numbers shown to the user start at 1.
      row[kFirstRow] = CellValue::of_number(first.before + 1.0);
      row[kLastRow] = CellValue::of_number(last.before + 1.0);
    }
    row[kCutCount] = CellValue::of_number(static_cast<double>(book.cut_cells.size()));
    if (!book.cut_cells.empty()) row[kCutCells] = text_cell(joined(book.cut_cells, kReportCutCellsListed));
  };

  // The files in the order they were found, each merged workbook where it lies among them.
  std::unordered_map<std::filesystem::path::string_type, std::size_t> listed;
  // Paths match by their native text, so both listings must spell a path alike. For a path listed
  // twice, emplace keeps the first index, and the second is written by the loop over unwritten
  // workbooks.
  for (std::size_t i = 0; i < workbooks_.size(); ++i) listed.emplace(workbooks_[i].native(), i);
  std::vector<bool> written(workbooks_.size(), false);
  for (const std::filesystem::path& file : every_file_.files) {
    if (const auto found = listed.find(file.native()); found != listed.end()) {
      book_row(found->second);
      written[found->second] = true;
    } else {
      row.assign(kColumns, CellValue{});
      row[kFile] = text_cell(relative_path_of(file, request_));
      row[kKind] = text_cell(kind_of(file));
      row[kFate] = text_cell(not_listed_reason(file, every_file_, request_));
    }
    writer.append_row(row);
  }
  // A workbook that appeared between the two listings is accounted for all the same.
  for (std::size_t i = 0; i < workbooks_.size(); ++i) {
    if (written[i]) continue;
    book_row(i);
    writer.append_row(row);
  }
  for (const files::UnlistedFolder& folder : every_file_.unlisted) {
    row.assign(kColumns, CellValue{});
    row[kFile] = text_cell(relative_path_of(folder.path, request_));
    row[kKind] = text_cell(std::string(kReportFolderKind));
    row[kFate] = text_cell(std::string(kReportUnlistedFolder));
    writer.append_row(row);
  }
}

}  // namespace tabulor::merge
