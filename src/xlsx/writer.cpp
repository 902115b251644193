#include "xlsx/writer.h"

#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "platform/calendar.h"
#include "platform/files.h"
#include "xlsx/numfmt.h"
#include "xlsx/package_parts.h"
#include "xlsx/shared_string_table.h"
#include "zip/deflate_pool.h"
#include "zip/writer.h"

namespace tabulor::xlsx {

using namespace detail;
using zip::ChunkDeflater;

namespace {

constexpr std::string_view kDimensionMax = "A1:XFD1048576";

void put16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
std::string column_name(std::uint32_t col) {
  std::string out;
  while (col > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
    col = (col - 1) / 26;
  }
  return out;
}

// UTF-16 code units of a UTF-8 text: the length Excel counts.
std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

bool is_error_code(std::string_view e) {
  static constexpr std::string_view codes[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA"};
  for (auto c : codes)
    if (c == e) return true;
  return false;
}

// Excel refuses sheet names with []:*?/\, longer than 31 characters, empty, or with an
// apostrophe at either end.
std::string valid_sheet_name(const std::string& wanted) {
  std::string s;
  for (char c : wanted) s.push_back(std::strchr("[]:*?/\\", c) && c ? '_' : c);
  // Cut at 31 UTF-16 units without splitting a character.
  std::size_t units = 0, i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const std::size_t u = len == 4 ? 2 : 1;
    if (units + u > 31) break;
    units += u;
    i += len;
  }
  s.resize(std::min(i, s.size()));
  while (!s.empty() && s.front() == '\'') s.erase(s.begin());
  while (!s.empty() && s.back() == '\'') s.pop_back();
  if (s.empty()) s = "Sheet";
  return s;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string path_text(const std::filesystem::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

// The workbook being written: its temporary file is the zip writer's output.
struct Writer::Impl final : zip::ZipOutput {
  std::filesystem::path target, temp;
  std::string target_name;
  std::FILE* file = nullptr;
  WriterOptions options;
  bool saved = false;
  bool broken = false;
  std::uint64_t file_pos = 0;  // end of what is written
  zip::ZipWriter zip{*this};

  // The sheet being written
  std::vector<std::string> sheet_names;
  std::unique_ptr<ChunkDeflater> deflater;
  std::string buf;
  std::uint64_t head_pos = 0;  // file offset of the stored block holding the sheet's head
  std::string head;            // the head XML up to and including <dimension .../>
  std::size_t dim_at = 0;      // where the dimension's ref starts in head
  std::uint32_t rows = 0;
  std::uint32_t min_row = 0, max_row = 0, min_col = 0, max_col = 0;

  SharedStringTable strings;

  // Cell styles: one per number format used, in order of first use; style 0 is General.
  // Custom formats get the ids 164, 165, ... of this workbook in that order.
  std::vector<FormatId> xf_formats{kGeneralFormat};
  // Style of each format id (0: none yet); custom ids are dense, so a vector serves both.
  std::vector<std::uint32_t> xf_of_format = std::vector<std::uint32_t>(kFirstCustomFormat, 0);
  FormatId last_format = kGeneralFormat;
  std::uint32_t last_xf = 0;
  // The formats of date-times that come without one (ISO date cells), by DateKind.
  const FormatId date_fallback[3] = {custom_format("yyyy-mm-dd"), custom_format("hh:mm:ss"),
                                     custom_format("yyyy-mm-dd hh:mm:ss")};

  // Column widths: the rows of a sheet are held back (up to kWidthRows rows or
  // kWidthBytes of XML) until the widest number or date shown in each column is known,
  // then <cols> goes before them and the rest streams as before.
  static constexpr std::uint32_t kWidthRows = 2000;
  static constexpr std::size_t kWidthBytes = std::size_t{32} << 20;
  bool head_sent = false;
  std::vector<std::uint16_t> col_chars;  // by column: widest value shown so far, in digit widths
  struct StyleWidth {
    std::string code;
    int fixed = -1;  // the width whatever the value (dates, times), or -1
  };
  std::vector<StyleWidth> xf_width{StyleWidth{"General", -1}};

  std::uint32_t style_of(FormatId format) {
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
      sw.code = is_builtin_format(format) ? std::string(builtin_format_code(format)) : std::string(custom_format_code(format));
      const unsigned a = display_width(sw.code, 0), b = display_width(sw.code, -1234567.891), c = display_width(sw.code, 1e12);
      if (a == b && b == c) sw.fixed = static_cast<int>(a);
      xf_width.push_back(std::move(sw));
    }
    last_format = format;
    last_xf = *slot;
    return *slot;
  }

  // The style attribute and the start of the value: "\"><v>" or "\" s=\"N\"><v>".
  static char* put_style(char* o, std::uint32_t xf) {
    if (xf == 0) return put(o, "\"><v>");
    o = put(o, "\" s=\"");
    o = std::to_chars(o, o + 12, xf).ptr;
    return put(o, "\"><v>");
  }

  [[noreturn]] void io_fail(const std::string& what) {
    broken = true;
    throw Error(Error::Kind::Io, target_name, "", "无法保存“" + target_name + "”：" + what);
  }

  void add_small_part(const std::string& name, const std::string& data) { zip.add_deflated(name, data, 6); }

  void write(const char* p, std::size_t n) override {
    if (n && std::fwrite(p, 1, n, file) != n) io_fail(std::string("写入失败（") + std::strerror(errno) + "）。");
    file_pos += n;
  }
  void write_at(std::uint64_t pos, std::string_view bytes) override {
    std::fflush(file);
    const bool ok = platform::seek_file(file, pos);
    if (!ok || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) io_fail("写入失败。");
    platform::seek_file(file, file_pos);
  }

  void begin_sheet(const std::string& wanted) {
    std::string name = valid_sheet_name(wanted);
    auto taken = [&](const std::string& n) {
      for (const auto& s : sheet_names)
        if (lower_ascii(s) == lower_ascii(n)) return true;
      return false;
    };
    if (taken(name)) {
      for (int k = 2;; ++k) {
        std::string suffix = std::to_string(k);
        std::string cand = valid_sheet_name(name.substr(0, std::max<std::size_t>(1, 31 - suffix.size())) + suffix);
        if (!taken(cand)) {
          name = cand;
          break;
        }
      }
    }
    sheet_names.push_back(name);
    zip.begin_member("xl/worksheets/sheet" + std::to_string(sheet_names.size()) + ".xml");

    head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<dimension ref=\"";
    dim_at = head.size();
    head.append(kDimensionMax.size() + 1, ' ');  // ref, closing quote, padding
    head += "/>";
    // The head goes first as a stored deflate block, so the dimension can be filled in
    // when the sheet is complete.
    head_pos = zip.position();
    std::string block;
    block.push_back('\0');
    put16(block, static_cast<std::uint16_t>(head.size()));
    put16(block, static_cast<std::uint16_t>(~head.size()));
    block += head;
    zip.write(block.data(), block.size());

    deflater = std::make_unique<ChunkDeflater>(options.threads, options.level,
                                               [this](const char* p, std::size_t n) { zip.write(p, n); });
    buf.clear();
    buf.reserve(ChunkDeflater::kChunk + 65536);
    head_sent = false;
    col_chars.clear();
    rows = min_row = max_row = min_col = max_col = 0;
  }

  // Widens the column for a number or date shown in style xf.
  void measure(std::uint32_t col, std::uint32_t xf, double v) {
    if (col_chars.size() <= col) col_chars.resize(col + 1, 0);
    const StyleWidth& sw = xf_width[xf];
    unsigned w;
    if (sw.fixed >= 0) {
      w = static_cast<unsigned>(sw.fixed);
    } else if (xf == 0) {
      char text[40];
      w = std::min<unsigned>(11, static_cast<unsigned>(put_number(text, v) - text));
    } else {
      w = display_width(sw.code, v);
    }
    col_chars[col] = static_cast<std::uint16_t>(std::max<unsigned>(col_chars[col], std::min(w, 250u)));
  }

  // The sheet's XML before its rows, with the column widths measured so far, sent
  // ahead of the rows held back.
  void send_head() {
    std::string pre = sheet_names.size() == 1 ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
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
    buf.insert(0, pre);
    head_sent = true;
    std::string piece;
    for (std::size_t at = 0; at < buf.size(); at += ChunkDeflater::kChunk) {
      piece.assign(buf, at, ChunkDeflater::kChunk);
      deflater->submit(piece);
    }
    buf.clear();
    if (buf.capacity() > 4 * ChunkDeflater::kChunk) {
      std::string().swap(buf);
      buf.reserve(ChunkDeflater::kChunk + 65536);
    }
  }

  void flush_buf() {
    deflater->submit(buf);
    buf.clear();
    if (buf.capacity() < ChunkDeflater::kChunk) buf.reserve(ChunkDeflater::kChunk + 65536);
  }

  void end_sheet() {
    if (!head_sent) send_head();
    buf +=
        "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
        "footer=\"0.3\"/></worksheet>";
    flush_buf();
    deflater->finish();
    std::string ref;
    if (max_row == 0) {
      ref = "A1";
    } else {
      ref = column_name(min_col) + std::to_string(min_row);
      if (min_row != max_row || min_col != max_col) ref += ":" + column_name(max_col) + std::to_string(max_row);
    }
    ref += '"';
    head.replace(dim_at, ref.size(), ref);
    zip.write_at(head_pos + 5, head);
    const std::uint32_t head_crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size())));
    zip.end_member(head.size() + deflater->in_bytes(), head.size() + 5 + deflater->out_bytes(),
                   static_cast<std::uint32_t>(crc32_combine(head_crc, deflater->crc(), static_cast<z_off_t>(deflater->in_bytes()))));
    deflater.reset();
  }

