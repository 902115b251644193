#include "xlsx/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

#include "xlsx/numfmt.h"
#include "xlsx/reader_memory.h"
#include "xlsx/sheet_store.h"
#include "xlsx/xml.h"
#include "zip/reader.h"

namespace tabulor::xlsx {

using namespace detail;
using zip::ZipArchive;
using zip::ZipEntry;

namespace {

// A failure of the zip layer as the reader's own error: the same sentence, except that a
// file that is no zip at all is called no workbook.
Error workbook_error(const zip::ZipError& e) {
  using K = zip::ZipError::Kind;
  switch (e.kind()) {
    case K::Io: return Error(Error::Kind::Io, e.archive(), e.member(), e.what());
    case K::NotZip:
      return Error(Error::Kind::NotZip, e.archive(), e.member(), "“" + e.archive() + "”不是 xlsx 工作簿（不是 zip 压缩包）。");
    case K::Encrypted: return Error(Error::Kind::Encrypted, e.archive(), e.member(), e.what());
    case K::TooLarge: return Error(Error::Kind::TooLarge, e.archive(), e.member(), e.what());
    case K::NoDirectory:
    case K::Damaged:
    case K::Unsupported: break;
  }
  return Error(Error::Kind::BadZip, e.archive(), e.member(), e.what());
}

// Runs f, turning a zip error into the reader's.
template <class F>
decltype(auto) translating_zip_errors(F&& f) {
  try {
    return f();
  } catch (const zip::ZipError& e) {
    throw workbook_error(e);
  }
}

constexpr unsigned char kOleMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// What the zip reader cannot tell: an empty file, and an OLE compound file, which is
// either a password-protected workbook (Excel stores one that way, with EncryptionInfo
// and EncryptedPackage streams) or an old .xls; the stream name decides.
void refuse_non_packages(const zip::ByteSource& source, const std::string& name) {
  const std::uint64_t size = source.size();
  if (size == 0) throw Error(Error::Kind::NotZip, name, "", "“" + name + "”是空文件（0 字节），不是 xlsx 工作簿。");
  unsigned char head[8] = {};
  if (size < 8 || !source.read_at(0, head, 8) || std::memcmp(head, kOleMagic, 8) != 0) return;
  static const char16_t kName[] = u"EncryptedPackage";
  std::string needle;
  for (char16_t ch : std::u16string_view(kName)) {
    needle.push_back(static_cast<char>(ch & 0xFF));
    needle.push_back(static_cast<char>(ch >> 8));
  }
  const std::uint64_t scan = std::min<std::uint64_t>(size, std::uint64_t{64} << 20);
  std::string bytes(static_cast<std::size_t>(scan), '\0');
  if (source.read_at(0, bytes.data(), bytes.size()) && bytes.find(needle) != std::string::npos)
    throw Error(Error::Kind::Encrypted, name, "", "“" + name + "”设有打开密码（已加密），无法读取；请先在 Excel 中取消密码。");
  throw Error(Error::Kind::NotZip, name, "", "“" + name + "”是 OLE 复合文档（如旧版 .xls 工作簿），不是 xlsx 工作簿。");
}

std::unique_ptr<ZipArchive> open_package(std::unique_ptr<zip::ByteSource> source, const std::string& name) {
  refuse_non_packages(*source, name);
  return std::make_unique<ZipArchive>(std::move(source), name);
}

// Serves the first bytes already read from a part, then the rest of the stream.
class PartInput final : public ByteInput {
 public:
  PartInput(std::unique_ptr<ZipArchive::Stream> s, std::string prefix)
      : stream_(std::move(s)), prefix_(std::move(prefix)) {}
  std::size_t read(char* out, std::size_t n) override {
    if (pos_ < prefix_.size()) {
      const std::size_t k = std::min(n, prefix_.size() - pos_);
      std::memcpy(out, prefix_.data() + pos_, k);
      pos_ += k;
      if (pos_ == prefix_.size()) std::string().swap(prefix_), pos_ = 0, done_prefix_ = true;
      return k;
    }
    if (!done_prefix_ && prefix_.empty()) done_prefix_ = true;
    return stream_->read(out, n);
  }

 private:
  std::unique_ptr<ZipArchive::Stream> stream_;
  std::string prefix_;
  std::size_t pos_ = 0;
  bool done_prefix_ = false;
};

// One part opened for parsing, streamed unless it is UTF-16 (then transcoded whole).
class PartXml {
 public:
  PartXml(const ZipArchive& zip, const ZipEntry& entry) {
    auto stream = std::make_unique<ZipArchive::Stream>(zip, entry);
    std::string head(4, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
      const std::size_t k = stream->read(head.data() + got, head.size() - got);
      if (k == 0) break;
      got += k;
    }
    head.resize(got);
    const bool utf16 = got >= 2 && ((head[0] == '\0' || head[1] == '\0') ||
                                    (static_cast<unsigned char>(head[0]) == 0xFE && static_cast<unsigned char>(head[1]) == 0xFF) ||
                                    (static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xFE));
    if (utf16) {
      whole_ = head;
      char buf[65536];
      for (;;) {
        const std::size_t k = stream->read(buf, sizeof buf);
        if (k == 0) break;
        whole_.append(buf, k);
      }
      if (!normalise_xml_encoding(whole_))
        throw Error(Error::Kind::BadXml, zip.display_name(), entry.name,
                    "“" + zip.display_name() + "”已损坏：部件 " + entry.name + " 的 UTF-16 编码无效。");
      xml_ = std::make_unique<XmlReader>(std::string_view(whole_), zip.display_name(), entry.name);
    } else {
      input_ = std::make_unique<PartInput>(std::move(stream), std::move(head));
      xml_ = std::make_unique<XmlReader>(*input_, zip.display_name(), entry.name, entry.uncompressed_size);
    }
  }
  XmlReader& xml() { return *xml_; }

