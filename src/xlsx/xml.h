// A small, strict pull parser for the XML of workbook parts. It reports start and end
// tags with their attributes and hands out the text before each tag; namespace prefixes
// are kept apart from local names. It refuses what a workbook never needs and an attacker
// might use: DTDs and entity declarations, undefined entities. Element nesting is checked,
// as is stray text outside the root element.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/error.h"

namespace tabulor::xlsx::detail {

// Where the parser gets more bytes; read() returns 0 at the end.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  virtual std::size_t read(char* out, std::size_t n) = 0;
};

// Appends the text [p, e) with entity and character references resolved and line ends
// normalised as an XML parser does. Returns false on a bad reference.
bool append_xml_text(std::string& out, const char* p, const char* e, bool attribute = false);

// Resolves the _xHHHH_ escapes that spreadsheet writers use for characters XML cannot
// carry; _x005F_ stands for a literal underscore.
void decode_x_escapes(std::string& s);

// UTF-16 parts (with or without a byte order mark) become UTF-8; other text is left as is.
// Returns false when the bytes are not valid UTF-16.
bool normalise_xml_encoding(std::string& bytes);

class XmlReader {
 public:
  enum class Event : std::uint8_t { Start, End, Eof };

  struct Attr {
    std::string_view local;
    std::string_view prefix;
    std::string_view raw;  // undecoded value
  };

  // Streams from input; the names are for error messages. size_hint, when known, is the
  // size of the whole document: a small one gets a small buffer.
  XmlReader(ByteInput& input, std::string file, std::string part, std::uint64_t size_hint = 0);
  // Parses a whole document held in memory (kept alive by the caller).
  XmlReader(std::string_view whole, std::string file, std::string part);

  Event next();

  std::string_view local_name() const { return local_; }
  std::string_view prefix() const { return prefix_; }
  // For Start: the element closes itself (<a/>); no End follows.
  bool self_closing() const { return self_closing_; }
  // Elements open around the current event (a Start counts itself unless self-closing).
  std::size_t depth() const { return stack_.size(); }

  const std::vector<Attr>& attrs() const { return attrs_; }
  const Attr* attr(std::string_view local) const {
    for (const Attr& a : attrs_)
      if (a.local == local) return &a;
    return nullptr;
  }
  // An attribute without a prefix (or with any prefix if prefixed is true).
  const Attr* attr_ns(std::string_view local, bool prefixed) const {
    for (const Attr& a : attrs_)
      if (a.local == local && a.prefix.empty() != prefixed) return &a;
    return nullptr;
  }
  std::string attr_value(const Attr& a) const;

  // The character data between the previous tag and the current one.
  // raw_text() is valid only when !text_is_complex() and holds undecoded bytes.
  bool text_is_complex() const { return complex_; }
  std::string_view raw_text() const { return {buf_ + text_b_, text_e_ - text_b_}; }
  bool raw_text_plain() const {
    return !complex_ && std::memchr(buf_ + text_b_, '&', text_e_ - text_b_) == nullptr &&
           std::memchr(buf_ + text_b_, '\r', text_e_ - text_b_) == nullptr;
  }
  void append_text(std::string& out) const;

  // For callers that scan well-known markup themselves (the cells of a sheet): the bytes
  // after the last event or step, which may end in the middle of a tag. step(n) moves past
  // n of them; what is stepped over must be text and whole tags the caller has checked.
  // A start tag stepped over is reported with opened(), an end tag with closed(), so that
  // the nesting stays checked.
  std::string_view unparsed() const { return {buf_ + pos_, end_ - pos_}; }
  void step(std::size_t n) { pos_ += n; }
  void opened(std::string_view qname);
  void closed(std::string_view qname);

  [[noreturn]] void fail(Error::XmlFault what, std::string detail = {}) const;
  const std::string& file() const { return file_; }
  const std::string& part() const { return part_; }

 private:
  bool refill();                   // false at the end of input
  bool parse_tag(std::size_t lt);  // false: needs more bytes
  std::uint64_t hash_name(std::string_view q) const;

  ByteInput* input_ = nullptr;
  std::string file_, part_;
  std::vector<char> storage_;
  char* buf_ = nullptr;
  std::size_t end_ = 0;  // bytes valid in buf_
  std::size_t pos_ = 0;  // where scanning resumes
  std::size_t text_b_ = 0, text_e_ = 0;
  bool eof_ = false;
  bool complex_ = false;
  bool seen_root_ = false;
  bool pending_end_ = false;
  std::string acc_;
  std::string_view local_, prefix_;
  bool self_closing_ = false;
  std::vector<Attr> attrs_;
  std::vector<std::uint64_t> stack_;
};

}  // namespace tabulor::xlsx::detail
