#include "xlsx/sheet_xml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "xlsx/cell_reference.h"
#include "xlsx/numfmt.h"
#include "xlsx/shared_string_table.h"

namespace tabulor::xlsx::detail {

bool is_error_code(std::string_view e) {
  static constexpr std::string_view codes[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                               "#NAME?", "#NUM!",   "#N/A",    "#GETTING_DATA"};
  for (auto c : codes)
    if (c == e) return true;
  return false;
}

namespace {

// Does not check for room: the caller must have made enough.
char* put(char* o, std::string_view t) {
  std::memcpy(o, t.data(), t.size());
  return o + t.size();
}

// A number as Excel writes it: a whole number of up to 15 digits in plain digits (so
// readers take it for an integer), anything else in the shortest digits that read back
// to the same double, placed in fixed notation for decimal exponents -4..15 and in
// exponent form ("1E+16", "1.5E-7") only beyond. A negative zero keeps its sign as
// "-0.0", which every reader parses back to -0.0.
char* put_number(char* o, double v) {
  // The range is tested before the cast because converting a double that does not fit in 64 bits
  // is undefined.
  if (v > -1e15 && v < 1e15) {
    const auto i = static_cast<std::int64_t>(v);
    if (static_cast<double>(i) == v) {
      // The integer has lost the sign of a negative zero, so it is looked up in v.
      if (i == 0 && std::signbit(v)) return put(o, "-0.0");
      return std::to_chars(o, o + 24, i).ptr;
    }
  }
  char sci[40];
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') *o++ = *p++;
  char digits[24];
  std::size_t n = 0;
  // Splits the scientific form into digits and exponent: 1234.5 comes as "1.2345e+03" and gives
  // the digits 12345 and exponent 3, so four digits go before the point.
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exp = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is read as part of
  // the number.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      o = put(o, "0.");
      // For 0.00015 the digits are 15 and the exponent -4, so three zeros follow the point.
      for (int z = -1; z > exp; --z) *o++ = '0';
      return put(o, std::string_view(digits, n));
    }
    const auto whole = static_cast<std::size_t>(exp) + 1;
    if (whole >= n) {
      o = put(o, std::string_view(digits, n));
      // Fills up to the decimal point: 1e15 has the single digit 1 and exponent 15, so fifteen
      // zeros are added.
      for (std::size_t z = n; z < whole; ++z) *o++ = '0';
      return o;
    }
    o = put(o, std::string_view(digits, whole));
    *o++ = '.';
    return put(o, std::string_view(digits + whole, n - whole));
  }
  *o++ = digits[0];
  // A single digit takes no point, hence "1E+16" and not "1.E+16".
  if (n > 1) {
    *o++ = '.';
    o = put(o, std::string_view(digits + 1, n - 1));
  }
  *o++ = 'E';
  *o++ = exp < 0 ? '-' : '+';
  return std::to_chars(o, o + 8, exp < 0 ? -exp : exp).ptr;
}

// The style attribute and the start of the value: "\"><v>" or "\" s=\"N\"><v>".
char* put_style(char* o, std::uint32_t xf) {
  if (xf == 0) return put(o, "\"><v>");
  o = put(o, "\" s=\"");
  o = std::to_chars(o, o + 12, xf).ptr;
  return put(o, "\"><v>");
}

}  // namespace

FormatId fallback_date_format(DateKind kind) {
  // Interned once: every workbook's notes ask for them.
  static const FormatId ids[3] = {custom_format("yyyy-mm-dd"), custom_format("hh:mm:ss"),
                                  custom_format("yyyy-mm-dd hh:mm:ss")};
  return ids[static_cast<int>(kind)];
}

std::uint32_t OutputStyles::style_of(FormatId format) {
  if (format == last_format) return last_xf;
  const bool known = format < xf_of_format.size() && xf_of_format[format] != 0;
  // An id no format code was interned under (or an empty code) shows as General.
  if (!known && !is_builtin_format(format) && custom_format_code(format).empty()) return 0;
  if (format >= xf_of_format.size()) xf_of_format.resize(std::size_t{format} + 1, 0);
  std::uint32_t xf = xf_of_format[format];
  if (xf == 0 && format != kGeneralFormat) {
    if (!is_builtin_format(format) && customs == kMaxCustomFormats) {
      simplified_ = true;
      xf = style_of(builtin_stand_in(custom_format_code(format)));
    } else {
      if (!is_builtin_format(format)) ++customs;
      xf = static_cast<std::uint32_t>(xf_formats.size());
      xf_formats.push_back(format);
      xf_code.emplace_back(is_builtin_format(format) ? builtin_format_code(format) : custom_format_code(format));
      xf_width.emplace_back(xf_code.back());
    }
    xf_of_format[format] = xf;
  }
  last_format = format;
  last_xf = xf;
  return xf;
}

unsigned OutputStyles::shown_text_width(std::uint32_t xf, std::string_view text) const {
  const std::string_view section = text_section(xf_code[xf]);
  return section.empty() ? 0 : text_display_width(section, text);
}

