// The fixed parts of a written workbook, exactly: the text for a small input, two sheets
// whose names need escaping and a few formats, as a reader of the package sees it.
#include "xlsx/package_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/product.h"
#include "support/run_command.h"
#include "support/temp_folder.h"
#include "xlsx/number_format.h"

namespace tabulor::xlsx::detail {
namespace {

using testing::CommandResult;
using testing::run_command;
using testing::shell_quote;

// Starts the expected text of each part that is compared whole, line break included. As a
// std::string it can be joined to the raw literals with +.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
// Between them the names hold &, <, >, both kinds of quote and a character outside ASCII. The
// apostrophe needs no escape, since the attributes are written in double quotes.
const std::vector<std::string> kSheets = {"A&B <1>", "\"Q\" 'x' 表"};

// The argument is the number of sheets: 2 gives entries for sheet1.xml and sheet2.xml, placed
// between the workbook and the theme. The comparison is character for character, so it also fixes
// the order of the entries, which means nothing to a reader of the package.
TEST(PackageParts, ContentTypesNameEverySheetTheThemeAndTheOtherParts) {
  EXPECT_EQ(
      content_types_xml(2),
      kDecl +
          R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
          R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
          R"(<Default Extension="xml" ContentType="application/xml"/>)"
          R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
          R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
          R"(<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
          R"(<Override PartName="/xl/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>)"
          R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
          R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)"
          R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
          R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
          R"(</Types>)");
}

// The targets are relative to the root of the package and have no leading slash, unlike the part
// names in the content types. The ids are written from rId3 down to rId1. A reader finds a part by
// its Type and Id, but the order is held here all the same.
TEST(PackageParts, RootRelationshipsLeadToTheWorkbookAndBothPropertyParts) {
  EXPECT_EQ(
      root_rels_xml(),
      kDecl +
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
          R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
          R"(</Relationships>)");
}

// Both sheetId and r:id count from 1 in the order of the names. The r:id values must agree with
// those of workbook_rels_xml, which gives sheet n the id rIdn; a change to the numbering in one
// function needs the same change in the other.
TEST(PackageParts, WorkbookListsTheSheetsInOrderWithEscapedNames) {
  EXPECT_EQ(workbook_xml(kSheets),
            kDecl + R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                    R"(<workbookPr defaultThemeVersion="124226"/><bookViews><workbookView xWindow="240" yWindow="15" )"
                    R"(windowWidth="16095" windowHeight="9660"/></bookViews><sheets>)"
                    R"(<sheet name="A&amp;B &lt;1&gt;" sheetId="1" r:id="rId1"/>)"
                    R"(<sheet name="&quot;Q&quot; 'x' 表" sheetId="2" r:id="rId2"/>)"
                    R"(</sheets><calcPr calcId="124519"/></workbook>)");
}

// The sheets take the first ids, so the other parts move with the number of sheets: for n sheets
// the styles are n + 1, the shared strings n + 2 and the theme n + 3. With 2 sheets that is rId3,
// rId4 and rId5. The targets are relative to the folder of the workbook part, xl.
TEST(PackageParts, WorkbookRelationshipsGiveTheSheetsTheirIdsThenStylesStringsAndTheme) {
  EXPECT_EQ(
      workbook_rels_xml(2),
      kDecl +
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
          R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>)"
          R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
          R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
          R"(<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" Target="theme/theme1.xml"/>)"
          R"(</Relationships>)");
}

// The caller passes the time in, so the text can be compared exactly. The same stamp goes
// unchanged into both the created and the modified element.
TEST(PackageParts, CorePropertiesCarryTheStampAndThisProgramAsCreator) {
  EXPECT_EQ(
      core_xml("2026-01-02T03:04:05Z"),
      kDecl +
          R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
          R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" )"
          R"(xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
          R"(<dc:creator>Tabulor</dc:creator>)"
          R"(<dcterms:created xsi:type="dcterms:W3CDTF">2026-01-02T03:04:05Z</dcterms:created>)"
          R"(<dcterms:modified xsi:type="dcterms:W3CDTF">2026-01-02T03:04:05Z</dcterms:modified>)"
          R"(</cp:coreProperties>)");
}

// The number of sheets stands in two places that must agree: the i4 value after "Worksheets" and
// the size of the vector of titles. The size="2" of the heading pairs is something else: it counts
// the label and its number, and does not come from the two sheets. The names are escaped as in the
// workbook part, here as element text.
TEST(PackageParts, AppPropertiesNameThisProgramAndTheSheets) {
  // The version is taken from app_version and not spelled out, so a new product version does not
  // break this test. The form of that number is tested on its own below.
  EXPECT_EQ(
      app_xml(kSheets),
      kDecl +
          R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" )"
          R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
          R"(<Application>Tabulor</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>)"
          R"(<HeadingPairs><vt:vector size="2" baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>)"
          R"(<vt:variant><vt:i4>2</vt:i4></vt:variant></vt:vector></HeadingPairs>)"
          R"(<TitlesOfParts><vt:vector size="2" baseType="lpstr">)"
          R"(<vt:lpstr>A&amp;B &lt;1&gt;</vt:lpstr><vt:lpstr>&quot;Q&quot; 'x' 表</vt:lpstr>)"
          R"(</vt:vector></TitlesOfParts><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>)"
          R"(<HyperlinksChanged>false</HyperlinksChanged><AppVersion>)" +
          app_version(platform::kProductVersion) + R"(</AppVersion></Properties>)");
}

