// Builds small zip archives in memory for fixtures made for one fault.
#pragma once

#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

namespace tabulor::xlsx::testing {

// The data is given uncompressed; with deflate set to false it is stored as it is.
struct ZipPart {
  std::string name, data;
  bool deflate = true;
};

// Each part's local header and body go straight into out, while its central directory entry
// collects in cd. The directory is appended after the last part, followed by the end record that
// tells where it starts.
inline std::string build_zip(const std::vector<ZipPart>& parts) {
  // Zip numbers are little-endian, so the low byte goes first: 0x0403 is written as 03 04.
  auto p16 = [](std::string& b, unsigned v) {
    b.push_back(char(v & 255));
    b.push_back(char((v >> 8) & 255));
  };
  auto p32 = [&](std::string& b, unsigned long v) {
    p16(b, unsigned(v & 0xFFFF));
    p16(b, unsigned(v >> 16));
  };
  std::string out, cd;
  for (const auto& p : parts) {
    std::string body = p.data;
    if (p.deflate) {
      z_stream z{};
      // Negative window bits make zlib write a raw deflate stream without its own header and
      // checksum, which is the form zip entries hold.
      deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      // deflateBound gives room for the worst case, so a single call with Z_FINISH can complete
      // the stream. The buffer is then cut to the bytes written.
      body.assign(deflateBound(&z, p.data.size()) + 16, '\0');
      z.next_in = (Bytef*)p.data.data();
      z.avail_in = (uInt)p.data.size();
      z.next_out = (Bytef*)body.data();
      z.avail_out = (uInt)body.size();
      deflate(&z, Z_FINISH);
      body.resize(z.total_out);
      deflateEnd(&z);
    }
    // The checksum covers the uncompressed data, whether or not the part is deflated.
    const unsigned long crc = crc32(0, (const Bytef*)p.data.data(), (uInt)p.data.size());
    // Taken before the header is appended, as the directory entry must point to the start of the
    // local header.
    const unsigned long off = out.size();
    std::string h;
    p32(h, 0x04034b50);
    p16(h, 20);
    p16(h, 0);
    p16(h, p.deflate ? 8 : 0);
    p16(h, 0);
    p16(h, 0x21);
    p32(h, crc);
    // Compressed size first, then the original size; for a stored part the two are equal.
    p32(h, body.size());
    p32(h, p.data.size());
    p16(h, p.name.size());
    p16(h, 0);
    out += h + p.name + body;
    p32(cd, 0x02014b50);
    p16(cd, 20);
    p16(cd, 20);
    p16(cd, 0);
    p16(cd, p.deflate ? 8 : 0);
    p16(cd, 0);
    p16(cd, 0x21);
    p32(cd, crc);
    p32(cd, body.size());
    p32(cd, p.data.size());
    p16(cd, p.name.size());
    p16(cd, 0);
    p16(cd, 0);
    p16(cd, 0);
    p16(cd, 0);
    p32(cd, 0);
    p32(cd, off);
    cd += p.name;
  }
  const unsigned long cd_off = out.size();
  out += cd;
  p32(out, 0x06054b50);
  p16(out, 0);
  p16(out, 0);
  // The entry count is written twice, for this disk and for the whole archive, which are the same
  // in a single-file zip.
  p16(out, parts.size());
  p16(out, parts.size());
  p32(out, cd.size());
  p32(out, cd_off);
  p16(out, 0);
  return out;
}

// A minimal workbook around one sheet's XML (and optional shared strings and styles).
inline std::string build_workbook(const std::string& sheet_xml, const std::string& sst_xml = "",
                                  const std::string& styles_xml = "", const std::string& workbook_pr = "") {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<ZipPart> parts;
  parts.push_back(
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"});
  parts.push_back(
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
  // workbook_pr is inserted as raw XML ahead of the sheet list, so it must be well-formed.
  parts.push_back({"xl/workbook.xml",
                   "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel + "\">" + workbook_pr +
                       "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"});
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  // A relationship is added under the same condition as its part below, so no link leads to a part
  // that is not there. The ids are fixed, so styles are rId3 even without shared strings.
  if (!sst_xml.empty())
    rels += "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  if (!styles_xml.empty()) rels += "<Relationship Id=\"rId3\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>";
  rels += "</Relationships>";
  parts.push_back({"xl/_rels/workbook.xml.rels", rels});
  parts.push_back({"xl/worksheets/sheet1.xml", sheet_xml});
  if (!sst_xml.empty()) parts.push_back({"xl/sharedStrings.xml", sst_xml});
  if (!styles_xml.empty()) parts.push_back({"xl/styles.xml", styles_xml});
  return build_zip(parts);
}

}  // namespace tabulor::xlsx::testing