 private:
  std::string whole_;
  std::unique_ptr<PartInput> input_;
  std::unique_ptr<XmlReader> xml_;
};

struct Relationship {
  std::string id, type_suffix, target;  // target resolved to a part name
  bool external = false;
};

std::string part_folder(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string rels_part_of(const std::string& part) {
  return part_folder(part) + "_rels/" + part.substr(part.rfind('/') == std::string::npos ? 0 : part.rfind('/') + 1) + ".rels";
}

std::string resolve_target(const std::string& base_folder, std::string target) {
  std::replace(target.begin(), target.end(), '\\', '/');
  std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : base_folder + target;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= joined.size()) {
    std::size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    const std::string seg = joined.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out += p;
  }
  return out;
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string type_suffix(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  return std::string(slash == std::string_view::npos ? type : type.substr(slash + 1));
}

bool parse_uint(std::string_view s, std::uint64_t& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  if (s.empty()) return false;
  // Up to 19 digits cannot overflow: the usual case, done by hand.
  if (s.size() <= 19) {
    std::uint64_t v = 0;
    for (const char ch : s) {
      const unsigned d = static_cast<unsigned>(ch - '0');
      if (d > 9) return false;
      v = v * 10 + d;
    }
    out = v;
    return true;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool parse_double(std::string_view s, double& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  if (s.empty()) return false;
  // The common case, done by hand: an integer or decimal whose digits make an integer of
  // at most 2^53 with at most 22 of them after the point. Both the digits and the power of
  // ten are exact doubles, so one division rounds correctly, as from_chars would.
  {
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '-') neg = true, i = 1;
    std::uint64_t v = 0;
    std::size_t digits = 0, frac = 0;
    bool dot = false, ok = i < s.size();
    for (std::size_t k = i; k < s.size() && ok; ++k) {
      const char ch = s[k];
      if (ch >= '0' && ch <= '9') {
        if (++digits > 19) {
          ok = false;
          break;
        }
        v = v * 10 + static_cast<unsigned>(ch - '0');
        frac += dot;
      } else if (ch == '.' && !dot) {
        dot = true;
      } else {
        ok = false;
      }
    }
    if (ok && digits >= 1 && v <= (std::uint64_t{1} << 53) && frac <= 22) {
      static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      const double m = static_cast<double>(v) / kPow10[frac];
      out = neg ? -m : m;
      return true;
    }
  }
  if (s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  return std::isfinite(out);
}

// days since 1970-01-01 of a proleptic Gregorian date
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Days in a month of the proleptic Gregorian calendar.
unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// ISO 8601 text of a t="d" cell -> 1900-system serial and what it shows. Strict: a day
// the month does not have (2024-02-30), a time past 24:00:00 or a zone offset (+08:00:
// the cell would stand for another local time than its text) is not a date; "Z" is taken
// as the plain time it names.
bool parse_iso_date(std::string_view s, double& serial, DateKind& kind) {
  auto num = [&](std::size_t pos, std::size_t len, unsigned& v) {
    if (pos + len > s.size()) return false;
    v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
  };
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  bool have_date = false, have_time = false;
  std::size_t p = 0;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
      return false;
    have_date = true;
    p = 10;
    if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) ++p;
  }
  double frac = 0;
  if (p < s.size() && s.size() - p >= 5 && s[p + 2] == ':') {
    if (!num(p, 2, h) || !num(p + 3, 2, mi)) return false;
    p += 5;
    if (p < s.size() && s[p] == ':') {
      if (!num(p + 1, 2, sec)) return false;
      p += 3;
      if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
        std::size_t q = p + 1;
        double scale = 0.1;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') frac += (s[q] - '0') * scale, scale /= 10, ++q;
        p = q;
      }
    }
    if (h > 24 || mi > 59 || sec > 59 || (h == 24 && (mi != 0 || sec != 0 || frac != 0))) return false;
    have_time = true;
  }
  if (p < s.size() && s[p] == 'Z' && have_time) ++p;
  if (p != s.size()) return false;
  if (!have_date && !have_time) return false;
  double days = 0;
  if (have_date) {
    std::int64_t n = days_from_civil(y, mo, d) - days_from_civil(1899, 12, 30);
    if (n < 61) n -= 1;  // before 1900-03-01 Excel counts from 1900-01-01 = 1
    days = static_cast<double>(n);
  }
  const double tod = (h * 3600.0 + mi * 60.0 + sec + frac) / 86400.0;
  serial = days + tod;
  kind = have_date ? ((have_time && tod != 0) ? DateKind::DateTime : DateKind::Date) : DateKind::Time;
  if (have_date && have_time && tod == 0) kind = DateKind::DateTime;
  return true;
}

// Cell reference "AB12" -> column and row; either is 0 when absent or invalid.
void parse_ref(std::string_view r, std::uint32_t& col, std::uint32_t& row) {
  const char* p = r.data();
  const char* const e = p + r.size();
  const char* const letters_end = r.size() > 4 ? p + 4 : e;
  std::uint32_t c = 0;
  for (; p < letters_end; ++p) {
    const unsigned u = (static_cast<unsigned char>(*p) | 0x20u) - 'a';  // either case
    if (u > 25) break;
    c = c * 26 + u + 1;
  }
  col = 0;
  row = 0;
  const char* const digits_end = e - p > 8 ? p + 8 : e;
  std::uint32_t rv = 0;
  for (; p < digits_end; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d > 9) break;
    rv = rv * 10 + d;
  }
  if (p != e) return;
  col = (c >= 1 && c <= kMaxCols) ? c : 0;
  row = (rv >= 1 && rv <= kMaxRows) ? rv : 0;
}

// Helpers of the scanners that read the usual shape of cells and shared strings straight
// from the parser's buffer. They accept a strict subset of what the generic parser reads;
// on anything else (or at the end of the bytes at hand) they give up without consuming
// anything, and the generic parser reads that element and reports any fault.
inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool tag_name_end(char c) { return is_ws(c) || c == '>' || c == '/'; }
inline const char* skip_ws(const char* p, const char* e) {
  while (p < e && is_ws(*p)) ++p;
  return p;
}
inline bool at(const char* p, const char* e, std::string_view lit) {
  return static_cast<std::size_t>(e - p) >= lit.size() && std::memcmp(p, lit.data(), lit.size()) == 0;
}

// The first c in [p, e), or nullptr; the values and texts of cells are mostly a few bytes,
// so those are looked at before calling memchr.
inline const char* find_char(const char* p, const char* e, char c) {
  const char* const stop = e - p > 16 ? p + 16 : e;
  for (; p < stop; ++p)
    if (*p == c) return p;
  return p < e ? static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(e - p))) : nullptr;
}