// The first number is padded to two digits and the second to four. The second is read as a whole
// number, not as a decimal fraction: "12.10" gives "12.0010". A missing second number counts as 0,
// and a third is dropped, so "3.2.1" gives the same as "3.2".
TEST(PackageParts, AppVersionIsTwoDigitsDotFourDigits) {
  struct Case {
    const char* version;
    const char* expected;
  };
  for (const Case& c : {Case{"3.2", "03.0002"}, Case{"12.10", "12.0010"}, Case{"4", "04.0000"},
                        Case{"3.2.1", "03.0002"}, Case{"16.0", "16.0000"}})
    EXPECT_EQ(app_version(c.version), c.expected) << c.version;
}

// A format's place in the list is the index of its cell style: 0 is General, 1 yuan, 2 the
// built-in 14 and 3 day. Only custom formats are given new numbers, from 164 up, so yuan becomes
// 164 and day 165. The built-in 14 keeps its id and has no entry in numFmts.
TEST(PackageParts, StylesNumberTheCustomFormatsInTheOrderGivenAndGiveEachFormatOneCellStyle) {
  // Interned in the other order, so the run's ids differ from the workbook's 164, 165.
  const FormatId day = custom_format("yyyy-mm-dd");
  // This code contains quotes, & and angle brackets, all of which have to be escaped inside the
  // formatCode attribute.
  const FormatId yuan = custom_format("#,##0.00\"元\";[Red]-#,##0.00&<>");
  // The built-in format stands between the two custom ones, to show that it uses up no number: day
  // is 165, not 166.
  const std::vector<FormatId> formats = {kGeneralFormat, yuan, 14, day};
  // The counts follow the list: 2 custom formats in numFmts, 4 entries in cellXfs. Every entry but
  // the General one carries applyNumberFormat.
  EXPECT_EQ(
      styles_xml(formats),
      kDecl +
          R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
          R"(<numFmts count="2">)"
          R"(<numFmt numFmtId="164" formatCode="#,##0.00&quot;元&quot;;[Red]-#,##0.00&amp;&lt;&gt;"/>)"
          R"(<numFmt numFmtId="165" formatCode="yyyy-mm-dd"/></numFmts>)"
          R"(<fonts count="1"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/>)"
          R"(<scheme val="minor"/></font></fonts>)"
          R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
          R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
          R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
          R"(<cellXfs count="4">)"
          R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
          R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
          R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
          R"(<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
          R"(</cellXfs>)"
          R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
          R"(<dxfs count="0"/><tableStyles count="0" defaultTableStyle="TableStyleMedium9" )"
          R"(defaultPivotStyle="PivotStyleLight16"/></styleSheet>)");
}

// Without custom formats the numFmts element is left out altogether instead of being written with
// a count of 0.
TEST(PackageParts, StylesWithOnlyGeneralHaveNoFormatList) {
  const std::string styles = styles_xml(std::vector<FormatId>{kGeneralFormat});
  // The plural matters: "numFmt" alone would also match the numFmtId attributes of the cell
  // styles.
  EXPECT_EQ(styles.find("numFmts"), std::string::npos);
  EXPECT_NE(
      styles.find(R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"),
      std::string::npos);
}

// The theme as ElementTree reads it: the twelve colours in the order the colour indexes
// of the styles count them, both fonts, and the three entries each list of the format
// scheme must have.
TEST(PackageParts, ThemeIsWellFormedWithTheTwelveColoursBothFontsAndFullFormatLists) {
  testing::TempFolder dir;
  const auto file = dir.path() / "theme1.xml";
  testing::write_file(file, std::string(theme_xml()));
  // The script prints three lines: the names of the colours, the two Latin typefaces, and the
  // number of entries in each list of the format scheme. ElementTree writes a tag as
  // {namespace}name, so A is put in front for each lookup and cut off before printing. Malformed
  // XML or a wrong root element raises an exception, which ends Python with a non-zero exit code.
  const std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "A = '{http://schemas.openxmlformats.org/drawingml/2006/main}'\n"
      "t = ET.parse(sys.argv[1]).getroot()\n"
      "assert t.tag == A + 'theme', t.tag\n"
      "e = t.find(A + 'themeElements')\n"
      "print(' '.join(c.tag[len(A):] for c in e.find(A + 'clrScheme')))\n"
      "f = e.find(A + 'fontScheme')\n"
      "print(f.find(A + 'majorFont/' + A + 'latin').get('typeface'), f.find(A + 'minorFont/' + A + "
      "'latin').get('typeface'))\n"
      "print(' '.join(str(len(l)) for l in e.find(A + 'fmtScheme')))\n";
  // Quoting makes the whole script, with its line breaks and quotes, one argument to -c. The file
  // after it becomes sys.argv[1].
  const CommandResult r =
      run_command("/usr/bin/python3 -c " + shell_quote(std::string_view(script)) + " " + shell_quote(file),
                  testing::Stderr::Captured);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The four numbers on the last line are the fill, line, effect and background fill lists.
  EXPECT_EQ(r.output,
            "dk1 lt1 dk2 lt2 accent1 accent2 accent3 accent4 accent5 accent6 hlink folHlink\n"
            "Cambria Calibri\n"
            "3 3 3 3\n");
}

}  // namespace
}  // namespace tabulor::xlsx::detail
