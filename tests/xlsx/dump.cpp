/*
 * Streams a workbook out sheet by sheet: a header line, then the non-empty cells of the used
 * range, row by row. Nothing is buffered or caught here, so when the reader throws partway, the
 * lines of earlier sheets are already in the stream.
 */
#include "dump.h"

#include <charconv>
#include <string>

#include "xlsx/reader.h"

namespace tabulor::xlsx::testing {

namespace {

void json_string(std::ostream& out, std::string_view s) {
  out << '"';
  // Unsigned matters: where char is signed, a UTF-8 byte from 0x80 up would be negative, pass the
  // < 0x20 test and be escaped. Here it goes out unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\')
      out << '\\' << c;
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out << buf;
    } else
      out << c;
  }
  out << '"';
}

void json_double(std::ostream& out, double d) {
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // whatever the locale.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Marks whole numbers as floats: 3 becomes 3.0, while 0.5 and 1e+22 stay as they are. The 'n'
  // leaves inf and nan without a suffix.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  out << s;
}

}  // namespace

void dump_workbook(const std::filesystem::path& path, std::ostream& out, bool texts) {
  Workbook wb = Workbook::open(path);
  const auto& sheets = wb.sheets();
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    Worksheet ws = wb.worksheet(i);
    const Rect u = ws.used_range();
    out << "{\"sheet\": ";
    json_string(out, ws.title());
    out << ", \"kind\": \""
        << (sheets[i].kind == SheetKind::Worksheet    ? "worksheet"
            : sheets[i].kind == SheetKind::Chartsheet ? "chartsheet"
                                                      : "other")
        << "\", \"used\": [" << u.first_row << ", " << u.last_row << ", " << u.first_col << ", " << u.last_col
        << "]}\n";
    if (ws.last_value_row() == 0) continue;
    std::uint32_t r = u.first_row;
    ws.for_each_row(u, [&](std::span<const CellValue> row) {
      for (std::size_t k = 0; k < row.size(); ++k) {
        const CellValue& v = row[k];
        // Gaps don't shift positions: with first_col 2, k = 3 is column 5 whether or not the cells
        // before it were empty.
        if (v.is_empty()) continue;
        out << '[' << r << ", " << (u.first_col + k) << ", ";
        switch (v.type) {
          case ValueType::Number:
            out << "\"n\", ";
            json_double(out, v.number);
            break;
          case ValueType::Text:
            out << "\"s\", ";
            json_string(out, texts ? v.text : std::string());
            break;
          case ValueType::Boolean: out << "\"b\", " << (v.boolean ? "true" : "false"); break;
          case ValueType::Error:
            out << "\"e\", ";
            json_string(out, texts ? v.text : std::string());
            break;
          case ValueType::DateTime:
            out << "\"d\", ";
            json_double(out, v.number);
            out << ", \""
                << (v.date_kind == DateKind::Date   ? "date"
                    : v.date_kind == DateKind::Time ? "time"
                                                    : "datetime")
                << '"';
            break;
          case ValueType::Empty: break;
        }
        out << "]\n";
      }
      // Counts rows without values too, so row numbers hold only if the callback runs once for
      // each row of u, in order.
      ++r;
    });
  }
}

}  // namespace tabulor::xlsx::testing