// The attributes of a start tag, from just after its name to the end of the tag, each
// given to fn(name, undecoded value). Returns the position after the tag, or nullptr.
template <typename Fn>
const char* scan_attrs(const char* p, const char* e, bool& self_closing, Fn&& fn) {
  for (;;) {
    const char* const before = p;
    p = skip_ws(p, e);
    if (p >= e) return nullptr;
    if (*p == '>') {
      self_closing = false;
      return p + 1;
    }
    if (*p == '/') {
      if (p + 1 >= e || p[1] != '>') return nullptr;
      self_closing = true;
      return p + 2;
    }
    if (p == before) return nullptr;
    const char* const nb = p;
    while (p < e && *p != '=' && !tag_name_end(*p)) ++p;
    if (p >= e || *p != '=' || p == nb) return nullptr;
    const std::string_view name(nb, static_cast<std::size_t>(p - nb));
    ++p;
    if (p >= e || (*p != '"' && *p != '\'')) return nullptr;
    const char quote = *p++;
    const char* const ve = find_char(p, e, quote);
    if (!ve) return nullptr;
    fn(name, std::string_view(p, static_cast<std::size_t>(ve - p)));
    p = ve + 1;
  }
}

// Text up to the next '<', which must start the end tag `close`. Returns the position
// after the end tag, or nullptr.
inline const char* scan_text(const char* p, const char* e, std::string_view close, std::string_view& text) {
  const char* const lt = find_char(p, e, '<');
  if (!lt || !at(lt, e, close)) return nullptr;
  text = std::string_view(p, static_cast<std::size_t>(lt - p));
  return lt + close.size();
}

inline bool plain_text(std::string_view t) {
  for (const char c : t)
    if (c == '&' || c == '\r') return false;
  return true;
}

// scan_text for a value, telling as well whether it is plain_text; one pass over the
// few bytes a value usually has.
inline const char* scan_value(const char* p, const char* e, std::string_view close, std::string_view& text, bool& plain) {
  const char* const stop = e - p > 24 ? p + 24 : e;
  bool special = false;
  const char* q = p;
  for (; q < stop && *q != '<'; ++q) special |= (*q == '&') | (*q == '\r');
  if (q == stop) {
    q = q < e ? static_cast<const char*>(std::memchr(q, '<', static_cast<std::size_t>(e - q))) : nullptr;
    if (!q) return nullptr;
    special |= !plain_text(std::string_view(stop, static_cast<std::size_t>(q - stop)));
  }
  if (!at(q, e, close)) return nullptr;
  text = std::string_view(p, static_cast<std::size_t>(q - p));
  plain = !special;
  return q + close.size();
}

}  // namespace

// ---------------------------------------------------------------------------------
// Worksheet

struct Worksheet::Impl {
  std::string title;
  std::shared_ptr<const SharedStrings> sst;
  std::string texts;
  std::vector<StoredCell> cells;
  std::vector<std::uint32_t> row_no;
  std::vector<std::uint32_t> row_begin{0};
  Rect used;
  std::uint32_t last_row = 0;

  void fill(CellValue& out, const StoredCell& c) const {
    out.format = kGeneralFormat;
    switch (c.type) {
      case StoredType::Number:
        out.type = ValueType::Number;
        out.number = c.number;
        out.format = c.len;
        break;
      case StoredType::DateTime:
        out.type = ValueType::DateTime;
        out.number = c.number;
        out.date_kind = c.kind;
        out.format = c.len;
        break;
      case StoredType::Boolean:
        out.type = ValueType::Boolean;
        out.boolean = c.number != 0;
        break;
      case StoredType::Error:
        out.type = ValueType::Error;
        out.text.assign(texts, static_cast<std::size_t>(c.offset), c.len);
        break;
      case StoredType::Text:
        out.type = ValueType::Text;
        out.text.assign(texts, static_cast<std::size_t>(c.offset), c.len);
        break;
      case StoredType::Shared: {
        out.type = ValueType::Text;
        const std::string_view s = sst->get(static_cast<std::size_t>(c.offset));
        out.text.assign(s.data(), s.size());
        break;
      }
    }
  }
};

Worksheet::Worksheet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Worksheet::Worksheet(Worksheet&&) noexcept = default;
Worksheet& Worksheet::operator=(Worksheet&&) noexcept = default;
Worksheet::~Worksheet() = default;

const std::string& Worksheet::title() const { return impl_->title; }
Rect Worksheet::used_range() const { return impl_->used; }
std::uint32_t Worksheet::last_value_row() const { return impl_->last_row; }

void Worksheet::for_each_row(const Rect& rect, const std::function<void(std::span<const CellValue>)>& fn) const {
  const Impl& m = *impl_;
  const std::uint32_t first_row = std::max<std::uint32_t>(rect.first_row, 1);
  const std::uint32_t last_row = std::min<std::uint32_t>(rect.last_row, kMaxRows);
  const std::uint32_t first_col = std::max<std::uint32_t>(rect.first_col, 1);
  const std::uint32_t last_col = std::min<std::uint32_t>(rect.last_col, kMaxCols);
  if (first_row > last_row) return;
  const std::size_t width = first_col <= last_col ? last_col - first_col + 1 : 0;
  std::vector<CellValue> row(width);
  std::vector<std::size_t> dirty;
  dirty.reserve(width);
  std::size_t ri = static_cast<std::size_t>(std::lower_bound(m.row_no.begin(), m.row_no.end(), first_row) - m.row_no.begin());
  for (std::uint64_t r = first_row; r <= last_row; ++r) {
    for (std::size_t k : dirty) row[k].type = ValueType::Empty;
    dirty.clear();
    if (ri < m.row_no.size() && m.row_no[ri] == r) {
      const StoredCell* b = m.cells.data() + m.row_begin[ri];
      const StoredCell* e = m.cells.data() + m.row_begin[ri + 1];
      if (width) {
        const StoredCell* c = std::lower_bound(b, e, first_col, [](const StoredCell& x, std::uint32_t v) { return x.col < v; });
        for (; c != e && c->col <= last_col; ++c) {
          const std::size_t k = c->col - first_col;
          m.fill(row[k], *c);
          dirty.push_back(k);
        }
      }
      ++ri;
    }
    fn(std::span<const CellValue>(row.data(), row.size()));
  }
}

