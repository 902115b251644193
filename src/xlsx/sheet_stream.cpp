#include "xlsx/sheet_stream.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "xlsx/cell_reference.h"
#include "xlsx/cell_store.h"
#include "xlsx/package.h"
#include "xlsx/sheet_parser.h"
#include "xlsx/sheet_stream_open.h"
#include "xlsx/xml.h"

namespace tabulor::xlsx {

using namespace detail;

namespace {

// Each piece is parsed as a document of its own: the rows between these.
constexpr std::string_view kPieceOpen = "<worksheet><sheetData>";
constexpr std::string_view kPieceClose = "</sheetData></worksheet>";
constexpr std::string_view kDataOpen = "<sheetData>";
constexpr std::string_view kDataClose = "</sheetData";
// What the part may hold before <sheetData>, and what a row's start tag may take.
constexpr std::size_t kHeadLimit = std::size_t{1} << 20;
constexpr std::size_t kRowTagLimit = std::size_t{1} << 16;
constexpr std::size_t kReadBlock = std::size_t{256} << 10;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "A1" or "A1:J100" as a rectangle.
std::optional<Rect> parse_dimension_ref(std::string_view ref) {
  const auto cell = [](std::string_view text, std::uint32_t& row, std::uint32_t& col) {
    std::size_t letters = 0;
    while (letters < text.size() && ((text[letters] >= 'A' && text[letters] <= 'Z'))) ++letters;
    const std::optional<std::uint32_t> c = column_number(text.substr(0, letters));
    if (!c || letters == text.size() || text.size() - letters > 7) return false;
    std::uint32_t r = 0;
    for (std::size_t i = letters; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      r = r * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (r < 1 || r > kMaxRows) return false;
    row = r;
    col = *c;
    return true;
  };
  Rect rect;
  const std::size_t colon = ref.find(':');
  if (!cell(ref.substr(0, colon), rect.first_row, rect.first_col)) return std::nullopt;
  if (colon == std::string_view::npos) {
    rect.last_row = rect.first_row;
    rect.last_col = rect.first_col;
  } else if (!cell(ref.substr(colon + 1), rect.last_row, rect.last_col)) {
    return std::nullopt;
  }
  if (rect.last_row < rect.first_row || rect.last_col < rect.first_col) return std::nullopt;
  return rect;
}

// The value of attribute name in the start tag tag (from '<' to '>'), when it is there in
// plain form.
std::optional<std::string_view> plain_attribute(std::string_view tag, std::string_view name) {
  std::size_t at = tag.find_first_of(" \t\r\n");
  while (at != std::string_view::npos && at < tag.size()) {
    while (at < tag.size() && is_space(tag[at])) ++at;
    const std::size_t eq = tag.find('=', at);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = tag.substr(at, eq - at);
    while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
    std::size_t open = eq + 1;
    while (open < tag.size() && is_space(tag[open])) ++open;
    if (open >= tag.size() || (tag[open] != '"' && tag[open] != '\'')) return std::nullopt;
    const std::size_t close = tag.find(tag[open], open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (key == name) return tag.substr(open + 1, close - open - 1);
    at = close + 1;
  }
  return std::nullopt;
}

// Markup whose insides the cutting does not look into: comments, CDATA sections,
// processing instructions (and declarations).
bool has_opaque_markup(std::string_view text) {
  for (const char mark : {'!', '?'}) {
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, mark, text.end() - p))) != nullptr;
         ++p) {
      if (p > text.data() && p[-1] == '<') return true;
    }
  }
  return false;
}

}  // namespace

struct SheetStream::Impl {
  std::unique_ptr<zip::ZipArchive::Stream> stream;
  std::shared_ptr<const SharedStrings> shared;
  const CellStyles* styles = nullptr;
  bool date1904 = false;
  std::string file, part, title;
  Rect dimension;
  std::string head;     // the part up to and with <sheetData>
  std::string pending;  // bytes read and not yet handed out
  bool input_done = false;
  bool data_done = false;
  std::uint32_t next_first_row = 1;

  // Reads until pending holds at least want bytes or the part ends; false at its end.
  bool fill(std::size_t want) {
    while (pending.size() < want && !input_done) {
      const std::size_t had = pending.size();
      pending.resize(had + kReadBlock);
      std::size_t got = 0;
      try {
        got = stream->read(pending.data() + had, kReadBlock);
      } catch (const zip::ZipError&) {
        throw StreamRefused();
      }
      pending.resize(had + got);
      if (got == 0) input_done = true;
    }
    return pending.size() >= want;
  }

  // What lies outside the rows (the part's head and its rest after </sheetData>) checked as
  // the whole sheet's reading checks it.
  void check_outside_rows(std::size_t data_end) {
    std::string outside = head;
    outside.append(pending, data_end, std::string::npos);
    try {
      CellStore cells(shared);
      std::vector<Rect> merged_areas;
      XmlReader xml(std::string_view(outside), file, part);
      SheetParser parser(xml, *shared, *styles, date1904, cells);
      parser.collect_merged_areas(merged_areas);
      parser.run();
      if (cells.last_value_row() != 0) throw StreamRefused();
    } catch (const Error&) {
      throw StreamRefused();
    }
  }

  void hand_out(SheetPiece& piece, std::size_t end) {
    piece.xml.clear();
    piece.xml.reserve(kPieceOpen.size() + end + kPieceClose.size());
    piece.xml += kPieceOpen;
    piece.xml.append(pending, 0, end);
    piece.xml += kPieceClose;
  }
};

SheetStream::SheetStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SheetStream::~SheetStream() = default;

Rect SheetStream::dimension() const { return impl_->dimension; }

