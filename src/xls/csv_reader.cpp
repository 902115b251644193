// CSV text files as workbooks of one worksheet. The text's encoding is its byte-order
// mark's, else UTF-8 when every byte sequence is valid UTF-8, else GB18030 (the GBK of
// Chinese Excel's exports). Fields follow RFC 4180 (quotes, doubled quotes, line breaks
// inside quotes, CRLF or LF); a field that is a plain decimal number becomes a number and
// one written as a date (and time) becomes that date with its own format; every other
// field stays text exactly as written, so codes with leading zeros and long ID numbers
// keep every digit.
#include <cstring>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "xls/error.h"
#include "xls/reader.h"
#include "xlsx/sheet_builder.h"

namespace tabulor::xls {
namespace {

constexpr unsigned kGb18030 = 54936;

std::string read_whole_file(const std::filesystem::path& path, const std::string& name) {
  std::error_code ec;
  if (platform::is_directory(path, ec)) throw Error(Error::Fault::Folder, name);
  std::FILE* file = platform::open_file(path, "rb");
  if (!file) throw Error(Error::Fault::Io, name, {}, std::strerror(errno));
  std::string bytes;
  char buffer[64 * 1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw Error(Error::Fault::Io, name, {}, "read failed");
  return bytes;
}

// The text as UTF-8, by the rule above.
std::string decode(std::string_view bytes, const std::string& name) {
  std::optional<std::string> text;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
    if (platform::is_valid_utf8(bytes)) text = std::string(bytes);
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    text = platform::code_page_to_utf8(1200, bytes.substr(2));
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    text = platform::code_page_to_utf8(1201, bytes.substr(2));
  } else if (platform::is_valid_utf8(bytes)) {
    text = std::string(bytes);
  } else {
    text = platform::code_page_to_utf8(kGb18030, bytes);
  }
  if (!text || text->find('\0') != std::string::npos) throw Error(Error::Fault::NotText, name);
  return *std::move(text);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number: an optional minus, digits without leading zeros (but "0" and
// "0.x"), an optional fraction; at most 15 significant digits, what a double keeps.
std::optional<double> plain_number(std::string_view f) {
  std::string_view s = f;
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  const std::size_t point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty())) return std::nullopt;
  for (const char c : whole)
    if (!is_digit(c)) return std::nullopt;
  for (const char c : fraction)
    if (!is_digit(c)) return std::nullopt;
  if (whole.size() > 1 && whole.front() == '0') return std::nullopt;
  std::size_t significant = whole == "0" ? 0 : whole.size();
  std::size_t first = 0;
  if (significant == 0)
    while (first < fraction.size() && fraction[first] == '0') ++first;
  significant += fraction.size() - first;
  if (significant > 15) return std::nullopt;
  return std::strtod(std::string(f).c_str(), nullptr);
}

// Reads n to m digits at s[at...] as a number.
bool digits(std::string_view s, std::size_t& at, std::size_t min, std::size_t max, int& out) {
  std::size_t n = 0;
  out = 0;
  while (at + n < s.size() && n < max && is_digit(s[at + n])) out = out * 10 + (s[at + n++] - '0');
  at += n;
  return n >= min;
}

// Days of the 1900 date system (1 = 1900-01-01, with Excel's 1900-02-29 at 60).
std::optional<double> excel_serial(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap)) return std::nullopt;
  // Days from 1970-01-01 (the civil-date rule of H. Hinnant), moved to Excel's count.
  const int yy = y - (m <= 2);
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;
  double serial = static_cast<double>(days + 25569);
  if (serial < 61) serial -= 1;  // before Excel's phantom 1900-02-29
  return serial;
}

struct CsvDate {
  double serial;
  xlsx::DateKind kind;
  std::string format;
};

// yyyy-mm-dd or yyyy/m/d, either followed by " hh:mm" or " hh:mm:ss".
std::optional<CsvDate> csv_date(std::string_view s) {
  std::size_t at = 0;
  int y, m, d;
  if (!digits(s, at, 4, 4, y) || at >= s.size() || (s[at] != '-' && s[at] != '/')) return std::nullopt;
  const char sep = s[at++];
  const std::size_t min = sep == '-' ? 2 : 1;
  if (!digits(s, at, min, 2, m) || at >= s.size() || s[at++] != sep || !digits(s, at, min, 2, d)) return std::nullopt;
  std::optional<double> serial = excel_serial(y, m, d);
  if (!serial) return std::nullopt;
  CsvDate out{*serial, xlsx::DateKind::Date, sep == '-' ? "yyyy-mm-dd" : "yyyy/m/d"};
  if (at == s.size()) return out;
  int h, mi, sec = 0;
  if (s[at++] != ' ' || !digits(s, at, 2, 2, h) || at >= s.size() || s[at++] != ':' || !digits(s, at, 2, 2, mi))
    return std::nullopt;
  bool seconds = false;
  if (at < s.size()) {
    if (s[at++] != ':' || !digits(s, at, 2, 2, sec) || at != s.size()) return std::nullopt;
    seconds = true;
  }
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  out.serial += (h * 3600 + mi * 60 + sec) / 86400.0;
  out.kind = xlsx::DateKind::DateTime;
  out.format += seconds ? " hh:mm:ss" : " hh:mm";
  return out;
}