CellValue Worksheet::cell(std::uint32_t row, std::uint32_t col) const {
  const Impl& m = *impl_;
  CellValue out;
  auto it = std::lower_bound(m.row_no.begin(), m.row_no.end(), row);
  if (it == m.row_no.end() || *it != row) return out;
  const std::size_t ri = static_cast<std::size_t>(it - m.row_no.begin());
  const StoredCell* b = m.cells.data() + m.row_begin[ri];
  const StoredCell* e = m.cells.data() + m.row_begin[ri + 1];
  const StoredCell* c = std::lower_bound(b, e, col, [](const StoredCell& x, std::uint32_t v) { return x.col < v; });
  if (c != e && c->col == col) m.fill(out, *c);
  return out;
}

// ---------------------------------------------------------------------------------
// Workbook

struct Workbook::Impl {
  std::filesystem::path path;
  std::string name;  // file name for messages
  std::unique_ptr<ZipArchive> zip;
  std::vector<SheetInfo> sheets;
  std::vector<std::string> sheet_parts;  // empty: no part
  bool date1904 = false;
  std::string sst_part, styles_part;
  mutable std::shared_ptr<const SharedStrings> sst;
  mutable bool styles_loaded = false;
  mutable std::vector<std::uint8_t> xf_date;  // 0: no date; 1 + DateKind
  mutable std::vector<FormatId> xf_format;    // the number format of each cell style

  [[noreturn]] void fail(Error::Kind kind, const std::string& part, const std::string& what) const {
    throw Error(kind, name, part, "“" + name + "”" + what);
  }

  const ZipEntry* find_part(const std::string& part) const {
    if (const ZipEntry* e = zip->find(part)) return e;
    const std::string decoded = percent_decode(part);
    if (decoded != part) return zip->find(decoded);
    return nullptr;
  }

  std::vector<Relationship> read_rels(const std::string& source_part, bool required) const {
    const std::string rels = rels_part_of(source_part);
    std::vector<Relationship> out;
    const ZipEntry* e = find_part(rels);
    if (!e) {
      if (required) fail(Error::Kind::MissingPart, rels, "已损坏：缺少部件 " + rels + "。");
      return out;
    }
    PartXml px(*zip, *e);
    XmlReader& x = px.xml();
    const std::string base = part_folder(source_part);
    for (auto ev = x.next(); ev != XmlReader::Event::Eof; ev = x.next()) {
      if (ev != XmlReader::Event::Start || x.local_name() != "Relationship") continue;
      Relationship r;
      if (auto* a = x.attr("Id")) r.id = x.attr_value(*a);
      if (auto* a = x.attr("Type")) r.type_suffix = type_suffix(x.attr_value(*a));
      if (auto* a = x.attr("TargetMode")) r.external = x.attr_value(*a) == "External";
      if (auto* a = x.attr("Target")) r.target = r.external ? x.attr_value(*a) : resolve_target(base, x.attr_value(*a));
      out.push_back(std::move(r));
    }
    return out;
  }

  std::string find_workbook_part() const {
    // The package relationships name the workbook; when they are missing or damaged,
    // the content types and then the usual place are tried, as Excel's repair does.
    try {
      for (const Relationship& r : read_rels("", false))
        if (r.type_suffix == "officeDocument" && !r.external && find_part(r.target)) return r.target;
    } catch (const Error& e) {
      if (e.kind() != Error::Kind::BadXml) throw;
    }
    if (const ZipEntry* ct = zip->find("[Content_Types].xml")) {
      try {
        PartXml px(*zip, *ct);
        XmlReader& x = px.xml();
        for (auto ev = x.next(); ev != XmlReader::Event::Eof; ev = x.next()) {
          if (ev != XmlReader::Event::Start || x.local_name() != "Override") continue;
          const auto* type = x.attr("ContentType");
          const auto* part = x.attr("PartName");
          if (!type || !part) continue;
          const std::string t = x.attr_value(*type);
          if (t.find("spreadsheetml.sheet.main") != std::string::npos ||
              t.find("spreadsheetml.template.main") != std::string::npos ||
              t.find("ms-excel.sheet.macroEnabled.main") != std::string::npos ||
              t.find("ms-excel.template.macroEnabled.main") != std::string::npos) {
            const std::string p = resolve_target("", x.attr_value(*part));
            if (find_part(p)) return p;
          }
        }
      } catch (const Error& e) {
        if (e.kind() != Error::Kind::BadXml) throw;
      }
    }
    for (const char* guess : {"xl/workbook.xml", "workbook.xml"})
      if (find_part(guess)) return guess;
    fail(Error::Kind::MissingPart, "xl/workbook.xml", "不是有效的 xlsx 工作簿：找不到工作簿部件（xl/workbook.xml）。");
  }

