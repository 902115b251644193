// The workbook as a whole: its package, the workbook part (the sheets in order, their
// parts, the date system) and the parts every sheet shares (strings, styles), which are
// read once, when the first worksheet is asked for.
#include "xlsx/reader.h"

#include <unordered_map>

#include "platform/files.h"
#include "xlsx/cell_store.h"
#include "xlsx/package.h"
#include "xlsx/reader_memory.h"
#include "xlsx/shared_strings.h"
#include "xlsx/sheet_builder.h"
#include "xlsx/sheet_parser.h"
#include "xlsx/sheet_stream_open.h"
#include "xlsx/styles.h"
#include "xlsx/xml.h"

namespace tabulor::xlsx {

using namespace detail;

struct Workbook::Impl {
  std::filesystem::path path;
  std::string name;  // file name for messages
  std::unique_ptr<Package> package;
  std::unique_ptr<SheetSource> source;  // a workbook of another format: reads its sheets
  std::vector<SheetInfo> sheets;
  std::vector<std::string> sheet_parts;  // empty: no part
  bool date1904 = false;
  std::string sst_part, styles_part;
  mutable std::shared_ptr<const SharedStrings> sst;
  mutable std::optional<CellStyles> styles;

  void load_workbook();

  // Two worksheets reading one part would parse the same bytes again for each: a small
  // file naming one big part for hundreds of sheets would take minutes. No workbook an
  // application writes does that, so it is refused as damaged.
  void refuse_shared_sheet_parts() const {
    std::unordered_map<const zip::ZipEntry*, std::size_t> first_sheet;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      if (sheets[i].kind != SheetKind::Worksheet) continue;
      const zip::ZipEntry* entry = package->find_part(sheet_parts[i]);
      if (entry && !first_sheet.emplace(entry, i).second)
        throw Error(Error::Kind::TooLarge, Error::Fault::SharedSheetPart, name, entry->name, {}, sheets[i].name);
    }
  }

  // The strings and styles, read when the first worksheet needs them.
  void load_shared_parts() const {
    // Each is tested on its own, so when the styles fail to read, the strings already read are
    // kept and the next worksheet tries only the styles again.
    if (!sst) sst = read_shared_strings(*package, sst_part);
    if (!styles) styles = read_styles(*package, styles_part);
  }

  // Reads the worksheet part into a new sheet of this title: whole, or with head_rows > 0
  // its first rows only (SheetParser::run).
  std::unique_ptr<Worksheet::Impl> parse_sheet(const zip::ZipEntry& entry, const std::string& title,
                                               std::uint32_t head_rows = 0, bool merged_areas = false) const {
    load_shared_parts();
    auto ws = std::make_unique<Worksheet::Impl>(title, sst);
    PartXml px(package->archive(), entry);
    // A cell takes about 24 bytes of XML or more: room for that many saves the copies of
    // growing (capped, as the size is only what the archive claims). Not for the first rows
    // alone, which are a small part of it.
    if (head_rows == 0)
      ws->cells.reserve(
          static_cast<std::size_t>(std::min<std::uint64_t>(entry.uncompressed_size / 24, std::uint64_t{1} << 22)));
    SheetParser parser(px.xml(), *sst, *styles, date1904, ws->cells);
    if (head_rows == 0 || merged_areas) parser.collect_merged_areas(ws->merged_areas);
    parser.run(head_rows);
    ws->cells_below_head = parser.stopped_at_head();
    return ws;
  }
};

void Workbook::Impl::load_workbook() {
  const std::string wb_part = package->find_workbook_part();
  const zip::ZipEntry* e = package->find_part(wb_part);
  struct Pending {
    std::string name, rid;
  };
  std::vector<Pending> pending;
  {
    PartXml px(package->archive(), *e);
    XmlReader& x = px.xml();
    for (auto ev = x.next(); ev != XmlReader::Event::Eof; ev = x.next()) {
      if (ev != XmlReader::Event::Start) continue;
      const auto ln = x.local_name();
      if (ln == "sheet") {
        Pending p;
        if (auto* a = x.attr_ns("name", false)) p.name = x.attr_value(*a);
        if (auto* a = x.attr_ns("id", true)) p.rid = x.attr_value(*a);
        pending.push_back(std::move(p));
      } else if (ln == "workbookPr") {
        if (auto* a = x.attr("date1904")) {
          const std::string v = x.attr_value(*a);
          date1904 = v == "1" || v == "true";
        }
      }
    }
  }
  const std::vector<Relationship> rels = package->read_rels(wb_part, !pending.empty());
  for (const Relationship& r : rels) {
    if (r.external) continue;
    if (r.type_suffix == "sharedStrings" && sst_part.empty()) sst_part = r.target;
    if (r.type_suffix == "styles" && styles_part.empty()) styles_part = r.target;
  }
  for (const Pending& p : pending) {
    SheetInfo info;
    info.name = p.name;
    info.kind = SheetKind::Other;
    std::string part;
    for (const Relationship& r : rels) {
      if (r.id != p.rid || r.external) continue;
      if (r.type_suffix == "worksheet")
        info.kind = SheetKind::Worksheet;
      else if (r.type_suffix == "chartsheet")
        info.kind = SheetKind::Chartsheet;
      part = r.target;
      break;
    }
    sheets.push_back(std::move(info));
    sheet_parts.push_back(part);
  }
}

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  const auto u8 = path.filename().u8string();
  impl->name.assign(u8.begin(), u8.end());
  std::error_code ec;
  if (platform::is_directory(path, ec)) throw Error(Error::Kind::Io, Error::Fault::Folder, impl->name);
  translating_zip_errors([&] {
    impl->package = std::make_unique<Package>(zip::open_file_source(path, impl->name), impl->name);
    impl->load_workbook();
  });
  impl->refuse_shared_sheet_parts();
  return Workbook(std::move(impl));
}

