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
  if (v > -1e15 && v < 1e15) {
    const auto i = static_cast<std::int64_t>(v);
    if (static_cast<double>(i) == v) {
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
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      o = put(o, "0.");
      for (int z = -1; z > exp; --z) *o++ = '0';
      return put(o, std::string_view(digits, n));
    }
    const auto whole = static_cast<std::size_t>(exp) + 1;
    if (whole >= n) {
      o = put(o, std::string_view(digits, n));
      for (std::size_t z = n; z < whole; ++z) *o++ = '0';
      return o;
    }
    o = put(o, std::string_view(digits, whole));
    *o++ = '.';
    return put(o, std::string_view(digits + whole, n - whole));
  }
  *o++ = digits[0];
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

OutputStyles::OutputStyles()
    : date_fallback{custom_format("yyyy-mm-dd"), custom_format("hh:mm:ss"), custom_format("yyyy-mm-dd hh:mm:ss")} {}

std::uint32_t OutputStyles::style_of(FormatId format) {
  if (format == last_format) return last_xf;
  const bool known = format < xf_of_format.size() && xf_of_format[format] != 0;
  // An id no format code was interned under (or an empty code) shows as General.
  if (!known && !is_builtin_format(format) && custom_format_code(format).empty()) return 0;
  if (format >= xf_of_format.size()) xf_of_format.resize(std::size_t{format} + 1, 0);
  std::uint32_t* slot = &xf_of_format[format];
  if (*slot == 0 && format != kGeneralFormat) {
    *slot = static_cast<std::uint32_t>(xf_formats.size());
    xf_formats.push_back(format);
    StyleWidth sw;
    sw.code =
        is_builtin_format(format) ? std::string(builtin_format_code(format)) : std::string(custom_format_code(format));
    const unsigned a = display_width(sw.code, 0), b = display_width(sw.code, -1234567.891),
                   c = display_width(sw.code, 1e12);
    if (a == b && b == c) sw.fixed = static_cast<int>(a);
    xf_width.push_back(std::move(sw));
  }
  last_format = format;
  last_xf = *slot;
  return *slot;
}

unsigned OutputStyles::shown_width(std::uint32_t xf, double v) const {
  const StyleWidth& sw = xf_width[xf];
  if (sw.fixed >= 0) return static_cast<unsigned>(sw.fixed);
  if (xf == 0) {
    char text[40];
    return std::min<unsigned>(11, static_cast<unsigned>(put_number(text, v) - text));
  }
  return display_width(sw.code, v);
}

SheetXml::SheetXml(OutputStyles& styles, SharedStringTable& strings) : styles_(styles), strings_(strings) {}

std::string SheetXml::head(std::size_t& ref_at) {
  std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"";
  ref_at = head.size();
  head.append(kDimensionMax.size() + 1, ' ');  // ref, closing quote, padding
  head += "/>";
  return head;
}

void SheetXml::reset() {
  col_chars.clear();
  rows = min_row = max_row = min_col = max_col = 0;
}

// Widens the column for a number or date shown in style xf.
void SheetXml::measure(std::uint32_t col, std::uint32_t xf, double v) {
  if (col_chars.size() <= col) col_chars.resize(col + 1, 0);
  const auto w = static_cast<std::uint16_t>(std::min(styles_.shown_width(xf, v), 250u));
  if (w <= col_chars[col]) return;
  col_chars[col] = w;
  if (growth_) growth_->emplace_back(col, w);
}

void SheetXml::widen(std::uint32_t col, std::uint16_t chars) {
  if (col_chars.size() <= col) col_chars.resize(col + 1, 0);
  col_chars[col] = std::max(col_chars[col], chars);
}

void SheetXml::extend_range(std::uint32_t min_r, std::uint32_t max_r, std::uint32_t min_c, std::uint32_t max_c) {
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

std::string SheetXml::before_rows(bool selected) const {
  std::string pre = selected ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                             : "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>";
  pre += "<sheetFormatPr defaultRowHeight=\"15\"/>";
  std::string cols;
  for (std::size_t c = 1; c < col_chars.size(); ++c) {
    // The default width holds 8 digits, fewer of wider signs; a value of more than 7
    // gets its own width and a margin.
    if (col_chars[c] <= 7) continue;
    const std::string n = std::to_string(c);
    cols += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + std::to_string(std::min(col_chars[c] + 2, 255)) +
            "\" customWidth=\"1\"/>";
  }
  if (!cols.empty()) pre += "<cols>" + cols + "</cols>";
  pre += "<sheetData>";
  return pre;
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

void SheetXml::append_row(std::string& buf, std::span<const CellValue> row, bool measuring) {
  format_row(buf, row, measuring, [this](const CellValue& v) { return strings_.intern(v.text); });
}

void SheetXml::append_row(std::string& buf, std::span<const CellValue> row, bool measuring,
                          const std::uint32_t*& next_text, std::uint32_t text_base) {
  format_row(buf, row, measuring, [&next_text, text_base](const CellValue&) { return text_base + *next_text++; });
}

template <typename TextIndex>
void SheetXml::format_row(std::string& buf, std::span<const CellValue> row, bool measuring, TextIndex&& text_index) {
  const std::uint32_t r = ++rows;
  char rbuf[16];
  const auto rr = std::to_chars(rbuf, rbuf + sizeof rbuf, r);
  const std::string_view rtext(rbuf, static_cast<std::size_t>(rr.ptr - rbuf));
  if (!row.empty()) prefix_of(static_cast<std::uint32_t>(row.size()));
  // Every cell takes at most 64 bytes here (texts go to the shared strings, error codes
  // are short): the row is formatted straight into the buffer.
  const std::size_t used = buf.size();
  buf.resize(used + 64 * row.size() + 32);
  char* const base = buf.data();
  char* o = base + used;
  bool any = false;
  for (std::size_t k = 0; k < row.size(); ++k) {
    const CellValue& v = row[k];
    if (v.type == ValueType::Empty) continue;
    const auto col = static_cast<std::uint32_t>(k + 1);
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
            xf = styles_.style_of(styles_.date_format(v.date_kind));
          }
          if (measuring) measure(col, xf, v.number);
          o = put_style(o, xf);
          o = put_number(o, v.number);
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