  void load_workbook() {
    const std::string wb_part = find_workbook_part();
    const ZipEntry* e = find_part(wb_part);
    struct Pending {
      std::string name, rid;
    };
    std::vector<Pending> pending;
    {
      PartXml px(*zip, *e);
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
    const std::vector<Relationship> rels = read_rels(wb_part, !pending.empty());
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
        if (r.type_suffix == "worksheet") info.kind = SheetKind::Worksheet;
        else if (r.type_suffix == "chartsheet") info.kind = SheetKind::Chartsheet;
        part = r.target;
        break;
      }
      sheets.push_back(std::move(info));
      sheet_parts.push_back(part);
    }
  }

  void load_shared_strings() const {
    auto table = std::make_shared<SharedStrings>();
    const ZipEntry* e = sst_part.empty() ? nullptr : find_part(sst_part);
    if (!sst_part.empty() && !e)
      fail(Error::Kind::MissingPart, sst_part, "已损坏：缺少共享字符串部件 " + sst_part + "。");
    if (e) {
      PartXml px(*zip, *e);
      XmlReader& x = px.xml();
      std::string cur;
      bool in_si = false, in_t = false;
      int rph = 0;
      std::size_t si_depth = 0;
      // <si><t>text</t></si> (the t with any attributes), read straight from the buffer.
      auto scan_fast = [&]() {
        if (x.depth() == 0) return;
        const std::string_view w = x.unparsed();
        const char* const b = w.data();
        const char* const e = b + w.size();
        const char* p = b;
        std::string_view text;
        for (;;) {
          const char* q = skip_ws(p, e);
          if (!at(q, e, "<si>")) break;
          q = skip_ws(q + 4, e);
          if (!at(q, e, "<t") || q + 2 >= e || !tag_name_end(q[2])) break;
          bool closed = false;
          q = scan_attrs(q + 2, e, closed, [](std::string_view, std::string_view) {});
          if (!q || closed) break;
          q = scan_text(q, e, "</t>", text);
          if (!q) break;
          q = skip_ws(q, e);
          if (!at(q, e, "</si>")) break;
          if (plain_text(text) && std::memchr(text.data(), '_', text.size()) == nullptr) {
            table->add(text);
          } else {
            cur.clear();
            if (!append_xml_text(cur, text.data(), text.data() + text.size())) break;
            decode_x_escapes(cur);
            table->add(cur);
          }
          p = q + 5;
        }
        x.step(static_cast<std::size_t>(p - b));
      };
      auto next = [&]() {
        if (!in_si) scan_fast();
        return x.next();
      };
      for (auto ev = x.next(); ev != XmlReader::Event::Eof; ev = next()) {
        const auto ln = x.local_name();
        if (ev == XmlReader::Event::Start) {
          if (ln == "si" && !in_si) {
            cur.clear();
            if (x.self_closing()) {
              table->add("");
            } else {
              in_si = true;
              si_depth = x.depth();
            }
          } else if (in_si && ln == "rPh" && !x.self_closing()) {
            ++rph;
          } else if (in_si && ln == "t" && rph == 0 && !x.self_closing()) {
            in_t = true;
          }
        } else {
          if (in_t && ln == "t") {
            x.append_text(cur);
            in_t = false;
          } else if (in_si && ln == "rPh") {
            --rph;
          } else if (in_si && ln == "si" && x.depth() + 1 == si_depth) {
            decode_x_escapes(cur);
            table->add(cur);
            in_si = false;
            rph = 0;
          }
        }
      }
    }
    sst = std::move(table);
  }

  void load_styles() const {
    styles_loaded = true;
    const ZipEntry* e = styles_part.empty() ? nullptr : find_part(styles_part);
    if (!e) return;  // no styles: nothing is a date
    struct Custom {
      std::optional<DateKind> kind;
      FormatId format = kGeneralFormat;
    };
    std::map<unsigned, Custom> custom;
    PartXml px(*zip, *e);
    XmlReader& x = px.xml();
    bool in_xfs = false;
    std::size_t xfs_depth = 0;
    for (auto ev = x.next(); ev != XmlReader::Event::Eof; ev = x.next()) {
      const auto ln = x.local_name();
      if (ev == XmlReader::Event::Start) {
        if (ln == "numFmt") {
          std::uint64_t id = 0;
          const auto* a = x.attr("numFmtId");
          const auto* c = x.attr("formatCode");
          if (a && c && parse_uint(x.attr_value(*a), id) && id < 100000) {
            const std::string code = x.attr_value(*c);
            // Ids of the formats every Excel shows alike stay ids; any other format
            // spelt out here (a locale-dependent built-in id or a custom id) is carried by
            // its code, so the result looks as this workbook does.
            // An empty code, or one longer than the 255 characters Excel takes, is not
            // carried: such cells show as General in the result, as do codes that say so.
            const bool standard = id <= 4 || (id >= 9 && id <= 22) || (id >= 37 && id <= 40) || (id >= 45 && id <= 49);
            std::size_t chars = 0;
            for (const char ch : code) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            std::string lower_code = code;
            for (char& ch : lower_code) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
            const FormatId format = standard                                               ? static_cast<FormatId>(id)
                                    : chars == 0 || chars > 255 || lower_code == "general" ? kGeneralFormat
                                                                                           : custom_format(code);
            custom[static_cast<unsigned>(id)] = Custom{format_date_kind(code), format};
          }
        } else if (ln == "cellXfs" && !x.self_closing()) {
          in_xfs = true;
          xfs_depth = x.depth();
        } else if (in_xfs && ln == "xf" && x.depth() <= xfs_depth + 1) {
          std::uint64_t id = 0;
          std::optional<DateKind> kind;
          FormatId format = kGeneralFormat;
          if (const auto* a = x.attr("numFmtId"); a && parse_uint(x.attr_value(*a), id) && id < 100000) {
            auto it = custom.find(static_cast<unsigned>(id));
            if (it != custom.end()) {
              kind = it->second.kind;
              format = it->second.format;
            } else {
              kind = builtin_date_kind(static_cast<unsigned>(id));
              // An id without a code: a built-in one as it is; an undefined custom id
              // shows as General in Excel.
              if (id < kFirstCustomFormat) format = static_cast<FormatId>(id);
            }
          }
          xf_date.push_back(kind ? static_cast<std::uint8_t>(1 + static_cast<int>(*kind)) : 0);
          xf_format.push_back(format);
        }
      } else if (ln == "cellXfs") {
        in_xfs = false;
      }
    }
  }

  // head_rows > 0: stops after that many rows from the first row holding a value (while
  // the cells come in order), keeping only their cells.
  void parse_sheet(const ZipEntry& entry, Worksheet::Impl& ws, std::uint32_t head_rows = 0) const;
};