  // "<c r=\"" and the letters of each column, built as columns are first used.
  struct CellPrefix {
    char text[12];
    std::uint8_t len;
  };
  std::vector<CellPrefix> cell_prefix;
  const CellPrefix& prefix_of(std::uint32_t col) {
    while (cell_prefix.size() <= col) {
      CellPrefix c{};
      const std::string t = "<c r=\"" + column_name(static_cast<std::uint32_t>(cell_prefix.size()));
      std::memcpy(c.text, t.data(), t.size());
      c.len = static_cast<std::uint8_t>(t.size());
      cell_prefix.push_back(c);
    }
    return cell_prefix[col];
  }

  static char* put(char* o, std::string_view t) {
    std::memcpy(o, t.data(), t.size());
    return o + t.size();
  }

  // A number as Excel writes it: a whole number of up to 15 digits in plain digits (so
  // readers take it for an integer), anything else in the shortest digits that read back
  // to the same double, placed in fixed notation for decimal exponents -4..15 and in
  // exponent form ("1E+16", "1.5E-7") only beyond. A negative zero keeps its sign as
  // "-0.0", which every reader parses back to -0.0.
  static char* put_number(char* o, double v) {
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

  void append_row(std::span<const CellValue> row) {
    if (saved || broken) io_fail("工作簿已经保存或写入已失败。");
    if (rows >= kMaxRows)
      throw Error(Error::Kind::RowLimit, target_name, "",
                  "无法保存“" + target_name + "”：工作表“" + sheet_names.back() + "”已有 1048576 行，超出 xlsx 的行数上限。");
    if (row.size() > kMaxCols)
      throw Error(Error::Kind::ColumnLimit, target_name, "",
                  "无法保存“" + target_name + "”：一行有 " + std::to_string(row.size()) + " 个值，超出 xlsx 的列数上限 16384。");
    for (std::size_t k = 0; k < row.size(); ++k) {
      const CellValue& v = row[k];
      if ((v.type == ValueType::Text || v.type == ValueType::Error) && v.text.size() > kMaxCellChars &&
          utf16_length(v.text) > kMaxCellChars)
        throw Error(Error::Kind::CellTooLong, target_name, "",
                    "无法保存“" + target_name + "”：单元格 " + column_name(static_cast<std::uint32_t>(k + 1)) +
                        std::to_string(rows + 1) + " 的文本超过 32767 个字符。");
    }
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
          if (std::isfinite(v.number)) {
            const std::uint32_t xf = v.format == kGeneralFormat ? 0 : style_of(v.format);
            if (!head_sent) measure(col, xf, v.number);
            o = put_style(o, xf);
            o = put_number(o, v.number);
            o = put(o, "</v></c>");
          } else {
            o = put(o, "\" t=\"e\"><v>#NUM!</v></c>");
          }
          break;
        case ValueType::DateTime:
          if (std::isfinite(v.number)) {
            const std::uint32_t xf =
                style_of(v.format != kGeneralFormat ? v.format : date_fallback[static_cast<int>(v.date_kind)]);
            if (!head_sent) measure(col, xf, v.number);
            o = put_style(o, xf);
            o = put_number(o, v.number);
            o = put(o, "</v></c>");
          } else {
            o = put(o, "\" t=\"e\"><v>#NUM!</v></c>");
          }
          break;
        case ValueType::Boolean:
          o = put(o, v.boolean ? "\" t=\"b\"><v>1</v></c>" : "\" t=\"b\"><v>0</v></c>");
          break;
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
          o = std::to_chars(o, o + 16, strings.intern(v.text)).ptr;
          o = put(o, "</v></c>");
          break;
        }
        case ValueType::Empty:
          break;
      }
    }
    if (any) o = put(o, "</row>");
    buf.resize(static_cast<std::size_t>(o - base));
    if (!head_sent) {
      if (rows >= kWidthRows || buf.size() >= kWidthBytes) send_head();
    } else if (buf.size() >= ChunkDeflater::kChunk) {
      flush_buf();
    }
  }

  void write_shared_strings() {
    zip.begin_member("xl/sharedStrings.xml");
    ChunkDeflater d(options.threads, options.level, [this](const char* p, std::size_t n) { zip.write(p, n); });
    strings.write_xml(ChunkDeflater::kChunk, [&d](std::string& piece) { d.submit(piece); });
    d.finish();
    zip.end_member(d.in_bytes(), d.out_bytes(), d.crc());
  }

  void write_package_parts() {
    add_small_part("[Content_Types].xml", content_types_xml(sheet_names.size()));
    add_small_part("_rels/.rels", root_rels_xml());
    add_small_part("xl/workbook.xml", workbook_xml(sheet_names));
    add_small_part("xl/_rels/workbook.xml.rels", workbook_rels_xml(sheet_names.size()));
    add_small_part("xl/styles.xml", styles_xml(xf_formats));
    add_small_part("xl/theme/theme1.xml", std::string(theme_xml()));
    char stamp[32];
    {
      const std::tm tm = platform::utc_time(std::time(nullptr));
      std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    }
    add_small_part("docProps/core.xml", core_xml(stamp));
    add_small_part("docProps/app.xml", app_xml(sheet_names));
  }
};

