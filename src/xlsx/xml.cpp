/*
 * Reads XML from a byte stream or a text in memory, one start or end tag at a time, along with the
 * text before it. next() looks for the next '<', consumes comments, CDATA and processing
 * instructions itself and leaves tags to parse_tag. When the buffer ends too soon, refill() slides
 * the bytes still needed to the front and reads more, and the token is parsed again from its '<'.
 * Names, raw attribute values and text are views or offsets into that buffer, so they hold only
 * until the following next(). Separate helpers decode entities and _xHHHH_ escapes and turn UTF-16
 * into UTF-8.
 */
#include "xlsx/xml.h"

#include <algorithm>

#include "platform/utf8.h"

namespace tabulor::xlsx::detail {

namespace {

constexpr std::size_t kInitialBuffer = std::size_t{256} << 10;
constexpr std::size_t kMaxBuffer = std::size_t{256} << 20;  // one tag or one text run
// Bounds stack_, which holds one entry per open element.
constexpr std::size_t kMaxDepth = 4096;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_end(char c) { return is_space(c) || c == '/' || c == '>'; }

using platform::append_utf8;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool all_space(const char* p, const char* e) {
  for (; p < e; ++p)
    if (!is_space(*p)) return false;
  return true;
}

}  // namespace

// Copies plain bytes in runs and stops only at an entity or a character to normalise. On a
// malformed or unknown entity it returns false, and out keeps what was decoded up to there.
bool append_xml_text(std::string& out, const char* p, const char* e, bool attribute) {
  while (p < e) {
    const char* q = p;
    if (attribute) {
      while (q < e && *q != '&' && *q != '\r' && *q != '\n' && *q != '\t') ++q;
    } else {
      while (q < e && *q != '&' && *q != '\r') ++q;
    }
    out.append(p, q);
    if (q == e) break;
    // CR LF and a lone CR both become one line feed, or one space in an attribute.
    if (*q == '\r') {
      out.push_back(attribute ? ' ' : '\n');
      p = q + 1;
      if (p < e && *p == '\n') ++p;
      continue;
    }
    if (*q != '&') {  // tab or newline in an attribute
      out.push_back(' ');
      p = q + 1;
      continue;
    }
    const char* semi = static_cast<const char*>(std::memchr(q, ';', static_cast<std::size_t>(e - q)));
    // Limits how far the semicolon may lie from the ampersand, so a stray ampersand does not take
    // in distant text. The longest plain reference, &#x10FFFF; has a distance of 9, which leaves
    // room for a few leading zeros.
    if (!semi || semi - q > 12) return false;
    const std::string_view name(q + 1, static_cast<std::size_t>(semi - q - 1));
    if (name == "lt")
      out.push_back('<');
    else if (name == "gt")
      out.push_back('>');
    else if (name == "amp")
      out.push_back('&');
    else if (name == "quot")
      out.push_back('"');
    else if (name == "apos")
      out.push_back('\'');
    else if (name.size() >= 2 && name[0] == '#') {
      char32_t cp = 0;
      const bool hex = name[1] == 'x';
      const std::size_t start = hex ? 2 : 1;
      if (start >= name.size()) return false;
      for (std::size_t i = start; i < name.size(); ++i) {
        const int v = hex ? hex_value(name[i]) : (name[i] >= '0' && name[i] <= '9' ? name[i] - '0' : -1);
        if (v < 0) return false;
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
        // Tested after each digit, so cp is at most 0x10FFFF before the next multiplication and
        // cannot overflow 32 bits.
        if (cp > 0x10FFFF) return false;
      }
      // NUL and the surrogate halves are not characters XML allows, even as references.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      append_utf8(out, cp);
    } else {
      return false;
    }
    p = semi + 1;
  }
  return true;
}

// Replaces each _xHHHH_ by the UTF-16 unit it names and copies anything that does not fit the
// pattern. Output is not scanned again: _x005F_x0041_ becomes the literal text _x0041_, because
// the first escape yields the underscore and the rest no longer starts with one.
void decode_x_escapes(std::string& s) {
  std::size_t i = s.find("_x");
  // Most strings hold no escape and leave here without an allocation.
  if (i == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  out.append(s, 0, i);
  auto unit_at = [&](std::size_t k) -> int {
    // The length test comes first, so k may be anywhere up to the end of s, as it is when a high
    // surrogate was the last escape.
    if (k + 7 > s.size() || s[k] != '_' || s[k + 1] != 'x' || s[k + 6] != '_') return -1;
    int v = 0;
    for (std::size_t j = k + 2; j < k + 6; ++j) {
      const int h = hex_value(s[j]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  };
  while (i < s.size()) {
    const int u = s[i] == '_' ? unit_at(i) : -1;
    if (u < 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    i += 7;
    char32_t cp = static_cast<char32_t>(u);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // i already stands past the high half. _xD83D__xDE00_ joins into U+1F600; if no low half
      // follows, the high one becomes U+FFFD and whatever comes next is decoded in its own turn.
      const int lo = unit_at(i);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
        i += 7;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  s.swap(out);
}

// Leaves bytes as UTF-8 without a byte order mark if they were UTF-16, and drops a UTF-8 mark.
// Other input passes through unchanged with true. False means an odd length or a broken surrogate
// pair; bytes is then untouched, since the result is swapped in last.
bool normalise_xml_encoding(std::string& bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    bytes.erase(0, 3);
    return true;
  }
  if (bytes.size() < 2) return true;
  const unsigned char a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
  bool big;
  std::size_t start = 0;
  // Without a mark, the zero half of a leading '<' tells the order: 00 3C is big-endian, 3C 00
  // little-endian.
  if (a == 0xFE && b == 0xFF)
    big = true, start = 2;
  else if (a == 0xFF && b == 0xFE)
    big = false, start = 2;
  else if (a == 0 && b == '<')
    big = true;
  else if (a == '<' && b == 0)
    big = false;
  else
    return true;
  if ((bytes.size() - start) % 2) return false;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
    const unsigned char x = static_cast<unsigned char>(bytes[i]), y = static_cast<unsigned char>(bytes[i + 1]);
    char32_t u = big ? static_cast<char32_t>((x << 8) | y) : static_cast<char32_t>((y << 8) | x);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return false;
      const unsigned char x2 = static_cast<unsigned char>(bytes[i + 2]), y2 = static_cast<unsigned char>(bytes[i + 3]);
      const char32_t lo = big ? static_cast<char32_t>((x2 << 8) | y2) : static_cast<char32_t>((y2 << 8) | x2);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
    append_utf8(out, u);
  }
  bytes.swap(out);
  return true;
}

XmlReader::XmlReader(ByteInput& input, std::string file, std::string part, std::uint64_t size_hint)
    : input_(&input), file_(std::move(file)), part_(std::move(part)) {
  // A small part gets a small buffer: a hint of 10,000 halves 262,144 down to 16,384, the last
  // size still above the hint. A hint of 0 means unknown and keeps the full size.
  std::size_t size = kInitialBuffer;
  while (size_hint && size > 4096 && size / 2 > size_hint) size /= 2;
  storage_.resize(size);
  buf_ = storage_.data();
  attrs_.reserve(16);
  stack_.reserve(16);
  // One read may return fewer than the three bytes of a byte order mark, so reading goes on until
  // they are there or the input ends.
  while (end_ < 3 && refill()) {
  }
  if (end_ >= 3 && static_cast<unsigned char>(buf_[0]) == 0xEF && static_cast<unsigned char>(buf_[1]) == 0xBB &&
      static_cast<unsigned char>(buf_[2]) == 0xBF)
    pos_ = text_b_ = 3;
}

XmlReader::XmlReader(std::string_view whole, std::string file, std::string part)
    : file_(std::move(file)), part_(std::move(part)) {
  // The text is not copied, so it must outlive the reader. The const_cast is harmless to it
  // because eof_ makes refill() return before it writes to buf_.
  buf_ = const_cast<char*>(whole.data());
  end_ = whole.size();
  eof_ = true;
  attrs_.reserve(16);
  if (whole.size() >= 3 && whole.substr(0, 3) == "\xEF\xBB\xBF") pos_ = text_b_ = 3;
}

void XmlReader::fail(Error::XmlFault what, std::string detail) const {
  throw Error::malformed_xml(file_, part_, what, std::move(detail));
}

// Makes room and reads more; false means the input has ended. Bytes from text_b_ on are kept and
// may move, so after a call only the members adjusted here are valid, not a caller's local offsets
// or views.
bool XmlReader::refill() {
  if (!input_ || eof_) return false;
  const std::size_t keep = text_b_;
  if (keep) {
    std::memmove(buf_, buf_ + keep, end_ - keep);
    end_ -= keep;
    pos_ -= keep;
    text_b_ = 0;
  }
  // Still full after the slide: a single text with its tag fills the whole buffer. It doubles up
  // to kMaxBuffer, and buf_ is taken anew because resize may move the storage.
  if (end_ == storage_.size()) {
    if (storage_.size() >= kMaxBuffer) fail(Error::XmlFault::TokenTooLong);
    storage_.resize(storage_.size() * 2);
    buf_ = storage_.data();
  }
  const std::size_t n = input_->read(buf_ + end_, storage_.size() - end_);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += n;
  return true;
}

// Open elements are remembered by the hash of their full name, prefix included, since the name's
// own bytes may be overwritten by a later refill.
std::uint64_t XmlReader::hash_name(std::string_view q) const {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : q) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Parses the tag whose '<' is at lt; the byte after it must already be in the buffer. False means
// the tag is cut off by the buffer's end: pos_ and stack_ are not changed until the whole tag has
// been seen, so the caller can refill and parse it again from the start.
bool XmlReader::parse_tag(std::size_t lt) {
  std::size_t i = lt + 1;
  bool is_end = false;
  if (buf_[i] == '/') {
    is_end = true;
    ++i;
  }
  const std::size_t nb = i;
  while (i < end_ && !is_name_end(buf_[i])) ++i;
  // A name that touches the buffer's end may go on in the next read, so it counts as incomplete.
  if (i >= end_) return false;
  if (i == nb) fail(Error::XmlFault::EmptyTagName);
  const std::string_view qname(buf_ + nb, i - nb);
  const std::size_t colon = qname.find(':');
  if (colon == std::string_view::npos) {
    prefix_ = {};
    local_ = qname;
  } else {
    prefix_ = qname.substr(0, colon);
    local_ = qname.substr(colon + 1);
  }
  attrs_.clear();
  if (is_end) {
    while (i < end_ && is_space(buf_[i])) ++i;
    if (i >= end_) return false;
    if (buf_[i] != '>') fail(Error::XmlFault::BadEndTag);
    pos_ = i + 1;
    if (stack_.empty() || stack_.back() != hash_name(qname))
      fail(Error::XmlFault::MismatchedEndTag, std::string(qname));
    stack_.pop_back();
    self_closing_ = false;
    pending_end_ = true;
    return true;
  }
  for (;;) {
    while (i < end_ && is_space(buf_[i])) ++i;
    if (i >= end_) return false;
    const char c = buf_[i];
    if (c == '>') {
      self_closing_ = false;
      ++i;
      break;
    }
    if (c == '/') {
      if (i + 1 >= end_) return false;
      if (buf_[i + 1] != '>') fail(Error::XmlFault::BadTag);
      self_closing_ = true;
      i += 2;
      break;
    }
    const std::size_t ab = i;
    while (i < end_ && buf_[i] != '=' && !is_name_end(buf_[i])) ++i;
    if (i >= end_) return false;
    if (i == ab) fail(Error::XmlFault::EmptyAttributeName);
    const std::string_view aname(buf_ + ab, i - ab);
    while (i < end_ && is_space(buf_[i])) ++i;
    if (i >= end_) return false;
    if (buf_[i] != '=') fail(Error::XmlFault::AttributeWithoutValue);
    ++i;
    while (i < end_ && is_space(buf_[i])) ++i;
    if (i >= end_) return false;
    const char q = buf_[i];
    if (q != '"' && q != '\'') fail(Error::XmlFault::UnquotedAttributeValue);
    // The value runs to the matching quote, so a '>' or the other kind of quote inside it does not
    // end anything. It is kept raw; attr_value decodes it.
    const std::size_t vb = i + 1;
    std::size_t ve = vb;
    while (ve < end_ && buf_[ve] != q) ++ve;
    if (ve >= end_) return false;
    i = ve + 1;
    Attr a;
    const std::size_t ac = aname.find(':');
    if (ac == std::string_view::npos) {
      a.local = aname;
    } else {
      a.prefix = aname.substr(0, ac);
      a.local = aname.substr(ac + 1);
    }
    a.raw = std::string_view(buf_ + vb, ve - vb);
    attrs_.push_back(a);
  }
  pos_ = i;
  // An empty stack here means a top-level element, of which a document may have one.
  if (stack_.empty()) {
    if (seen_root_) fail(Error::XmlFault::ElementAfterRoot);
    seen_root_ = true;
  }
  // A self-closing element is never pushed, so no End event follows its Start; self_closing_ is
  // what tells the two kinds apart.
  if (!self_closing_) {
    if (stack_.size() >= kMaxDepth) fail(Error::XmlFault::NestedTooDeep);
    stack_.push_back(hash_name(qname));
  }
  pending_end_ = false;
  return true;
}

// Enters an element on the stack without parsing a tag, under the same depth limit and hash as
// parse_tag, so either closed() or a parsed end tag can match it.
void XmlReader::opened(std::string_view qname) {
  if (stack_.size() >= kMaxDepth) fail(Error::XmlFault::NestedTooDeep);
  stack_.push_back(hash_name(qname));
}

// The name must be that of the innermost open element, as for a parsed end tag.
void XmlReader::closed(std::string_view qname) {
  if (stack_.empty() || stack_.back() != hash_name(qname)) fail(Error::XmlFault::MismatchedEndTag, std::string(qname));
  stack_.pop_back();
}

XmlReader::Event XmlReader::next() {
  acc_.clear();
  complex_ = false;
  text_b_ = pos_;
  for (;;) {
    // Text between tags is mostly a few bytes: look at those before calling memchr.
    const char* p = nullptr;
    {
      std::size_t k = pos_;
      const std::size_t stop = std::min(end_, pos_ + 16);
      while (k < stop && buf_[k] != '<') ++k;
      if (k < stop)
        p = buf_ + k;
      else if (k < end_)
        p = static_cast<const char*>(std::memchr(buf_ + k, '<', end_ - k));
    }
    if (!p) {
      // What was searched holds no '<', so after a refill the search goes on from here; text_b_
      // stays behind and keeps the text in the buffer.
      pos_ = end_;
      if (refill()) continue;
      if (!stack_.empty()) fail(Error::XmlFault::UnclosedElement);
      if (!seen_root_) fail(Error::XmlFault::NoRootElement);
      if (!all_space(buf_ + text_b_, buf_ + end_)) fail(Error::XmlFault::TextOutsideRoot);
      text_e_ = text_b_ = end_;
      return Event::Eof;
    }
    const std::size_t lt = static_cast<std::size_t>(p - buf_);
    if (lt + 1 >= end_) {
      // refill() shifts pos_ along with the bytes, so setting it to the '<' lets the next round
      // find the same tag again.
      pos_ = lt;
      if (!refill()) fail(Error::XmlFault::CutInTag);
      continue;
    }
    const char c = buf_[lt + 1];
    if (c == '!' || c == '?') {
      std::string_view term;
      std::size_t body = lt + 2;
      bool cdata = false;
      const std::string_view rest(buf_ + lt, end_ - lt);
      if (c == '?') {
        term = "?>";
      } else if (rest.size() < 9 && !eof_) {
        // The CDATA opening is 9 bytes long, so fewer cannot be told apart yet. The result of
        // refill() can be ignored: at the end of input it sets eof_, and the next round decides
        // with what is there.
        pos_ = lt;
        refill();
        continue;
      } else if (rest.substr(0, 4) == "<!--") {
        term = "-->";
        body = lt + 4;
      } else if (rest.substr(0, 9) == "<![CDATA[") {
        term = "]]>";
        body = lt + 9;
        cdata = true;
      } else {
        // With document type declarations refused, no entity can be declared, and append_xml_text
        // needs to know just the five predefined names and character references.
        if (rest.substr(0, 9) == "<!DOCTYPE" || rest.substr(0, 8) == "<!ENTITY")
          throw Error(Error::Kind::BadXml, Error::Fault::DoctypeOrEntity, file_, part_);
        fail(Error::XmlFault::UnknownDeclaration);
      }
      // The search starts behind the opening, so the dashes that open a comment cannot also close
      // it.
      const std::size_t at = std::string_view(buf_, end_).find(term, body);
      if (at == std::string_view::npos) {
        pos_ = lt;
        if (!refill()) fail(Error::XmlFault::CutInCommentOrCdata);
        continue;
      }
      if (cdata && stack_.empty()) fail(Error::XmlFault::CdataOutsideRoot);
      // text_b_ is about to jump past this construct, so the text before it is decoded into acc_
      // first. For ab, a comment, then cd, acc_ holds ab and cd stays in the buffer.
      if (!stack_.empty()) {
        if (!append_xml_text(acc_, buf_ + text_b_, buf_ + lt)) fail(Error::XmlFault::BadEntity);
        if (cdata) {
          // CDATA is literal apart from line ends.
          for (std::size_t k = body; k < at; ++k) {
            if (buf_[k] == '\r') {
              acc_.push_back('\n');
              if (k + 1 < at && buf_[k + 1] == '\n') ++k;
            } else {
              acc_.push_back(buf_[k]);
            }
          }
        }
        complex_ = true;
      } else if (!all_space(buf_ + text_b_, buf_ + lt)) {
        fail(Error::XmlFault::TextOutsideRoot);
      }
      pos_ = text_b_ = at + term.size();
      continue;
    }
    // Taken before parse_tag, which pushes the root element and would make the text before it look
    // like content.
    const bool outside = stack_.empty();
    if (!parse_tag(lt)) {
      pos_ = lt;
      if (!refill()) fail(Error::XmlFault::CutInTag);
      continue;
    }
    if (outside && !all_space(buf_ + text_b_, buf_ + lt)) fail(Error::XmlFault::TextOutsideRoot);
    // Offsets may have moved with a refill; the tag starts where the text ends.
    text_e_ = lt;
    return pending_end_ ? Event::End : Event::Start;
  }
}

// Appends the text before the current tag: first the pieces already decoded around comments and
// CDATA, then the raw rest from the buffer.
void XmlReader::append_text(std::string& out) const {
  if (complex_) out += acc_;
  if (!append_xml_text(out, buf_ + text_b_, buf_ + text_e_)) fail(Error::XmlFault::BadEntity);
}

std::string XmlReader::attr_value(const Attr& a) const {
  std::string out;
  if (!append_xml_text(out, a.raw.data(), a.raw.data() + a.raw.size(), true))
    fail(Error::XmlFault::BadEntityInAttribute);
  return out;
}

}  // namespace tabulor::xlsx::detail