Workbook Workbook::of_sheets(const std::filesystem::path& path, std::vector<SheetInfo> sheets,
                             std::unique_ptr<SheetSource> source) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  const auto u8 = path.filename().u8string();
  impl->name.assign(u8.begin(), u8.end());
  impl->sheets = std::move(sheets);
  impl->source = std::move(source);
  return Workbook(std::move(impl));
}

const std::vector<SheetInfo>& Workbook::sheets() const { return impl_->sheets; }

std::vector<std::size_t> Workbook::worksheet_indices() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < impl_->sheets.size(); ++i)
    if (impl_->sheets[i].kind == SheetKind::Worksheet) out.push_back(i);
  return out;
}

// Compares byte for byte, so case matters; of several sheets with the same name the first is
// found.
std::optional<std::size_t> Workbook::find_sheet(std::string_view name) const {
  for (std::size_t i = 0; i < impl_->sheets.size(); ++i)
    if (impl_->sheets[i].name == name) return i;
  return std::nullopt;
}

Worksheet Workbook::worksheet(std::size_t sheet_index) const { return worksheet_head(sheet_index, 0); }

Worksheet Workbook::worksheet_head(std::size_t sheet_index, std::uint32_t rows, bool merged_areas) const {
  const Impl& m = *impl_;
  if (sheet_index >= m.sheets.size())
    throw Error(Error::Kind::NoSuchSheet, Error::Fault::NoSuchSheet, m.name, {}, {}, {}, sheet_index, m.sheets.size());
  const std::string& title = m.sheets[sheet_index].name;
  if (m.sheets[sheet_index].kind != SheetKind::Worksheet)
    return Worksheet(std::make_unique<Worksheet::Impl>(title, nullptr));
  if (m.source) return m.source->read(sheet_index, rows);
  const std::string& part = m.sheet_parts[sheet_index];
  const zip::ZipEntry* e = m.package->find_part(part);
  if (!e) throw Error(Error::Kind::MissingPart, Error::Fault::MissingSheetPart, m.name, part, {}, title);
  return Worksheet(translating_zip_errors([&] { return m.parse_sheet(*e, title, rows, merged_areas); }));
}

std::unique_ptr<SheetStream> Workbook::stream_worksheet(std::size_t sheet_index, std::uint64_t min_bytes) const {
  const Impl& m = *impl_;
  if (m.source || sheet_index >= m.sheets.size() || m.sheets[sheet_index].kind != SheetKind::Worksheet) return nullptr;
  const zip::ZipEntry* e = m.package->find_part(m.sheet_parts[sheet_index]);
  if (!e || e->uncompressed_size < min_bytes) return nullptr;
  return translating_zip_errors([&] {
    m.load_shared_parts();
    return open_sheet_stream(m.package->archive(), *e, m.sst, *m.styles, m.date1904, m.sheets[sheet_index].name);
  });
}

const std::filesystem::path& Workbook::path() const { return impl_->path; }

void detail::fuzz_read(const std::uint8_t* data, std::size_t size, const FuzzRow& row) {
  try {
    translating_zip_errors([&] {
      Workbook::Impl book;
      book.name = "fuzz.xlsx";
      book.package = std::make_unique<Package>(zip::memory_source(data, size), book.name);
      book.load_workbook();
      book.refuse_shared_sheet_parts();
      for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        if (book.sheets[i].kind != SheetKind::Worksheet) continue;
        const zip::ZipEntry* e = book.package->find_part(book.sheet_parts[i]);
        if (!e) continue;
        Worksheet sheet(book.parse_sheet(*e, book.sheets[i].name));
        Rect r = sheet.used_range();
        r.last_row = std::min(r.last_row, r.first_row + 1000);
        const std::string& name = book.sheets[i].name;
        sheet.for_each_row(r, [&](std::span<const CellValue> cells) {
          if (row) row(name, cells);
        });
      }
    });
  } catch (const Error&) {
  }
}

}  // namespace tabulor::xlsx