Writer::Writer(const std::filesystem::path& target, const std::string& first_sheet_name)
    : Writer(target, first_sheet_name, WriterOptions{}) {}

Writer::Writer(const std::filesystem::path& target, const std::string& first_sheet_name, const WriterOptions& options)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.target = target;
  m.target_name = path_text(target.filename());
  m.options = options;
  if (m.options.level < 1 || m.options.level > 9) m.options.level = 1;
  std::random_device rd;
  const std::string tag = std::to_string(rd()) + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
  std::filesystem::path temp_name = target.filename();
  temp_name += ".~tmp" + tag;
  m.temp = target.parent_path() / temp_name;
  m.file = platform::open_file(m.temp, "wb");
  if (!m.file)
    throw Error(Error::Kind::Io, m.target_name, "",
                "无法保存“" + m.target_name + "”：不能在文件夹“" + path_text(target.parent_path()) + "”中创建文件（" +
                    std::strerror(errno) + "）。");
  try {
    m.begin_sheet(first_sheet_name);
  } catch (...) {
    std::fclose(m.file);
    std::error_code ec;
    std::filesystem::remove(m.temp, ec);
    throw;
  }
}

Writer::~Writer() {
  if (!impl_) return;
  if (impl_->file) std::fclose(impl_->file);
  if (!impl_->saved) {
    std::error_code ec;
    std::filesystem::remove(impl_->temp, ec);
  }
}