void Workbook::Impl::parse_sheet(const ZipEntry& entry, Worksheet::Impl& ws, std::uint32_t head_rows) const {
  PartXml px(*zip, entry);
  XmlReader& x = px.xml();
  const std::size_t sst_count = sst->size();
  const std::uint8_t* xf = xf_date.data();
  const FormatId* xf_fmt = xf_format.data();
  const std::size_t xf_count = xf_date.size();

  bool in_data = false;
  std::uint32_t row = 0, col = 0;  // current row, last column seen in it
  // The cell being read
  bool in_cell = false, in_v = false, in_is = false, in_t = false, have_v = false, have_is = false;
  int rph = 0;
  char ctype = 'n';  // n s b e d i(nlineStr) t(str) ?(other)
  std::uint32_t cstyle = 0, crow = 0, ccol = 0;
  std::string vtext, itext, tmp;
  std::string_view vraw;
  bool vraw_ok = false;

  // A cell takes about 24 bytes of XML or more: room for that many saves the copies of
  // growing (capped, as the size is only what the archive claims).
  ws.cells.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.uncompressed_size / 24, std::uint64_t{1} << 22)));
  bool sorted = true;
  std::uint32_t last_r = 0, last_c = 0;
  std::vector<std::uint32_t> cell_rows;  // only once the cells arrive out of order
  bool head_done = false;                // the rows asked for are read

  auto store = [&](StoredCell& c, std::uint32_t r) {
    if (head_rows > 0 && sorted && !ws.row_no.empty() &&
        std::uint64_t{r} >= std::uint64_t{ws.row_no.front()} + head_rows) {
      head_done = true;
      return;
    }
    c.col = static_cast<std::uint16_t>(ccol);
    if (sorted && (r > last_r || (r == last_r && ccol > last_c))) {
      if (r != last_r) {
        ws.row_no.push_back(r);
        ws.row_begin.push_back(static_cast<std::uint32_t>(ws.cells.size()));
      }
    } else if (sorted) {
      sorted = false;
      cell_rows.reserve(ws.cells.size() + 1);
      for (std::size_t i = 0; i < ws.row_no.size(); ++i) {
        const std::size_t end = i + 1 < ws.row_no.size() ? ws.row_begin[i + 2] : ws.cells.size();
        cell_rows.insert(cell_rows.end(), end - ws.row_begin[i + 1], ws.row_no[i]);
      }
    }
    if (!sorted) cell_rows.push_back(r);
    last_r = r;
    last_c = ccol;
    ws.cells.push_back(c);
  };
  auto add_text = [&](StoredType type, const std::string& s) {
    StoredCell c;
    c.type = type;
    c.offset = ws.texts.size();
    c.len = static_cast<std::uint32_t>(s.size());
    ws.texts += s;
    store(c, crow);
  };
  auto cell_ref = [&]() { return column_letters(ccol) + std::to_string(crow); };
  auto bad_cell = [&](const std::string& what) {
    throw Error(Error::Kind::BadXml, name, entry.name,
                "“" + name + "”已损坏：部件 " + entry.name + " 的单元格 " + cell_ref() + " " + what);
  };

  auto finish_cell = [&]() {
    std::string_view v;
    if (have_v) v = vraw_ok ? vraw : std::string_view(vtext);
    StoredCell c;
    switch (ctype) {
      case 'n': {
        if (!have_v || v.empty()) return;
        double d;
        if (!parse_double(v, d)) {
          tmp.assign(v);
          add_text(StoredType::Text, tmp);
          return;
        }
        // A number's format rides in len, which only texts use.
        if (cstyle < xf_count) c.len = xf_fmt[cstyle];
        if (cstyle < xf_count && xf[cstyle]) {
          c.type = StoredType::DateTime;
          c.kind = static_cast<DateKind>(xf[cstyle] - 1);
          // The 1904 system counts days from 1904-01-01: only a value shown as a date
          // moves to the 1900 count; a time of day or an elapsed duration ([h]:mm) is
          // the same amount of time in either system.
          c.number = date1904 && c.kind != DateKind::Time ? d + 1462 : d;
        } else {
          c.type = StoredType::Number;
          c.number = d;
        }
        store(c, crow);
        return;
      }
      case 's': {
        if (!have_v || v.empty()) return;
        std::uint64_t idx;
        if (!parse_uint(v, idx)) bad_cell("的共享字符串序号无效。");
        if (idx >= sst_count)
          bad_cell("引用了不存在的共享字符串 " + std::to_string(idx) + "（共 " + std::to_string(sst_count) + " 个）。");
        c.type = StoredType::Shared;
        c.offset = idx;
        store(c, crow);
        return;
      }
      case 'b': {
        if (!have_v || v.empty()) return;
        c.type = StoredType::Boolean;
        c.number = (v == "0" || v == "false") ? 0 : 1;
        store(c, crow);
        return;
      }
      case 'e':
        if (!have_v || v.empty()) return;
        tmp.assign(v);
        add_text(StoredType::Error, tmp);
        return;
      case 't':
        if (!have_v || v.empty()) return;
        tmp.assign(v);
        decode_x_escapes(tmp);
        add_text(StoredType::Text, tmp);
        return;
      case 'i':
        if (!have_is) return;
        decode_x_escapes(itext);
        add_text(StoredType::Text, itext);
        return;
      case 'd': {
        if (!have_v || v.empty()) return;
        double serial;
        DateKind kind;
        if (!parse_iso_date(v, serial, kind)) {
          tmp.assign(v.substr(0, 64));
          bad_cell("的日期“" + tmp + "”不是有效的日期（应为 ISO 8601 格式的本地日期时间，不带时区偏移）。");
        }
        if (cstyle < xf_count && xf[cstyle]) {
          kind = static_cast<DateKind>(xf[cstyle] - 1);
          c.len = xf_fmt[cstyle];
        }
        c.type = StoredType::DateTime;
        c.kind = kind;
        c.number = serial;
        store(c, crow);
        return;
      }
      default:
        return;
    }
  };

  // One cell in its usual shape, from just after "<c": attributes, then <v>, <f> and
  // <is><t> children. Read tentatively; only a cell read whole changes the state, as the
  // generic path below would have. Returns the position after the cell, or nullptr.
  auto fast_cell = [&](const char* p, const char* e) -> const char* {
    std::uint32_t rc = 0, rr = 0, style = 0;
    char type = 'n';
    bool closed = false;
    p = scan_attrs(p, e, closed, [&](std::string_view n, std::string_view v) {
      if (n.size() != 1) return;
      if (n[0] == 'r') {
        parse_ref(v, rc, rr);
      } else if (n[0] == 't') {
        if (v == "s") type = 's';
        else if (v == "n") type = 'n';
        else if (v == "str") type = 't';
        else if (v == "inlineStr") type = 'i';
        else if (v == "b") type = 'b';
        else if (v == "e") type = 'e';
        else if (v == "d") type = 'd';
        else type = '?';
      } else if (n[0] == 's') {
        std::uint64_t sv = 0;
        style = parse_uint(v, sv) && sv < 0xFFFFFFFFu ? static_cast<std::uint32_t>(sv) : 0;
      }
    });
    if (!p) return nullptr;
    const std::uint32_t cc = rc ? rc : col + 1;
    if (cc > kMaxCols) return nullptr;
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
            vtext.clear();
            if (!append_xml_text(vtext, raw.data(), raw.data() + raw.size())) return nullptr;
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
          if (!f_closed && !(p = scan_text(p, e, "</f>", text))) return nullptr;
        } else if (at(p, e, "<is>")) {
          if (got_is) return nullptr;
          p = skip_ws(p + 4, e);
          if (!at(p, e, "<t") || p + 2 >= e || !tag_name_end(p[2])) return nullptr;
          bool t_closed = false;
          p = scan_attrs(p + 2, e, t_closed, [](std::string_view, std::string_view) {});
          if (!p || t_closed) return nullptr;
          p = scan_text(p, e, "</t>", text);
          if (!p) return nullptr;
          p = skip_ws(p, e);
          if (!at(p, e, "</is>")) return nullptr;
          p += 5;
          itext.clear();
          if (!append_xml_text(itext, text.data(), text.data() + text.size())) return nullptr;
          got_is = true;
        } else {
          return nullptr;
        }
      }
    }
    // The whole cell is read: the same steps as the generic path.
    ctype = type;
    cstyle = style;
    ccol = cc;
    crow = rr ? rr : (row ? row : 1);
    if (!row) row = crow;
    col = ccol;
    if (closed) return p;
    have_v = got_v;
    have_is = got_is;
    vraw_ok = raw_ok;
    vraw = raw;
    if (crow >= 1 && crow <= kMaxRows) finish_cell();
    return p;
  };

  // Rows and cells in their usual shape, read straight from the parser's buffer until
  // something else (or the end of the bytes at hand) comes; the generic path reads that.
  auto scan_fast = [&]() {
    const std::string_view w = x.unparsed();
    const char* const b = w.data();
    const char* const e = b + w.size();
    const char* p = b;
    while (!head_done) {
      p = skip_ws(p, e);
      if (e - p < 6 || p[0] != '<') break;
      if (p[1] == 'c' && tag_name_end(p[2])) {
        const char* q = fast_cell(p + 2, e);
        if (!q) break;
        p = q;
      } else if (p[1] == 'r' && p[2] == 'o' && p[3] == 'w' && tag_name_end(p[4])) {
        std::uint32_t r = 0;
        bool first_r = true, closed = false;
        const char* q = scan_attrs(p + 4, e, closed, [&](std::string_view n, std::string_view v) {
          if (n != "r" || !first_r) return;
          first_r = false;
          std::uint64_t rv = 0;
          if (parse_uint(v, rv) && rv >= 1 && rv <= kMaxRows) r = static_cast<std::uint32_t>(rv);
        });
        if (!q) break;
        row = r ? r : row + 1;
        col = 0;
        if (!closed) x.opened("row");
        p = q;
      } else if (at(p, e, "</row>")) {
        x.closed("row");
        p += 6;
      } else {
        break;
      }
    }
    x.step(static_cast<std::size_t>(p - b));
  };
  auto next = [&]() {
    if (in_data && !in_cell) scan_fast();
    return x.next();
  };

  for (auto ev = x.next(); ev != XmlReader::Event::Eof && !head_done; ev = next()) {
    const std::string_view ln = x.local_name();
    if (ev == XmlReader::Event::Start) {
      if (!in_data) {
        if (ln == "sheetData" && !x.self_closing()) in_data = true;
        continue;
      }
      if (ln.size() == 1 && ln[0] == 'c') {
        std::uint32_t rc = 0, rr = 0;
        ctype = 'n';
        cstyle = 0;
        for (const auto& a : x.attrs()) {
          if (!a.prefix.empty() || a.local.size() != 1) continue;
          if (a.local[0] == 'r') {
            parse_ref(a.raw, rc, rr);
          } else if (a.local[0] == 't') {
            const std::string_view t = a.raw;
            if (t == "s") ctype = 's';
            else if (t == "n") ctype = 'n';
            else if (t == "str") ctype = 't';
            else if (t == "inlineStr") ctype = 'i';
            else if (t == "b") ctype = 'b';
            else if (t == "e") ctype = 'e';
            else if (t == "d") ctype = 'd';
            else ctype = '?';
          } else if (a.local[0] == 's') {
            std::uint64_t sv = 0;
            cstyle = parse_uint(a.raw, sv) && sv < 0xFFFFFFFFu ? static_cast<std::uint32_t>(sv) : 0;
          }
        }
        ccol = rc ? rc : col + 1;
        crow = rr ? rr : (row ? row : 1);
        if (!row) row = crow;
        col = ccol;
        if (x.self_closing() || ccol > kMaxCols) continue;
        in_cell = true;
        in_v = in_is = in_t = have_v = have_is = false;
        rph = 0;
        vraw_ok = false;
      } else if (in_cell) {
        if (ln.size() == 1 && ln[0] == 'v') {
          if (x.self_closing()) {
            have_v = true;
            vraw_ok = true;
            vraw = {};
          } else {
            in_v = true;
          }
        } else if (ln == "is") {
          if (!x.self_closing()) in_is = true, itext.clear();
          have_is = true;
        } else if (in_is && ln == "rPh" && !x.self_closing()) {
          ++rph;
        } else if (in_is && ln.size() == 1 && ln[0] == 't' && rph == 0 && !x.self_closing()) {
          in_t = true;
        }
      } else if (ln == "row") {
        std::uint32_t r = 0;
        if (const auto* a = x.attr_ns("r", false)) {
          std::uint64_t v = 0;
          if (parse_uint(a->raw, v) && v >= 1 && v <= kMaxRows) r = static_cast<std::uint32_t>(v);
        }
        row = r ? r : row + 1;
        col = 0;
      }
    } else {
      if (in_v && ln.size() == 1 && ln[0] == 'v') {
        in_v = false;
        have_v = true;
        // Copied: the parser's buffer may move before the cell ends.
        if (x.raw_text_plain() && (ctype == 'n' || ctype == 's' || ctype == 'b')) {
          vtext.assign(x.raw_text());
          vraw_ok = false;
        } else {
          vtext.clear();
          x.append_text(vtext);
          vraw_ok = false;
        }
      } else if (in_t && ln.size() == 1 && ln[0] == 't') {
        x.append_text(itext);
        in_t = false;
      } else if (in_is && ln == "rPh") {
        --rph;
      } else if (in_is && ln == "is") {
        in_is = false;
      } else if (in_cell && ln.size() == 1 && ln[0] == 'c') {
        in_cell = false;
        if (crow >= 1 && crow <= kMaxRows) finish_cell();
      } else if (ln == "sheetData") {
        in_data = false;
      }
    }
  }
  ws.row_begin.push_back(static_cast<std::uint32_t>(ws.cells.size()));
  ws.row_begin.erase(ws.row_begin.begin());  // the leading 0 of an empty index
  if (ws.row_begin.empty() || ws.row_begin.front() != 0) ws.row_begin.insert(ws.row_begin.begin(), 0);

  if (!sorted) {
    // Cells out of order: sort by (row, column); a later duplicate wins.
    std::vector<std::uint32_t> order(ws.cells.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return cell_rows[a] != cell_rows[b] ? cell_rows[a] < cell_rows[b] : ws.cells[a].col < ws.cells[b].col;
    });
    std::vector<StoredCell> cells;
    cells.reserve(order.size());
    ws.row_no.clear();
    ws.row_begin.assign(1, 0);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::uint32_t k = order[i];
      if (i + 1 < order.size() && cell_rows[order[i + 1]] == cell_rows[k] && ws.cells[order[i + 1]].col == ws.cells[k].col)
        continue;
      if (ws.row_no.empty() || ws.row_no.back() != cell_rows[k]) {
        if (!ws.row_no.empty()) ws.row_begin.push_back(static_cast<std::uint32_t>(cells.size()));
        ws.row_no.push_back(cell_rows[k]);
      }
      cells.push_back(ws.cells[k]);
    }
    ws.row_begin.push_back(static_cast<std::uint32_t>(cells.size()));
    ws.cells.swap(cells);
  }
  if (ws.cells.capacity() > 2 * ws.cells.size()) ws.cells.shrink_to_fit();
  if (!ws.cells.empty()) {
    std::uint32_t minc = kMaxCols, maxc = 1;
    for (const StoredCell& c : ws.cells) minc = std::min<std::uint32_t>(minc, c.col), maxc = std::max<std::uint32_t>(maxc, c.col);
    ws.used = Rect{ws.row_no.front(), ws.row_no.back(), minc, maxc};
    ws.last_row = ws.row_no.back();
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
  if (std::filesystem::is_directory(path, ec))
    throw Error(Error::Kind::Io, impl->name, "", "“" + impl->name + "”是文件夹，不是工作簿。");
  translating_zip_errors([&] {
    impl->zip = open_package(zip::open_file_source(path, impl->name), impl->name);
    impl->load_workbook();
  });
  return Workbook(std::move(impl));
}