SheetXml::SheetXml(OutputStyles& styles, SharedStringTable& strings) : styles_(styles), strings_(strings) {}

void SheetXml::reset() {
  col_chars.clear();
  col_fit.clear();
  rows = min_row = max_row = min_col = max_col = 0;
}

void SheetXml::widen(std::uint32_t col, std::uint16_t chars) {
  if (col_chars.size() <= col) col_chars.resize(col + 1, 0);
  col_chars[col] = std::max(col_chars[col], chars);
}

ColumnWidths SheetXml::widths() const {
  ColumnWidths out;
  for (std::uint32_t c = 1; c < col_chars.size(); ++c)
    if (col_chars[c] != 0) out.emplace_back(c, col_chars[c]);
  return out;
}

void SheetXml::extend_range(std::uint32_t min_r, std::uint32_t max_r, std::uint32_t min_c, std::uint32_t max_c) {
  // Rows count from 1, so a last row of 0 marks an empty range; it must not pull the minimums down
  // to 0.
  if (max_r == 0) return;
  if (min_row == 0) {
    min_row = min_r, max_row = max_r, min_col = min_c, max_col = max_c;
    return;
  }
  min_row = std::min(min_row, min_r);
  max_row = std::max(max_row, max_r);
  min_col = std::min(min_col, min_c);
  max_col = std::max(max_col, max_c);
}

namespace {

// Columns side by side that get one width.
struct ColumnRun {
  std::uint32_t first, last;
  std::uint16_t chars;
};

std::string cols_xml(const std::vector<ColumnRun>& runs) {
  if (runs.empty()) return {};
  std::string cols = "<cols>";
  for (const ColumnRun& r : runs) {
    cols += "<col min=\"" + std::to_string(r.first) + "\" max=\"" + std::to_string(r.last) + "\" width=\"" +
            std::to_string(std::min(r.chars + 2, 255)) + "\" customWidth=\"1\"/>";
  }
  return cols + "</cols>";
}

}  // namespace

std::string SheetXml::head(bool selected, std::size_t size) const {
  std::string start =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"" +
      dimension_ref() + "\"/>";
  std::string rest = selected ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                              : "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>";
  rest += "<sheetFormatPr defaultRowHeight=\"15\"/>";
  // The default width holds 8 digits, fewer of wider signs; a value of more than 7 gets
  // its own width and a margin, neighbours of the same width one <col> between them.
  std::vector<ColumnRun> runs;
  for (std::uint32_t c = 1; c < col_chars.size(); ++c) {
    if (col_chars[c] <= 7) continue;
    if (!runs.empty() && runs.back().last + 1 == c && runs.back().chars == col_chars[c])
      ++runs.back().last;
    else
      runs.push_back({c, c, col_chars[c]});
  }
  constexpr std::string_view kRowsStart = "<sheetData>";
  std::string cols = cols_xml(runs);
  // Too many widths for the room: each pair of neighbours becomes one run of the wider
  // width, until they fit. Columns come out wider than they need, never narrower.
  while (start.size() + rest.size() + cols.size() + kRowsStart.size() > size && runs.size() > 1) {
    std::vector<ColumnRun> halved;
    for (std::size_t k = 0; k < runs.size(); k += 2) {
      ColumnRun r = runs[k];
      if (k + 1 < runs.size()) r = {r.first, runs[k + 1].last, std::max(r.chars, runs[k + 1].chars)};
      halved.push_back(r);
    }
    runs = std::move(halved);
    cols = cols_xml(runs);
  }
  std::string head = std::move(start);
  const std::size_t used = head.size() + rest.size() + cols.size() + kRowsStart.size();
  head.append(size > used ? size - used : 0, ' ');
  head += rest;
  head += cols;
  head += kRowsStart;
  return head;
}

std::string_view SheetXml::tail() {
  return "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
         "footer=\"0.3\"/></worksheet>";
}

std::string SheetXml::dimension_ref() const {
  if (max_row == 0) return "A1";
  std::string ref = column_letters(min_col) + std::to_string(min_row);
  if (min_row != max_row || min_col != max_col) ref += ":" + column_letters(max_col) + std::to_string(max_row);
  return ref;
}

const SheetXml::CellPrefix& SheetXml::prefix_of(std::uint32_t col) {
  while (cell_prefix.size() <= col) {
    CellPrefix c{};
    const std::string t = "<c r=\"" + column_letters(static_cast<std::uint32_t>(cell_prefix.size()));
    std::memcpy(c.text, t.data(), t.size());
    c.len = static_cast<std::uint8_t>(t.size());
    cell_prefix.push_back(c);
  }
  return cell_prefix[col];
}

void SheetXml::append_row(std::string& buf, const SparseRow& row) {
  format_row(buf, row, [this](const CellValue& v) { return strings_.intern(v.text); });
}