void Writer::append_row(std::span<const CellValue> row) {
  try {
    impl_->append_row(row);
  } catch (const std::bad_alloc&) {
    impl_->io_fail("内存不足。");
  } catch (const std::runtime_error& e) {
    if (dynamic_cast<const Error*>(&e)) throw;
    impl_->io_fail("压缩失败。");
  }
}

std::uint32_t Writer::rows_in_sheet() const { return impl_->rows; }

void Writer::add_sheet(const std::string& name) {
  if (impl_->saved || impl_->broken) impl_->io_fail("工作簿已经保存或写入已失败。");
  impl_->end_sheet();
  impl_->begin_sheet(name);
}

void Writer::save() {
  Impl& m = *impl_;
  if (m.saved || m.broken) m.io_fail("工作簿已经保存或写入已失败。");
  try {
    m.end_sheet();
    m.write_shared_strings();
    m.write_package_parts();
    m.zip.finish();
  } catch (const Error&) {
    m.broken = true;
    throw;
  } catch (const std::exception&) {
    m.io_fail("写入失败。");
  }
  const bool flushed = std::fflush(m.file) == 0;
  const bool closed = std::fclose(m.file) == 0;
  m.file = nullptr;
  if (!flushed || !closed) m.io_fail(std::string("写入失败（") + std::strerror(errno) + "）。");
  std::error_code ec;
  std::filesystem::rename(m.temp, m.target, ec);
  if (ec) m.io_fail("不能替换目标文件（" + ec.message() + "），文件可能正被其他程序占用。");
  m.saved = true;
}

}  // namespace tabulor::xlsx