bool SheetStream::next_piece(SheetPiece& piece) {
  Impl& m = *impl_;
  if (m.data_done) return false;
  piece.first_row = m.next_first_row;
  std::size_t from = kPieceBytes;
  while (true) {
    m.fill(from + kReadBlock);
    const std::string_view data(m.pending);
    const std::size_t at = from < data.size() ? data.find("<row", from) : std::string_view::npos;
    if (at == std::string_view::npos) {
      if (!m.input_done) {
        from = std::max(from, data.size() >= 3 ? data.size() - 3 : 0);
        continue;
      }
      // The last rows: up to </sheetData>.
      const std::size_t end = data.find(kDataClose);
      if (end == std::string_view::npos) throw StreamRefused();
      m.check_outside_rows(end);
      m.hand_out(piece, end);
      piece.last_row = kMaxRows;
      piece.last = true;
      m.data_done = true;
      m.pending.clear();
      m.pending.shrink_to_fit();
      return true;
    }
    // A row's start tag, whole.
    std::size_t tag_end = std::string_view::npos;
    while ((tag_end = m.pending.find('>', at)) == std::string::npos) {
      if (m.pending.size() - at > kRowTagLimit || !m.fill(m.pending.size() + 1)) throw StreamRefused();
    }
    const std::string_view tag = std::string_view(m.pending).substr(at, tag_end + 1 - at);
    from = at + 4;
    if (tag.size() <= 5 || !is_space(tag[4])) continue;  // <rows...>, <row>: no place to cut
    const std::optional<std::string_view> r = plain_attribute(tag, "r");
    if (!r || r->empty() || r->size() > 7 || r->find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::uint32_t row = static_cast<std::uint32_t>(std::stoul(std::string(*r)));
    // The rows must come in order for the pieces to be read apart. (A </sheetData> before
    // the cut leaves the piece's markup unbalanced: its reading refuses it.)
    if (row <= piece.first_row || row > kMaxRows) throw StreamRefused();
    m.hand_out(piece, at);
    m.pending.erase(0, at);
    piece.last_row = row - 1;
    piece.last = false;
    m.next_first_row = row;
    return true;
  }
}

Worksheet SheetStream::read_piece(const SheetPiece& piece) const {
  const Impl& m = *impl_;
  const std::string_view rows =
      std::string_view(piece.xml).substr(kPieceOpen.size(), piece.xml.size() - kPieceOpen.size() - kPieceClose.size());
  if (has_opaque_markup(rows)) throw StreamRefused();
  auto sheet = std::make_unique<Worksheet::Impl>(m.title, m.shared);
  sheet->cells.reserve(rows.size() / 24);
  try {
    XmlReader xml(std::string_view(piece.xml), m.file, m.part);
    SheetParser parser(xml, *m.shared, *m.styles, m.date1904, sheet->cells);
    parser.run();
  } catch (const Error&) {
    throw StreamRefused();
  }
  const CellStore& cells = sheet->cells;
  if (cells.last_value_row() != 0) {
    // Its cells within its rows and within the claimed range.
    const Rect used = cells.used_range();
    const Rect& d = m.dimension;
    if (used.first_row < piece.first_row || used.last_row > piece.last_row || used.first_row < d.first_row ||
        used.last_row > d.last_row || used.first_col < d.first_col || used.last_col > d.last_col)
      throw StreamRefused();
  }
  return Worksheet(std::move(sheet));
}

std::unique_ptr<SheetStream> detail::open_sheet_stream(const zip::ZipArchive& archive, const zip::ZipEntry& entry,
                                                       std::shared_ptr<const SharedStrings> shared,
                                                       const CellStyles& styles, bool date1904, std::string title) {
  if (entry.uncompressed_size > part_size_limit(entry)) return nullptr;
  auto m = std::make_unique<SheetStream::Impl>();
  m->stream = std::make_unique<zip::ZipArchive::Stream>(archive, entry);
  m->shared = std::move(shared);
  m->styles = &styles;
  m->date1904 = date1904;
  m->file = archive.display_name();
  m->part = entry.name;
  m->title = std::move(title);
  try {
    // The head, up to <sheetData>, in plain markup, with a <dimension> that names a range.
    std::size_t open = std::string::npos;
    std::size_t looked = 0;
    while ((open = m->pending.find(kDataOpen, looked)) == std::string::npos) {
      looked = m->pending.size() >= kDataOpen.size() ? m->pending.size() - kDataOpen.size() : 0;
      if (m->pending.size() > kHeadLimit || !m->fill(m->pending.size() + 1)) return nullptr;
    }
    const std::size_t data_begin = open + kDataOpen.size();
    m->head = m->pending.substr(0, data_begin);
    m->pending.erase(0, data_begin);
    const std::string_view head(m->head);
    if (head.size() < 2 || static_cast<unsigned char>(head[0]) == 0xEF || head[0] == '\0' || head[1] == '\0')
      return nullptr;  // a byte order mark or UTF-16: read whole
    if (head.find("<!") != std::string_view::npos) return nullptr;
    const std::size_t dim = head.find("<dimension");
    if (dim == std::string_view::npos || dim + 10 >= head.size() || !is_space(head[dim + 10])) return nullptr;
    const std::size_t dim_end = head.find('>', dim);
    if (dim_end == std::string_view::npos) return nullptr;
    const std::optional<std::string_view> ref = plain_attribute(head.substr(dim, dim_end + 1 - dim), "ref");
    const std::optional<Rect> rect = ref ? parse_dimension_ref(*ref) : std::nullopt;
    if (!rect) return nullptr;
    m->dimension = *rect;
  } catch (const StreamRefused&) {
    return nullptr;
  }
  return std::make_unique<SheetStream>(std::move(m));
}

}  // namespace tabulor::xlsx