const std::vector<SheetInfo>& Workbook::sheets() const { return impl_->sheets; }

std::vector<std::size_t> Workbook::worksheet_indices() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < impl_->sheets.size(); ++i)
    if (impl_->sheets[i].kind == SheetKind::Worksheet) out.push_back(i);
  return out;
}

std::optional<std::size_t> Workbook::find_sheet(std::string_view name) const {
  for (std::size_t i = 0; i < impl_->sheets.size(); ++i)
    if (impl_->sheets[i].name == name) return i;
  return std::nullopt;
}

Worksheet Workbook::worksheet(std::size_t sheet_index) const { return worksheet_head(sheet_index, 0); }

Worksheet Workbook::worksheet_head(std::size_t sheet_index, std::uint32_t rows) const {
  const Impl& m = *impl_;
  if (sheet_index >= m.sheets.size())
    throw Error(Error::Kind::NoSuchSheet, m.name, "",
                "“" + m.name + "”没有第 " + std::to_string(sheet_index + 1) + " 个工作表（共 " +
                    std::to_string(m.sheets.size()) + " 个）。");
  auto ws = std::make_unique<Worksheet::Impl>();
  ws->title = m.sheets[sheet_index].name;
  if (m.sheets[sheet_index].kind != SheetKind::Worksheet) return Worksheet(std::move(ws));
  const std::string& part = m.sheet_parts[sheet_index];
  const ZipEntry* e = m.find_part(part);
  if (!e)
    m.fail(Error::Kind::MissingPart, part, "已损坏：缺少工作表“" + ws->title + "”的部件 " + part + "。");
  translating_zip_errors([&] {
    if (!m.sst) m.load_shared_strings();
    if (!m.styles_loaded) m.load_styles();
    ws->sst = m.sst;
    m.parse_sheet(*e, *ws, rows);
  });
  return Worksheet(std::move(ws));
}

