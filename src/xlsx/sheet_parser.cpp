/*
 * Reads the cells of a worksheet part by two routes that share one state. Inside the sheet data,
 * next() first lets scan_fast consume whole cells and row tags from the reader's buffer; whatever
 * it stops at comes back as an event for start_tag and end_tag, after which the fast route is
 * tried again. Both routes fix a cell's position with place_cell and check past_head before
 * storing anything, so they can alternate from one cell to the next. The store is finished once,
 * when the events end.
 */
#include "xlsx/sheet_parser.h"

#include <algorithm>

#include "xlsx/cell_reference.h"
#include "xlsx/markup_scan.h"
#include "xlsx/value_text.h"

namespace tabulor::xlsx::detail {

// The reader, strings, styles and store are held by reference, so they must outlive the parser.
SheetParser::SheetParser(XmlReader& xml, const SharedStrings& shared, const CellStyles& styles, bool date1904,
                         CellStore& out)
    : x_(xml), shared_(shared), styles_(styles), date1904_(date1904), out_(out) {}

// The match is exact and case-sensitive, and an empty t counts as Other. A cell with no t does not
// get here: its callers start from Number.
SheetParser::CellType SheetParser::cell_type(std::string_view t) {
  if (t == "s") return CellType::SharedString;
  if (t == "n") return CellType::Number;
  if (t == "str") return CellType::FormulaString;
  if (t == "inlineStr") return CellType::InlineString;
  if (t == "b") return CellType::Boolean;
  if (t == "e") return CellType::ErrorValue;
  if (t == "d") return CellType::IsoDate;
  return CellType::Other;
}

// An index that does not parse, or does not fit below 0xFFFFFFFF, falls back to style 0 instead of
// failing the sheet: "7" gives 7, "x" gives 0.
std::uint32_t SheetParser::style_index(std::string_view s) {
  std::uint64_t v = 0;
  return parse_uint(s, v) && v < 0xFFFFFFFFu ? static_cast<std::uint32_t>(v) : 0;
}

void SheetParser::run(std::uint32_t head_rows) {
  head_rows_ = head_rows;
  for (auto ev = x_.next(); ev != XmlReader::Event::Eof; ev = next()) {
    if (ev == XmlReader::Event::Start)
      start_tag();
    else
      end_tag();
  }
  // Reached also when the reading stopped at the head rows, but not when an error is thrown: the
  // store is then left unfinished.
  out_.finish();
}

XmlReader::Event SheetParser::next() {
  // Not inside a cell: its remaining tags belong to the generic route that opened it, and
  // scan_fast expects to stand between cells or rows.
  if (in_data_ && !in_cell_) scan_fast();
  // Tested after scan_fast, which may itself have come upon the first cell below the head. With
  // merged areas wanted, reading goes on, as they are looked for outside the sheet data.
  if (head_done_ && !merged_areas_) return XmlReader::Event::Eof;
  return x_.next();
}

void SheetParser::start_tag() {
  const std::string_view ln = x_.local_name();
  if (!in_data_) {
    if (ln == "sheetData" && !x_.self_closing()) {
      in_data_ = true;
    } else if (ln == "mergeCell" && merged_areas_) {
      if (const auto* a = x_.attr_ns("ref", false)) add_merged_area(a->raw);
    }
    return;
  }
  if (head_done_) return;  // scanning on for the merged areas: the cells are not wanted
  if (ln.size() == 1 && ln[0] == 'c') {
    std::uint32_t ref_col = 0, ref_row = 0, style = 0;
    CellType type = CellType::Number;
    for (const auto& a : x_.attrs()) {
      if (!a.prefix.empty() || a.local.size() != 1) continue;
      if (a.local[0] == 'r') {
        parse_ref(a.raw, ref_col, ref_row);
        // A reference that is merely malformed leaves a 0 for place_cell to fill in; one that
        // points past the sheet throws. The error quotes at most 32 characters of it.
        if ((!ref_col || !ref_row) && ref_beyond_sheet(a.raw)) beyond_sheet(std::string(a.raw.substr(0, 32)));
      } else if (a.local[0] == 't')
        type = cell_type(a.raw);
      else if (a.local[0] == 's')
        style = style_index(a.raw);
    }
    // Done even for an empty cell, because a following cell without a reference counts on from
    // this column.
    place_cell(ref_col, ref_row, type, style);
    // Without in_cell_ set, the tags inside a cell to the right of the last column are ignored, so
    // its value is dropped without an error.
    if (x_.self_closing() || cell_col_ > kMaxCols) return;
    in_cell_ = true;
    in_v_ = in_is_ = in_t_ = have_v_ = have_is_ = false;
    phonetic_depth_ = 0;
    value_raw_ok_ = false;
  } else if (in_cell_) {
    if (ln.size() == 1 && ln[0] == 'v') {
      if (x_.self_closing()) {
        have_v_ = true;
        value_raw_ok_ = true;
        value_raw_ = {};
      } else {
        in_v_ = true;
      }
    } else if (ln == "is") {
      if (!x_.self_closing()) in_is_ = true, inline_text_.clear();
      have_is_ = true;
    } else if (in_is_ && ln == "rPh" && !x_.self_closing()) {
      ++phonetic_depth_;
    } else if (in_is_ && ln.size() == 1 && ln[0] == 't' && phonetic_depth_ == 0 && !x_.self_closing()) {
      // Text inside <rPh> is a reading aid and not part of the value, so a <t> counts only at
      // phonetic depth 0.
      in_t_ = true;
    }
  } else if (ln == "row") {
    const auto* a = x_.attr_ns("r", false);
    start_row(a ? a->raw : std::string_view());
  }
}

void SheetParser::end_tag() {
  const std::string_view ln = x_.local_name();
  if (in_v_ && ln.size() == 1 && ln[0] == 'v') {
    in_v_ = false;
    have_v_ = true;
    // Copied: the parser's buffer may move before the cell ends.
    const bool plain_kind = type_ == CellType::Number || type_ == CellType::SharedString || type_ == CellType::Boolean;
    // Numbers, indexes and booleans can be taken as they stand when the reader finds the text
    // plain; other kinds go through its decoding.
    if (x_.raw_text_plain() && plain_kind) {
      value_text_.assign(x_.raw_text());
    } else {
      value_text_.clear();
      x_.append_text(value_text_);
    }
    // Makes finish_cell read value_text_ and not the view into the parser's buffer.
    value_raw_ok_ = false;
  } else if (in_t_ && ln.size() == 1 && ln[0] == 't') {
    // Appended, not assigned: a rich text holds several <t>, so runs "Ab" and "c" give "Abc".
    x_.append_text(inline_text_);
    in_t_ = false;
  } else if (in_is_ && ln == "rPh") {
    --phonetic_depth_;
  } else if (in_is_ && ln == "is") {
    in_is_ = false;
  } else if (in_cell_ && ln.size() == 1 && ln[0] == 'c') {
    in_cell_ = false;
    // A cell can still lie below the last row here, since rows without a number count up
    // unchecked; it is dropped.
    if (cell_row_ >= 1 && cell_row_ <= kMaxRows) finish_cell();
  } else if (ln == "sheetData") {
    in_data_ = false;
  }
}

// A reference without a colon is an area of one cell: "B2" gives row 2, column 2 for both corners.
// "A1:C3" is kept, "C3:A1" is not.
void SheetParser::add_merged_area(std::string_view ref) {
  const std::size_t colon = ref.find(':');
  Rect area;
  parse_ref(ref.substr(0, colon), area.first_col, area.first_row);
  if (colon == std::string_view::npos) {
    area.last_col = area.first_col;
    area.last_row = area.first_row;
  } else {
    parse_ref(ref.substr(colon + 1), area.last_col, area.last_row);
  }
  // An area that names no cell, or names its corners backwards, merges nothing.
  if (area.first_col == 0 || area.first_row == 0 || area.last_col < area.first_col || area.last_row < area.first_row)
    return;
  merged_areas_->push_back(area);
}

void SheetParser::start_row(std::string_view r) {
  std::uint32_t number = 0;
  std::uint64_t v = 0;
  const bool digits = !r.empty() && std::all_of(r.begin(), r.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Only a number made wholly of digits can refuse the sheet: 1048577 throws, naming
  // "1048577:1048577". Zero or other text is treated as a missing number.
  if (digits && (!parse_uint(r, v) || v > kMaxRows)) {
    const std::string row(r.substr(0, 32));
    beyond_sheet(row + ":" + row);
  }
  if (!r.empty() && parse_uint(r, v) && v >= 1 && v <= kMaxRows) number = static_cast<std::uint32_t>(v);
  // A row without a usable number follows the previous one, and the first such row is row 1.
  // Clearing col_ next makes its first unreferenced cell land in column A.
  row_ = number ? number : row_ + 1;
  col_ = 0;
}

void SheetParser::place_cell(std::uint32_t ref_col, std::uint32_t ref_row, CellType type, std::uint32_t style) {
  type_ = type;
  style_ = style;
  cell_col_ = ref_col ? ref_col : col_ + 1;
  // The cell's own row wins over the enclosing row's number, and row_ keeps its value unless no
  // row has been seen yet. So in row 5, after C5, a cell without r becomes D5.
  cell_row_ = ref_row ? ref_row : (row_ ? row_ : 1);
  if (!row_) row_ = cell_row_;
  col_ = cell_col_;
}

void SheetParser::beyond_sheet(std::string reference) const {
  throw Error(Error::Kind::BadXml, Error::Fault::BeyondTheSheet, x_.file(), x_.part(), {}, std::move(reference));
}

// Names the cell by cell_col_ and cell_row_, so place_cell must have run for it first.
void SheetParser::bad_cell(Error::Fault fault, std::string detail, std::uint64_t index, std::uint64_t count) const {
  throw Error(Error::Kind::BadXml, fault, x_.file(), x_.part(), column_letters(cell_col_) + std::to_string(cell_row_),
              std::move(detail), index, count);
}

void SheetParser::store_number(double d) {
  StoredCell c;
  // A number's format rides in len, which only texts use.
  c.len = styles_.format(style_);
  if (const auto kind = styles_.date_kind(style_)) {
    c.type = StoredType::DateTime;
    c.kind = *kind;
    // The 1904 system counts days from 1904-01-01: only a value shown as a date
    // moves to the 1900 count; a time of day or an elapsed duration ([h]:mm) is
    // the same amount of time in either system.
    c.number = date1904_ && c.kind != DateKind::Time ? d + kDays1900To1904 : d;
  } else {
    c.type = StoredType::Number;
    c.number = d;
  }
  out_.add(c, cell_row_, cell_col_);
}

void SheetParser::store_shared(std::uint64_t idx) {
  // Checked before storing, because the cell keeps the index and not the text: with 3 strings,
  // indexes 0 to 2 pass and 3 is refused.
  if (idx >= shared_.size()) bad_cell(Error::Fault::UnknownSharedString, {}, idx, shared_.size());
  StoredCell c;
  c.type = StoredType::Shared;
  c.offset = idx;
  c.len = styles_.text_format(style_);  // len is free in a shared-string cell
  out_.add(c, cell_row_, cell_col_);
}

bool SheetParser::past_head() {
  // Counting starts at the first stored row: with 10 head rows and a first value in row 5, rows 5
  // to 14 are kept and a cell in row 15 ends the head. The sum is made in 64 bits so that a huge
  // head_rows_ cannot wrap. Once set, head_done_ stays set, whatever rows follow.
  if (head_rows_ > 0 && out_.in_order() && out_.first_row() != 0 &&
      std::uint64_t{cell_row_} >= std::uint64_t{out_.first_row()} + head_rows_) {
    head_done_ = true;
  }
  return head_done_;
}

void SheetParser::finish_cell() {
  // Comes before the value is looked at, so a cell without a value below the head also ends it.
  if (past_head()) return;
  std::string_view v;
  if (have_v_) v = value_raw_ok_ ? value_raw_ : std::string_view(value_text_);
  StoredCell c;
  switch (type_) {
    case CellType::Number: {
      if (!have_v_ || v.empty()) return;
      double d;
      // Text that is no number, in a cell said to hold one, is kept as text rather than lost or
      // refused.
      if (!parse_double(v, d)) {
        scratch_.assign(v);
        out_.add_text(StoredType::Text, scratch_, cell_row_, cell_col_, styles_.text_format(style_));
        return;
      }
      store_number(d);
      return;
    }
    case CellType::SharedString: {
      if (!have_v_ || v.empty()) return;
      std::uint64_t idx;
      if (!parse_uint(v, idx)) bad_cell(Error::Fault::BadSharedStringIndex);
      store_shared(idx);
      return;
    }
    case CellType::Boolean:
      if (!have_v_ || v.empty()) return;
      c.type = StoredType::Boolean;
      // Whatever is not exactly "0" or "false" counts as true.
      c.number = (v == "0" || v == "false") ? 0 : 1;
      out_.add(c, cell_row_, cell_col_);
      return;
    case CellType::ErrorValue:
      if (!have_v_ || v.empty()) return;
      scratch_.assign(v);
      out_.add_text(StoredType::Error, scratch_, cell_row_, cell_col_);
      return;
    case CellType::FormulaString:
      if (!have_v_ || v.empty()) return;
      scratch_.assign(v);
      decode_x_escapes(scratch_);
      out_.add_text(StoredType::Text, scratch_, cell_row_, cell_col_, styles_.text_format(style_));
      return;
    case CellType::InlineString:
      if (!have_is_) return;
      decode_x_escapes(inline_text_);
      out_.add_text(StoredType::Text, inline_text_, cell_row_, cell_col_, styles_.text_format(style_));
      return;
    case CellType::IsoDate: {
      if (!have_v_ || v.empty()) return;
      double serial;
      DateKind kind;
      if (!parse_iso_date(v, serial, kind)) bad_cell(Error::Fault::BadDate, std::string(v.substr(0, 64)));
      // A date style overrides the kind read from the text and supplies the format; without one,
      // the format stays 0. The serial gets no 1904 shift here, unlike in store_number.
      if (const auto shown = styles_.date_kind(style_)) {
        kind = *shown;
        c.len = styles_.format(style_);
      }
      c.type = StoredType::DateTime;
      c.kind = kind;
      c.number = serial;
      out_.add(c, cell_row_, cell_col_);
      return;
    }
    case CellType::Other: return;
  }
}

const char* SheetParser::scan_plain_cell(const char* p, const char* e) {
  // The loops below look up to 16 bytes past where they last checked e, and the value's
  // end tags are 8 more: all that stays within the bytes at hand.
  if (e - p < 64) return nullptr;
  e -= 32;
  std::uint32_t ref_col = 0, ref_row = 0, style = 0;
  CellType type = CellType::Number;
  for (;;) {
    if (p >= e) return nullptr;
    if (*p == '>') break;
    if (p[0] != ' ' || p[2] != '=' || p[3] != '"') return nullptr;
    const char name = p[1];
    p += 4;
    // Each branch must leave p on the closing quote, which the step after them skips.
    if (name == 'r') {
      // parse_ref's rules, read up to the quote: up to 4 letters, then up to 8 digits.
      const char* const q = p;
      std::uint32_t c = 0, r = 0;
      const char* const letters_end = p + 4;
      for (; p < letters_end; ++p) {
        // Setting bit 0x20 folds capitals to small letters, and the unsigned subtraction turns
        // anything below 'a' into a large number, so one comparison ends the letters. "AB12" gives
        // column 1 * 26 + 2 = 28, row 12. Four letters and eight digits cannot overflow 32 bits.
        const unsigned u = (static_cast<unsigned char>(*p) | 0x20u) - 'a';
        if (u > 25) break;
        c = c * 26 + u + 1;
      }
      const char* const digits_end = p + 8;
      for (; p < digits_end; ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (d > 9) break;
        r = r * 10 + d;
      }
      if (*p != '"') {
        p = find_char(p, e, '"');
        if (!p) return nullptr;
        parse_ref(std::string_view(q, static_cast<std::size_t>(p - q)), ref_col, ref_row);
        if (ref_beyond_sheet(std::string_view(q, static_cast<std::size_t>(p - q)))) return nullptr;
      } else {
        if (c > kMaxCols || r > kMaxRows) return nullptr;  // the generic path refuses it
        // 0 means "not given", and place_cell then fills in that half.
        ref_col = (c >= 1 && c <= kMaxCols) ? c : 0;
        ref_row = (r >= 1 && r <= kMaxRows) ? r : 0;
      }
    } else if (name == 't') {
      if (p[0] == 's' && p[1] == '"') {
        type = CellType::SharedString;
        p += 1;
      } else {
        const char* const q = p;
        p = find_char(p, e, '"');
        if (!p) return nullptr;
        type = cell_type(std::string_view(q, static_cast<std::size_t>(p - q)));
      }
    } else if (name == 's') {
      const char* const q = p;
      std::uint32_t v = 0;
      // Nine digits always fit in 32 bits; longer or odd values go to style_index.
      for (int k = 0; k < 9; ++k, ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (d > 9) break;
        v = v * 10 + d;
      }
      if (*p != '"' || p == q) {
        p = find_char(p, e, '"');
        if (!p) return nullptr;
        v = style_index(std::string_view(q, static_cast<std::size_t>(p - q)));
      }
      style = v;
    } else {
      return nullptr;
    }
    ++p;  // the closing quote
  }
  ++p;  // '>'
  if (type != CellType::Number && type != CellType::SharedString) return nullptr;
  if ((ref_col ? ref_col : col_ + 1) > kMaxCols) return nullptr;
  if (p[0] != '<' || p[1] != 'v' || p[2] != '>') return nullptr;
  p += 3;
  // The digits, read as parse_double and parse_uint read them when they are short: an
  // optional minus, then at most 19 digits with at most one point among them.
  const bool neg = *p == '-';
  p += neg;
  std::uint64_t v = 0;
  std::size_t digits = 0, frac = 0;
  bool dot = false;
  // For "-12.50" this leaves v = 1250, digits = 4, frac = 2, and the value becomes -(1250 / 100) =
  // -12.5. A longer run of digits may wrap v, but the limit of 19 below rejects it before v is
  // used. An exponent stops the loop at its letter and fails the same test.
  for (; p < e; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d <= 9) {
      v = v * 10 + d;
      ++digits;
      frac += dot;
    } else if (*p == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (p >= e || *p != '<' || digits == 0 || digits > 19) return nullptr;
  if (p[1] != '/' || p[2] != 'v' || p[3] != '>' || p[4] != '<' || p[5] != '/' || p[6] != 'c' || p[7] != '>')
    return nullptr;
  double number = 0;
  if (type == CellType::Number) {
    // Up to 2^53 every integer is an exact double, which the single rounding below depends on.
    if (v > (std::uint64_t{1} << 53) || frac > 22) return nullptr;
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Both exact doubles: one correctly rounded division, as in parse_double.
    const double m = frac ? static_cast<double>(v) / kPow10[frac] : static_cast<double>(v);
    number = neg ? -m : m;
  } else if (neg || dot) {
    return nullptr;  // not an index: the generic path reports it
  }
  // The first change of state. No nullptr may be returned from here on, or the cell would be read
  // and stored a second time.
  place_cell(ref_col, ref_row, type, style);
  if (cell_row_ >= 1 && cell_row_ <= kMaxRows && !past_head()) {
    if (type == CellType::Number)
      store_number(number);
    else
      store_shared(v);
  }
  return p + 8;
}

const char* SheetParser::scan_cell(const char* p, const char* e) {
  if (const char* q = scan_plain_cell(p, e)) return q;
  std::uint32_t ref_col = 0, ref_row = 0, style = 0;
  CellType type = CellType::Number;
  bool closed = false;
  // The plain scan changed nothing, so the attributes are read again from the start, now in any
  // form scan_attrs accepts.
  p = scan_attrs(p, e, closed, [&](std::string_view n, std::string_view v) {
    if (n.size() != 1) return;
    if (n[0] == 'r') {
      parse_ref(v, ref_col, ref_row);
      if ((!ref_col || !ref_row) && ref_beyond_sheet(v)) beyond_sheet(std::string(v.substr(0, 32)));
    } else if (n[0] == 't')
      type = cell_type(v);
    else if (n[0] == 's')
      style = style_index(v);
  });
  if (!p) return nullptr;
  if ((ref_col ? ref_col : col_ + 1) > kMaxCols) return nullptr;
  bool got_v = false, got_is = false, raw_ok = false;
  std::string_view raw, text;
  if (!closed) {
    for (;;) {
      p = skip_ws(p, e);
      if (e - p < 4) return nullptr;
      if (p[0] != '<') return nullptr;
      if (p[1] == '/') {
        if (p[2] != 'c' || p[3] != '>') return nullptr;
        p += 4;
        break;
      }
      if (at(p, e, "<v>")) {
        if (got_v) return nullptr;
        p = scan_value(p + 3, e, "</v>", raw, raw_ok);
        if (!p) return nullptr;
        got_v = true;
        if (!raw_ok) {
          // Overwriting this buffer is harmless even if a later check gives up: end_tag refills it
          // before the generic route uses it.
          value_text_.clear();
          if (!append_xml_text(value_text_, raw.data(), raw.data() + raw.size())) return nullptr;
        }
      } else if (at(p, e, "<v/>")) {
        if (got_v) return nullptr;
        p += 4;
        got_v = raw_ok = true;
        raw = {};
      } else if (p[1] == 'f' && tag_name_end(p[2])) {
        bool f_closed = false;
        p = scan_attrs(p + 2, e, f_closed, [](std::string_view, std::string_view) {});
        if (!p) return nullptr;
        // The formula's text is scanned just to find its end; the cell's value comes from <v>.
        if (!f_closed && !(p = scan_text(p, e, "</f>", text))) return nullptr;
      } else if (at(p, e, "<is>")) {
        if (got_is) return nullptr;
        p = skip_ws(p + 4, e);
        // Only a single <t> directly inside <is> is taken here. Rich text runs and phonetic parts
        // go to the generic route, which joins and filters them.
        if (!at(p, e, "<t") || p + 2 >= e || !tag_name_end(p[2])) return nullptr;
        bool t_closed = false;
        p = scan_attrs(p + 2, e, t_closed, [](std::string_view, std::string_view) {});
        if (!p || t_closed) return nullptr;
        p = scan_text(p, e, "</t>", text);
        if (!p) return nullptr;
        p = skip_ws(p, e);
        if (!at(p, e, "</is>")) return nullptr;
        p += 5;
        inline_text_.clear();
        if (!append_xml_text(inline_text_, text.data(), text.data() + text.size())) return nullptr;
        got_is = true;
      } else {
        return nullptr;
      }
    }
  }
  // The whole cell is read: the same steps as the generic path.
  place_cell(ref_col, ref_row, type, style);
  if (closed) return p;
  have_v_ = got_v;
  have_is_ = got_is;
  value_raw_ok_ = raw_ok;
  // This view points into the parser's buffer, so finish_cell has to use it before scan_fast steps
  // the reader on.
  value_raw_ = raw;
  if (cell_row_ >= 1 && cell_row_ <= kMaxRows) finish_cell();
  return p;
}

void SheetParser::scan_fast() {
  const std::string_view w = x_.unparsed();
  const char* const b = w.data();
  const char* const e = b + w.size();
  const char* p = b;
  while (!head_done_ || merged_areas_ != nullptr) {
    p = skip_ws(p, e);
    // Six bytes are the length of "</row>" and cover the name tests below.
    if (e - p < 6 || p[0] != '<') break;
    if (p[1] == 'c' && tag_name_end(p[2])) {
      const char* q = scan_cell(p + 2, e);
      if (!q) break;
      p = q;
    } else if (p[1] == 'r' && p[2] == 'o' && p[3] == 'w' && tag_name_end(p[4])) {
      std::string_view r;
      bool first_r = true, closed = false;
      const char* q = scan_attrs(p + 4, e, closed, [&](std::string_view n, std::string_view v) {
        if (n != "r" || !first_r) return;
        first_r = false;
        r = v;
      });
      // Given up before start_row, so that a row tag cut off by the buffer's end is not counted
      // twice.
      if (!q) break;
      start_row(r);
      // The reader does not see the tags consumed here, so it is told of each opening and closing
      // to keep its nesting right. A self-closed row needs neither.
      if (!closed) x_.opened("row");
      p = q;
    } else if (at(p, e, "</row>")) {
      x_.closed("row");
      p += 6;
    } else {
      break;
    }
  }
  // p has moved only past items read whole, so the reader resumes exactly at the first one not
  // handled here.
  x_.step(static_cast<std::size_t>(p - b));
}

}  // namespace tabulor::xlsx::detail
