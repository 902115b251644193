// The package of a workbook: the zip archive with its parts, the relationships between
// them, and finding the workbook part. Parts are opened for the XML parser here, streamed,
// or transcoded whole when they are UTF-16.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xlsx/error.h"
#include "xlsx/xml.h"
#include "zip/error.h"
#include "zip/reader.h"

namespace tabulor::xlsx::detail {

// A failure of the zip layer as the reader's own error.
Error workbook_error(const zip::ZipError& e);

// Runs f, turning a zip error into the reader's.
template <class F>
decltype(auto) translating_zip_errors(F&& f) {
  try {
    return f();
  } catch (const zip::ZipError& e) {
    throw workbook_error(e);
  }
}

// What one part may inflate to. Every value the reader keeps takes memory in proportion to
// the XML it came from, so a part that inflates far beyond what data compresses to (a few
// dozen times for real sheets and strings) would make a small file hold gigabytes: any part
// up to the floor is read, a bigger one only up to the ratio times its compressed size.
// The stream never hands out more than the declared size, so the declared size is the
// one to check.
inline constexpr std::uint64_t kPartSizeFloor = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kPartMaxRatio = 100;
std::uint64_t part_size_limit(const zip::ZipEntry& entry);

// One part opened for parsing, streamed unless it is UTF-16 (then transcoded whole).
class PartXml {
 public:
  // Throws PartTooLarge beyond part_size_limit.
  PartXml(const zip::ZipArchive& zip, const zip::ZipEntry& entry);
  PartXml(const PartXml&) = delete;
  PartXml& operator=(const PartXml&) = delete;
  ~PartXml();
  XmlReader& xml() { return *xml_; }

 private:
  std::string whole_;
  std::unique_ptr<ByteInput> input_;
  std::unique_ptr<XmlReader> xml_;
};

struct Relationship {
  std::string id, type_suffix, target;  // target resolved to a part name
  bool external = false;
};

class Package {
 public:
  // Opens the archive; an empty file or an OLE compound file (an encrypted workbook or an
  // old .xls) is refused with its own error before the zip reader looks at it.
  Package(std::unique_ptr<zip::ByteSource> source, std::string name);

  // The file name, for messages.
  const std::string& name() const { return name_; }
  const zip::ZipArchive& archive() const { return *zip_; }

  // The member of this part name, also when the name is percent-encoded; nullptr if none.
  const zip::ZipEntry* find_part(const std::string& part) const;

  // The relationships of a part ("" for the package's own), targets resolved to part
  // names. A missing relationships part gives none, or MissingPart when required.
  std::vector<Relationship> read_rels(const std::string& source_part, bool required) const;

  // The workbook part: named by the package relationships, or when they are missing or
  // damaged by the content types and then the usual place, as Excel's repair does.
  std::string find_workbook_part() const;

 private:
  std::string name_;
  std::unique_ptr<zip::ZipArchive> zip_;
};

}  // namespace tabulor::xlsx::detail
