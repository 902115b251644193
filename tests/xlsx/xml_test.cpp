// The XML parser's nesting cap: 4,096 open elements are read, one more is a BadXml error,
// both for a document held whole and for one streamed in small pieces, and a workbook
// whose sheet nests too deep fails with that error instead of reading on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/temp_folder.h"
#include "xlsx/reader.h"
#include "xlsx/xml.h"
#include "zip_build.h"

namespace tabulor::xlsx {
namespace {

using detail::XmlReader;

constexpr std::size_t kCap = 4096;

// Feeds a document a few bytes at a time, so the parser refills its buffer inside tags.
class TrickleInput : public detail::ByteInput {
 public:
  explicit TrickleInput(std::string text) : text_(std::move(text)) {}
  std::size_t read(char* out, std::size_t n) override {
    const std::size_t k = std::min({n, std::size_t{7}, text_.size() - at_});
    std::memcpy(out, text_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// `depth` nested <e> elements, with `inner` inside the innermost one.
std::string nested(std::size_t depth, const std::string& inner = "") {
  std::string s = "<?xml version=\"1.0\"?>";
  for (std::size_t i = 0; i < depth; ++i) s += "<e>";
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += "</e>";
  return s;
}

// Parses to the end; returns the deepest depth seen, or rethrows the parser's Error.
std::size_t deepest(XmlReader& x) {
  std::size_t most = 0;
  while (x.next() != XmlReader::Event::Eof) most = std::max(most, x.depth());
  return most;
}

TEST(XmlNesting, CapIsExactlyFourThousandNinetySixOpenElements) {
  struct Case {
    const char* what;
    std::string doc;
    bool fails;
    std::size_t depth;  // deepest depth when it reads
  };
  const std::vector<Case> cases = {
      {"at the cap", nested(kCap), false, kCap},
      {"at the cap, a self-closing element inside", nested(kCap, "<leaf a=\"1\"/>"), false, kCap},
      {"at the cap, text inside", nested(kCap, "text &amp; more"), false, kCap},
      {"one over the cap", nested(kCap + 1), true, 0},
      {"far over the cap", nested(100000), true, 0},
      {"over the cap with attributes and a prefix",
       [] {
         std::string s = "<x:root xmlns:x=\"urn:x\">";
         for (std::size_t i = 0; i < kCap; ++i) s += "<x:e n=\"" + std::to_string(i) + "\">";
         return s;
       }(),
       true, 0},
  };
  using Make = std::function<std::unique_ptr<XmlReader>(const std::string&, std::unique_ptr<TrickleInput>&)>;
  const std::vector<std::pair<const char*, Make>> readers = {
      {"whole",
       [](const std::string& doc, std::unique_ptr<TrickleInput>&) {
         return std::make_unique<XmlReader>(std::string_view(doc), "深.xlsx", "xl/worksheets/sheet1.xml");
       }},
      {"streamed",
       [](const std::string& doc, std::unique_ptr<TrickleInput>& in) {
         in = std::make_unique<TrickleInput>(doc);
         return std::make_unique<XmlReader>(*in, "深.xlsx", "xl/worksheets/sheet1.xml");
       }},
  };
  for (const auto& c : cases) {
    for (const auto& [how, make] : readers) {
      SCOPED_TRACE(std::string(c.what) + ", " + how);
      std::unique_ptr<TrickleInput> input;
      auto x = make(c.doc, input);
      try {
        const std::size_t most = deepest(*x);
        EXPECT_FALSE(c.fails) << "read to the end, depth " << most;
        EXPECT_EQ(most, c.depth);
      } catch (const Error& e) {
        EXPECT_TRUE(c.fails) << e.what();
        EXPECT_EQ(e.kind(), Error::Kind::BadXml) << e.what();
        EXPECT_EQ(e.xml_fault(), Error::XmlFault::NestedTooDeep) << e.what();
        EXPECT_NE(std::string(e.what()).find("深.xlsx"), std::string::npos) << e.what();
      }
    }
  }
}

// A worksheet part that nests too deep after its cells: the workbook opens, reading the
// sheet is a BadXml error naming the part; just under the cap the cells read.
TEST(XmlNesting, WorksheetNestedTooDeepIsBadXml) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  auto sheet_with_depth = [&](std::size_t extra) {
    std::string s = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns +
                    "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>42</v></c></row></sheetData><extLst>";
    for (std::size_t i = 0; i < extra; ++i) s += "<ext>";
    for (std::size_t i = 0; i < extra; ++i) s += "</ext>";
    return s + "</extLst></worksheet>";
  };
  // worksheet and extLst are open around the <ext> elements.
  for (const auto& [extra, fails] :
       std::vector<std::pair<std::size_t, bool>>{{kCap - 2, false}, {kCap - 1, true}, {50000, true}}) {
    SCOPED_TRACE(extra);
    tabulor::testing::TempFolder dir;
    const auto path = dir / "deep.xlsx";
    tabulor::testing::write_file(path, testing::build_workbook(sheet_with_depth(extra)));
    try {
      Workbook wb = Workbook::open(path);
      Worksheet ws = wb.worksheet(0);
      std::vector<double> got;
      ws.for_each_row(ws.used_range(), [&](std::span<const CellValue> row) {
        for (const CellValue& v : row) got.push_back(v.number);
      });
      EXPECT_FALSE(fails) << "read without an error";
      EXPECT_EQ(got, std::vector<double>{42});
    } catch (const Error& e) {
      EXPECT_TRUE(fails) << e.what();
      EXPECT_EQ(e.kind(), Error::Kind::BadXml) << e.what();
      EXPECT_EQ(e.part(), "xl/worksheets/sheet1.xml") << e.what();
      EXPECT_EQ(e.xml_fault(), Error::XmlFault::NestedTooDeep) << e.what();
    }
  }
}

}  // namespace
}  // namespace tabulor::xlsx
