#include "xlsx/shared_strings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "xlsx/markup_scan.h"
#include "xlsx/package.h"
#include "xlsx/xml.h"

namespace tabulor::xlsx::detail {

namespace {

class SharedStringsParser {
 public:
  SharedStringsParser(XmlReader& xml, SharedStrings& table) : x_(xml), table_(table) {}

  void run() {
    for (auto ev = x_.next(); ev != XmlReader::Event::Eof; ev = next()) {
      if (ev == XmlReader::Event::Start)
        start_tag();
      else
        end_tag();
    }
  }

 private:
  XmlReader::Event next() {
    if (!in_si_) scan_fast();
    return x_.next();
  }

  void start_tag() {
    const auto ln = x_.local_name();
    if (ln == "si" && !in_si_) {
      text_.clear();
      if (x_.self_closing()) {
        table_.add("");
      } else {
        in_si_ = true;
        si_depth_ = x_.depth();
      }
    } else if (in_si_ && ln == "rPh" && !x_.self_closing()) {
      ++phonetic_depth_;
    } else if (in_si_ && ln == "t" && phonetic_depth_ == 0 && !x_.self_closing()) {
      in_t_ = true;
    }
  }

  void end_tag() {
    const auto ln = x_.local_name();
    if (in_t_ && ln == "t") {
      x_.append_text(text_);
      in_t_ = false;
    } else if (in_si_ && ln == "rPh") {
      --phonetic_depth_;
    } else if (in_si_ && ln == "si" && x_.depth() + 1 == si_depth_) {
      decode_x_escapes(text_);
      table_.add(text_);
      in_si_ = false;
      phonetic_depth_ = 0;
    }
  }

  // <si><t>text</t></si> (the t with any attributes), read straight from the buffer.
  void scan_fast() {
    if (x_.depth() == 0) return;
    const std::string_view w = x_.unparsed();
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
        table_.add(text);
      } else {
        text_.clear();
        if (!append_xml_text(text_, text.data(), text.data() + text.size())) break;
        decode_x_escapes(text_);
        table_.add(text_);
      }
      p = q + 5;
    }
    x_.step(static_cast<std::size_t>(p - b));
  }

  XmlReader& x_;
  SharedStrings& table_;
  std::string text_;  // the <si> being read
  bool in_si_ = false;
  bool in_t_ = false;         // inside a <t> of the <si>, outside phonetic runs
  int phonetic_depth_ = 0;    // open <rPh> elements
  std::size_t si_depth_ = 0;  // nesting depth of the open <si>
};

}  // namespace

std::shared_ptr<const SharedStrings> read_shared_strings(const Package& package, const std::string& part) {
  auto table = std::make_shared<SharedStrings>();
  if (part.empty()) return table;
  const zip::ZipEntry* e = package.find_part(part);
  if (!e) throw Error(Error::Kind::MissingPart, Error::Fault::MissingSharedStrings, package.name(), part);
  // The texts are never longer than the part that holds them: room for all of them is
  // taken once instead of by doubling, which would copy them and hold two tables at the
  // end. Pages of the room that no text reaches are never touched.
  table->arena.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e->uncompressed_size, std::uint64_t{1} << 30)));
  PartXml px(package.archive(), *e);
  SharedStringsParser(px.xml(), *table).run();
  return table;
}

}  // namespace tabulor::xlsx::detail
