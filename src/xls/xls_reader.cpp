// Opening an .xls workbook: the container, its workbook stream and the globals; the
// worksheets are read when asked for.
#include <algorithm>

#include "platform/paths.h"
#include "xls/error.h"
#include "xls/little_endian.h"
#include "xls/reader.h"
#include "xls/workbook_globals.h"
#include "xlsx/sheet_builder.h"

namespace tabulor::xls {

using namespace detail;

namespace {

struct OpenBook {
  std::unique_ptr<CompoundFile> file;  // the stream reads through it: it never moves
  std::unique_ptr<ByteSource> bare;    // or through this, a stream without a container
  Stream stream;
  WorkbookGlobals globals;
};

OpenBook open_book(std::unique_ptr<ByteSource> source, const std::string& name) {
  if (source->size() == 0) throw Error(Error::Fault::EmptyFile, name);
  OpenBook book;
  if (!has_compound_signature(*source)) {
    // Excel 2, 3 and 4 wrote the BIFF stream as the file itself, without a container, and
    // some writers do so with a BIFF5 or BIFF8 stream.
    std::uint8_t head[2] = {};
    if (!source->read(0, head, 2) || !is_bof(le16(head))) throw Error(Error::Fault::NotCompoundFile, name);
    book.bare = std::move(source);
    book.stream = Stream::whole_source(*book.bare, name);
    book.globals = read_globals(book.stream);
    return book;
  }
  book.file = std::make_unique<CompoundFile>(std::move(source), name);
  // Excel 97 and later write "Workbook", Excel 5 and 95 "Book" (some writers in capitals).
  std::optional<Stream> stream = book.file->open_stream("Workbook");
  if (!stream) stream = book.file->open_stream("Book");
  if (!stream) {
    if (book.file->has_stream("EncryptedPackage")) throw Error(Error::Fault::EncryptedPackage, name);
    throw Error(Error::Fault::NoWorkbookStream, name);
  }
  book.stream = *std::move(stream);
  book.globals = read_globals(book.stream);
  return book;
}

class XlsSheets : public xlsx::SheetSource {
 public:
  explicit XlsSheets(OpenBook book) : book_(std::move(book)) {}
  xlsx::Worksheet read(std::size_t sheet_index, std::uint32_t) const override {
    return read_sheet(book_.stream, book_.globals, book_.globals.sheets.at(sheet_index));
  }

 private:
  OpenBook book_;
};

}  // namespace

xlsx::Workbook open_xls(const std::filesystem::path& path) {
  const std::string name = platform::path_to_utf8(path.filename());
  OpenBook book = open_book(open_file_source(path, name), name);
  std::vector<xlsx::SheetInfo> infos;
  for (const SheetEntry& s : book.globals.sheets) infos.push_back(s.info);
  return xlsx::Workbook::of_sheets(path, std::move(infos), std::make_unique<XlsSheets>(std::move(book)));
}

void fuzz_read_xls(const std::uint8_t* data, std::size_t size, const FuzzRow& row) {
  try {
    const OpenBook book = open_book(memory_source(data, size), "fuzz.xls");
    for (const SheetEntry& s : book.globals.sheets) {
      if (s.info.kind != xlsx::SheetKind::Worksheet) continue;
      const xlsx::Worksheet sheet = read_sheet(book.stream, book.globals, s);
      xlsx::Rect r = sheet.used_range();
      r.last_row = std::min(r.last_row, r.first_row + 1000);
      sheet.for_each_row(r, [&](std::span<const xlsx::CellValue> cells) {
        if (row) row(s.info.name, cells);
      });
    }
  } catch (const Error&) {
  }
}

}  // namespace tabulor::xls