void SheetXml::append_row(std::string& buf, const SparseRow& row, const std::uint32_t*& next_text,
                          std::uint32_t text_base) {
  format_row(buf, row, [&next_text, text_base](const CellValue&) { return text_base + *next_text++; });
}

template <typename TextIndex>
void SheetXml::format_row(std::string& buf, const SparseRow& row, TextIndex&& text_index) {
  const std::uint32_t r = ++rows;
  if (row.values.empty()) return;  // an empty row is only counted
  char rbuf[16];
  const auto rr = std::to_chars(rbuf, rbuf + sizeof rbuf, r);
  const std::string_view rtext(rbuf, static_cast<std::size_t>(rr.ptr - rbuf));
  const std::uint32_t last_col = row.columns.back() + 1;
  prefix_of(last_col);
  if (col_chars.size() <= last_col) col_chars.resize(std::size_t{last_col} + 1, 0);
  if (col_fit.size() <= last_col) col_fit.resize(std::size_t{last_col} + 1);
  // Every cell takes at most 64 bytes here (texts go to the shared strings, error codes
  // are short): the row is formatted straight into the buffer.
  const std::size_t used = buf.size();
  buf.resize(used + 64 * row.values.size() + 32);
  char* const base = buf.data();
  char* o = base + used;
  bool any = false;
  for (std::size_t k = 0; k < row.values.size(); ++k) {
    const CellValue& v = row.values[k];
    if (v.type == ValueType::Empty) continue;
    const std::uint32_t col = row.columns[k] + 1;
    if (!any) {
      o = put(o, "<row r=\"");
      o = put(o, rtext);
      o = put(o, "\">");
      any = true;
      if (min_row == 0) min_row = r, min_col = col, max_col = col;
      max_row = r;
    }
    min_col = std::min(min_col, col);
    max_col = std::max(max_col, col);
    const CellPrefix& cp = cell_prefix[col];
    std::memcpy(o, cp.text, sizeof cp.text);
    o += cp.len;
    o = put(o, rtext);
    switch (v.type) {
      case ValueType::Number:
      case ValueType::DateTime:
        if (std::isfinite(v.number)) {
          // A number without a format of its own is General (style 0); a date without one
          // gets the plain format of its kind.
          std::uint32_t xf = 0;
          if (v.format != kGeneralFormat) {
            xf = styles_.style_of(v.format);
          } else if (v.type == ValueType::DateTime) {
            xf = styles_.style_of(fallback_date_format(v.date_kind));
          }
          o = put_style(o, xf);
          char* const digits = o;
          o = put_number(o, v.number);
          // General shows the digits written, rounded to fit 11 characters; any other
          // format is measured by its code, unless the column's widest so far already
          // holds any value of that magnitude.
          if (xf == 0) {
            const auto chars = static_cast<std::uint16_t>(std::min<std::ptrdiff_t>(11, o - digits));
            if (chars > col_chars[col]) col_chars[col] = chars;
          } else if (ColumnFit& fit = col_fit[col]; fit.xf != xf || !(std::fabs(v.number) < fit.below)) {
            const auto chars = static_cast<std::uint16_t>(std::min(styles_.shown_width(xf, v.number), 250u));
            if (chars > col_chars[col]) col_chars[col] = chars;
            fit = {xf, styles_.fits_below(xf, col_chars[col])};
          }
          o = put(o, "</v></c>");
        } else {
          o = put(o, "\" t=\"e\"><v>#NUM!</v></c>");
        }
        break;
      case ValueType::Boolean: o = put(o, v.boolean ? "\" t=\"b\"><v>1</v></c>" : "\" t=\"b\"><v>0</v></c>"); break;
      case ValueType::Error:
        if (is_error_code(v.text)) {
          o = put(o, "\" t=\"e\"><v>");
          o = put(o, v.text);
          o = put(o, "</v></c>");
          break;
        }
        [[fallthrough]];  // an error code Excel would not know is kept as its text
      case ValueType::Text: {
        // A text in a format that shows texts keeps it ("客户："@ shows 客户：张三), and its
        // column is made as wide as the text shown; other texts take no part in the widths.
        const std::uint32_t xf =
            v.type == ValueType::Text && v.format != kGeneralFormat ? styles_.style_of(v.format) : 0;
        if (xf != 0) {
          o = put(o, "\" s=\"");
          o = std::to_chars(o, o + 12, xf).ptr;
          const auto chars = static_cast<std::uint16_t>(std::min(styles_.shown_text_width(xf, v.text), 250u));
          if (chars > col_chars[col]) col_chars[col] = chars;
        }
        o = put(o, "\" t=\"s\"><v>");
        o = std::to_chars(o, o + 16, text_index(v)).ptr;
        o = put(o, "</v></c>");
        break;
      }
      case ValueType::Empty: break;
    }
  }
  if (any) o = put(o, "</row>");
  buf.resize(static_cast<std::size_t>(o - base));
}

}  // namespace tabulor::xlsx::detail
