/*
 * Opens a workbook's zip container and hands its parts to the XML reader. The Package constructor
 * turns away files that cannot be a package before it builds the ZipArchive that its const methods
 * then share. Part names come from relationship or content type entries, go through resolve_target
 * to become plain archive names, and are looked up with find_part. PartXml then checks the size of
 * the member, sniffs its encoding and sets up an XmlReader over either a stream or a transcoded
 * buffer. read_rels and find_workbook_part are built on those two steps.
 */
#include "xlsx/package.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tabulor::xlsx::detail {

using zip::ZipArchive;
using zip::ZipEntry;

// A failure of the zip layer as the reader's own error. The zip layer's error goes along
// whole, except for a file that is no zip at all, which is no workbook.
Error workbook_error(const zip::ZipError& e) {
  using K = zip::ZipError::Kind;
  // BadZip is the starting value, so the three kinds that only break out of the switch keep it.
  Error::Kind kind = Error::Kind::BadZip;
  switch (e.kind()) {
    case K::Io: kind = Error::Kind::Io; break;
    case K::NotZip: return Error(Error::Kind::NotZip, Error::Fault::NotAZip, e.archive(), e.member());
    case K::Encrypted: kind = Error::Kind::Encrypted; break;
    case K::TooLarge: kind = Error::Kind::TooLarge; break;
    case K::NoDirectory:
    case K::Damaged:
    case K::Unsupported: break;
  }
  return Error::from_archive(kind, e);
}