const std::filesystem::path& Workbook::path() const { return impl_->path; }

void detail::fuzz_read(const std::uint8_t* data, std::size_t size) {
  try {
    translating_zip_errors([&] {
    auto impl = std::make_unique<Workbook::Impl>();
    impl->name = "fuzz.xlsx";
    impl->zip = open_package(zip::memory_source(data, size), impl->name);
    impl->load_workbook();
    for (std::size_t i = 0; i < impl->sheets.size(); ++i) {
      auto ws = std::make_unique<Worksheet::Impl>();
      if (impl->sheets[i].kind != SheetKind::Worksheet) continue;
      const ZipEntry* e = impl->find_part(impl->sheet_parts[i]);
      if (!e) continue;
      if (!impl->sst) impl->load_shared_strings();
      if (!impl->styles_loaded) impl->load_styles();
      ws->sst = impl->sst;
      impl->parse_sheet(*e, *ws);
      Worksheet sheet(std::move(ws));
      Rect r = sheet.used_range();
      r.last_row = std::min(r.last_row, r.first_row + 1000);
      sheet.for_each_row(r, [](std::span<const CellValue>) {});
    }
    });
  } catch (const Error&) {
  }
}

// ---------------------------------------------------------------------------------

std::optional<std::uint32_t> column_number(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  std::uint32_t c = 0;
  for (char ch : letters) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') return std::nullopt;
    c = c * 26 + static_cast<std::uint32_t>(ch - 'A' + 1);
  }
  if (c > kMaxCols) return std::nullopt;
  return c;
}

std::string column_letters(std::uint32_t col) {
  std::string out;
  while (col > 0) {
    const std::uint32_t r = (col - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + r));
    col = (col - 1) / 26;
  }
  return out;
}

}  // namespace tabulor::xlsx