class CsvSheet : public xlsx::SheetSource {
 public:
  CsvSheet(std::filesystem::path path, std::string name, std::string title)
      : path_(std::move(path)), name_(std::move(name)), title_(std::move(title)) {}
  xlsx::Worksheet read(std::size_t, std::uint32_t) const override {
    return parse(decode(read_whole_file(path_, name_), name_), name_, title_);
  }

  static xlsx::Worksheet parse(const std::string& text, const std::string& name, const std::string& title) {
    xlsx::SheetBuilder out(title);
    const std::size_t first_line_end = text.find('\n');
    const std::string_view first_line = std::string_view(text).substr(0, first_line_end);
    const char separator =
        first_line.find('\t') != std::string_view::npos && first_line.find(',') == std::string_view::npos ? '\t' : ',';
    std::uint32_t row = 1, col = 1;
    std::string field;
    std::size_t at = 0;
    const std::size_t size = text.size();
    while (at < size) {
      bool quoted = false;
      field.clear();
      if (text[at] == '"') {
        quoted = true;
        ++at;
        while (at < size) {
          if (text[at] == '"') {
            if (at + 1 < size && text[at + 1] == '"') {
              field += '"';
              at += 2;
              continue;
            }
            ++at;
            break;
          }
          field += text[at++];
        }
        // What follows a closing quote up to the separator is kept, as Excel keeps it.
        while (at < size && text[at] != separator && text[at] != '\n' && text[at] != '\r') field += text[at++];
      } else {
        const std::size_t end = text.find_first_of(separator == ',' ? ",\r\n" : "\t\r\n", at);
        const std::size_t stop = end == std::string::npos ? size : end;
        field.assign(text, at, stop - at);
        at = stop;
      }
      if (!field.empty() || quoted) store(out, row, col, field, name);
      if (at >= size) break;
      if (text[at] == separator) {
        ++at;
        if (++col > xlsx::kMaxCols) throw Error(Error::Fault::TooManyColumns, name, {}, {}, 0, row);
        continue;
      }
      // A line break: CRLF, LF, or a CR alone.
      if (text[at] == '\r' && at + 1 < size && text[at + 1] == '\n') ++at;
      ++at;
      col = 1;
      if (at < size && ++row > xlsx::kMaxRows)
        throw Error(Error::Fault::TooManyRows, name, {}, {}, 0, 0, xlsx::kMaxRows);
    }
    return out.finish();
  }

 private:
  static void store(xlsx::SheetBuilder& out, std::uint32_t row, std::uint32_t col, const std::string& field,
                    const std::string&) {
    if (field.empty()) return;
    if (const auto number = plain_number(field)) {
      out.number(row, col, *number, xlsx::CellFormat{});
    } else if (const auto date = csv_date(field)) {
      out.datetime(row, col, date->serial, date->kind, xlsx::custom_format(date->format));
    } else {
      out.text(row, col, field);
    }
  }

  std::filesystem::path path_;
  std::string name_, title_;
};

}  // namespace

xlsx::Workbook open_csv(const std::filesystem::path& path) {
  const std::string name = platform::path_to_utf8(path.filename());
  std::error_code ec;
  if (platform::is_directory(path, ec)) throw Error(Error::Fault::Folder, name);
  std::FILE* file = platform::open_file(path, "rb");
  if (!file) throw Error(Error::Fault::Io, name, {}, std::strerror(errno));
  std::fclose(file);
  std::string title = platform::path_to_utf8(path.stem());
  std::vector<xlsx::SheetInfo> sheets{xlsx::SheetInfo{title, xlsx::SheetKind::Worksheet}};
  return xlsx::Workbook::of_sheets(path, std::move(sheets), std::make_unique<CsvSheet>(path, name, std::move(title)));
}

void fuzz_read_csv(const std::uint8_t* data, std::size_t size, const FuzzRow& row) {
  try {
    const std::string text = decode(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.csv");
    const xlsx::Worksheet sheet = CsvSheet::parse(text, "fuzz.csv", "fuzz");
    xlsx::Rect r = sheet.used_range();
    r.last_row = std::min(r.last_row, r.first_row + 1000);
    sheet.for_each_row(r, [&](std::span<const xlsx::CellValue> cells) {
      if (row) row("fuzz", cells);
    });
  } catch (const Error&) {
  }
}

}  // namespace tabulor::xls