namespace {

constexpr unsigned char kOleMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// What the zip reader cannot tell: an empty file, and an OLE compound file, which is
// either a password-protected workbook (Excel stores one that way, with EncryptionInfo
// and EncryptedPackage streams) or an old .xls; the stream name decides.
void refuse_non_packages(const zip::ByteSource& source, const std::string& name) {
  // Returns quietly for anything that is neither empty nor an OLE file, including a file under 8
  // bytes or one whose head cannot be read; the zip reader then judges it.
  const std::uint64_t size = source.size();
  if (size == 0) throw Error(Error::Kind::NotZip, Error::Fault::EmptyFile, name);
  unsigned char head[8] = {};
  if (size < 8 || !source.read_at(0, head, 8) || std::memcmp(head, kOleMagic, 8) != 0) return;
  static const char16_t kName[] = u"EncryptedPackage";
  std::string needle;
  // The string_view stops before the terminating NUL, so the needle is 16 characters of two bytes
  // each, low byte first: 'E' becomes 45 00. Stream names in an OLE directory are stored as UTF-16
  // in that byte order.
  for (char16_t ch : std::u16string_view(kName)) {
    needle.push_back(static_cast<char>(ch & 0xFF));
    needle.push_back(static_cast<char>(ch >> 8));
  }
  // The search holds its bytes in memory, so it is capped at the first 64 MiB. A stream name lying
  // further in, or a failed read, leads to the CompoundDocument error below.
  const std::uint64_t scan = std::min<std::uint64_t>(size, std::uint64_t{64} << 20);
  std::string bytes(static_cast<std::size_t>(scan), '\0');
  if (source.read_at(0, bytes.data(), bytes.size()) && bytes.find(needle) != std::string::npos)
    throw Error(Error::Kind::Encrypted, Error::Fault::PasswordProtected, name);
  throw Error(Error::Kind::NotZip, Error::Fault::CompoundDocument, name);
}

// Serves the first bytes already read from a part, then the rest of the stream.
class PartInput final : public ByteInput {
 public:
  PartInput(std::unique_ptr<ZipArchive::Stream> s, std::string prefix)
      : stream_(std::move(s)), prefix_(std::move(prefix)) {}
  // One call never mixes the two sources: with a 4-byte prefix and a large n, the first call
  // returns 4 and the next one reads the stream. Callers must therefore accept short reads and
  // take only 0 as the end.
  std::size_t read(char* out, std::size_t n) override {
    if (pos_ < prefix_.size()) {
      const std::size_t k = std::min(n, prefix_.size() - pos_);
      std::memcpy(out, prefix_.data() + pos_, k);
      pos_ += k;
      // The prefix is freed and pos_ goes back to 0 together, so that the test at the top of read
      // fails from then on and calls reach the stream.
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

// The slash is kept, so a target can be appended directly: "xl/workbook.xml" gives "xl/" and
// "workbook.xml" gives "".
std::string part_folder(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty name, which stands for the
// package itself, gives "_rels/.rels".
std::string rels_part_of(const std::string& part) {
  return part_folder(part) + "_rels/" + part.substr(part.rfind('/') == std::string::npos ? 0 : part.rfind('/') + 1) +
         ".rels";
}

// Turns a target into an archive name without a leading slash. From base "xl/",
// "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml" and "../docProps/app.xml" becomes
// "docProps/app.xml"; "/xl/styles.xml" ignores the base.
std::string resolve_target(const std::string& base_folder, std::string target) {
  std::replace(target.begin(), target.end(), '\\', '/');
  std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : base_folder + target;
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The last segment sets j to the length, so i becomes length + 1 and the loop ends; an empty
  // string passes through once and adds nothing.
  while (i <= joined.size()) {
    std::size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    const std::string seg = joined.substr(i, j - i);
    if (seg == "..") {
      // A ".." at the root is dropped, so the result cannot climb out of the package.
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

// Decodes "%20" to a space; a '%' without two hex digits after it is copied as it stands.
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

// Only the last segment of a relationship type URI is compared, so the same kind matches under
// different namespace prefixes. A type without a slash is returned whole.
std::string type_suffix(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  return std::string(slash == std::string_view::npos ? type : type.substr(slash + 1));
}

}  // namespace

std::uint64_t part_size_limit(const ZipEntry& entry) {
  // Beyond this size the multiplication would wrap around and yield a small limit, so the limit
  // saturates instead.
  if (entry.compressed_size > UINT64_MAX / kPartMaxRatio) return UINT64_MAX;
  // A member of 100 KiB compressed gets the 64 MiB floor, as 100 times its size is only about 10
  // MB; one of 1 MiB compressed may inflate to 100 MiB.
  return std::max(kPartSizeFloor, entry.compressed_size * kPartMaxRatio);
}

PartXml::PartXml(const ZipArchive& zip, const ZipEntry& entry) {
  // Checked before the stream is opened; this also bounds the buffer that the UTF-16 branch fills.
  if (entry.uncompressed_size > part_size_limit(entry))
    throw Error(Error::Kind::TooLarge, Error::Fault::PartTooLarge, zip.display_name(), entry.name, {}, {},
                entry.uncompressed_size, part_size_limit(entry));
  auto stream = std::make_unique<ZipArchive::Stream>(zip, entry);
  std::string head(4, '\0');
  std::size_t got = 0;
  // The stream may return fewer bytes than asked, so the read repeats until four bytes are there
  // or the part ends. The resize afterwards keeps unread zero bytes from looking like UTF-16.
  while (got < head.size()) {
    const std::size_t k = stream->read(head.data() + got, head.size() - got);
    if (k == 0) break;
    got += k;
  }
  head.resize(got);
  // UTF-16 shows as a byte order mark, FE FF or FF FE, or without one as a NUL beside the opening
  // '<': 3C 00 or 00 3C. A part shorter than two bytes is streamed.
  const bool utf16 =
      got >= 2 && ((head[0] == '\0' || head[1] == '\0') ||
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
      throw Error(Error::Kind::BadXml, Error::Fault::BadUtf16, zip.display_name(), entry.name);
    // The reader gets a view of whole_, so whole_ must not change after this line. It is declared
    // before xml_ in the class and so outlives it on destruction; the same holds for input_ below.
    xml_ = std::make_unique<XmlReader>(std::string_view(whole_), zip.display_name(), entry.name);
  } else {
    // The bytes taken for sniffing go back in front through the prefix, so the parser sees the
    // part from its first byte.
    input_ = std::make_unique<PartInput>(std::move(stream), std::move(head));
    xml_ = std::make_unique<XmlReader>(*input_, zip.display_name(), entry.name, entry.uncompressed_size);
  }
}

PartXml::~PartXml() = default;

Package::Package(std::unique_ptr<zip::ByteSource> source, std::string name) : name_(std::move(name)) {
  // Must run before the source is moved into the archive. The parameter name has already been
  // moved from, so name_ is used here.
  refuse_non_packages(*source, name_);
  zip_ = std::make_unique<ZipArchive>(std::move(source), name_);
}

// The literal name wins: a member really called "a%20b.xml" is found before the name is tried as
// "a b.xml".
const ZipEntry* Package::find_part(const std::string& part) const {
  if (const ZipEntry* e = zip_->find(part)) return e;
  const std::string decoded = percent_decode(part);
  if (decoded != part) return zip_->find(decoded);
  return nullptr;
}

std::vector<Relationship> Package::read_rels(const std::string& source_part, bool required) const {
  const std::string rels = rels_part_of(source_part);
  std::vector<Relationship> out;
  const ZipEntry* e = find_part(rels);
  if (!e) {
    if (required) throw Error(Error::Kind::MissingPart, Error::Fault::MissingRelationships, name_, rels);
    return out;
  }
  PartXml px(*zip_, *e);
  XmlReader& x = px.xml();
  // Targets are relative to the folder of the source part, not to the "_rels" folder that holds
  // the relationships.
  const std::string base = part_folder(source_part);
  for (auto ev = x.next(); ev != XmlReader::Event::Eof; ev = x.next()) {
    if (ev != XmlReader::Event::Start || x.local_name() != "Relationship") continue;
    Relationship r;
    if (auto* a = x.attr("Id")) r.id = x.attr_value(*a);
    if (auto* a = x.attr("Type")) r.type_suffix = type_suffix(x.attr_value(*a));
    // TargetMode has to be read before Target, because an external target, such as a web address,
    // is kept as written and not resolved to a part name. A relationship without a Target keeps an
    // empty one.
    if (auto* a = x.attr("TargetMode")) r.external = x.attr_value(*a) == "External";
    if (auto* a = x.attr("Target")) r.target = r.external ? x.attr_value(*a) : resolve_target(base, x.attr_value(*a));
    out.push_back(std::move(r));
  }
  return out;
}

std::string Package::find_workbook_part() const {
  // The package relationships name the workbook; when they are missing or damaged,
  // the content types and then the usual place are tried, as Excel's repair does.
  try {
    for (const Relationship& r : read_rels("", false))
      if (r.type_suffix == "officeDocument" && !r.external && find_part(r.target)) return r.target;
  } catch (const Error& e) {
    // Only malformed XML leads on to the next source; an Error of another kind, such as TooLarge,
    // goes to the caller.
    if (e.kind() != Error::Kind::BadXml) throw;
  }
  if (const ZipEntry* ct = zip_->find("[Content_Types].xml")) {
    try {
      PartXml px(*zip_, *ct);
      XmlReader& x = px.xml();
      for (auto ev = x.next(); ev != XmlReader::Event::Eof; ev = x.next()) {
        if (ev != XmlReader::Event::Start || x.local_name() != "Override") continue;
        const auto* type = x.attr("ContentType");
        const auto* part = x.attr("PartName");
        if (!type || !part) continue;
        const std::string t = x.attr_value(*type);
        // Matches workbooks and templates, each with or without macros, by a part of the content
        // type.
        if (t.find("spreadsheetml.sheet.main") != std::string::npos ||
            t.find("spreadsheetml.template.main") != std::string::npos ||
            t.find("ms-excel.sheet.macroEnabled.main") != std::string::npos ||
            t.find("ms-excel.template.macroEnabled.main") != std::string::npos) {
          // Part names here start with '/', which resolve_target strips: "/xl/workbook.xml"
          // becomes "xl/workbook.xml".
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
  throw Error(Error::Kind::MissingPart, Error::Fault::NoWorkbookPart, name_, "xl/workbook.xml");
}

}  // namespace tabulor::xlsx::detail
