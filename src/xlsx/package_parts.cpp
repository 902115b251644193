/*
 * Builds the XML of a written workbook's fixed and list-like parts as strings, by appending
 * literals, counts and escaped names. The functions share no state, but their output has to agree:
 * sheet numbers, relationship ids and part paths are each produced in more than one of them. Sheet
 * i is worksheets/sheet<i>.xml in the content types and in the workbook relationships, and rId<i>
 * in both the relationships and the workbook part. A caller must pass the same sheets, in the same
 * order and number, to every function that takes them.
 */
#include "xlsx/package_parts.h"

#include "platform/product.h"
#include "xlsx/xml_escape.h"

namespace tabulor::xlsx::detail {

namespace {

// Begins each part built here by appending; the theme is a single constant and spells the same
// declaration out itself.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

}  // namespace

std::string app_version(std::string_view v) {
  const std::size_t dot = v.find('.');
  // Without a dot, dot is npos and substr takes the whole string, so "4" has major "4" and, from
  // the next line, minor "0", which gives "04.0000".
  const std::string_view major = v.substr(0, dot);
  std::string_view minor = dot == std::string_view::npos ? std::string_view("0") : v.substr(dot + 1);
  // Anything after a second dot is dropped: "12.10.3" gives "12.0010".
  minor = minor.substr(0, minor.find('.'));
  // Pads with zeros to two digits here and to four digits below. Longer numbers are not cut, so a
  // major of 100 or a minor of 10000 would leave the XX.YYYY form.
  std::string out(major.size() < 2 ? 2 - major.size() : 0, '0');
  out += major;
  out += '.';
  out.append(minor.size() < 4 ? 4 - minor.size() : 0, '0');
  out += minor;
  return out;
}

// The two Default entries go by file extension, and an Override names the exact type of one part.
// The theme, styles, shared strings and both property parts are listed whatever the number of
// sheets, so the package has to contain them all.
std::string content_types_xml(std::size_t sheets) {
  std::string types(kDeclaration);
  types +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  // Counts from 1 to match the file names in workbook_rels_xml; two sheets give sheet1.xml and
  // sheet2.xml, and none gives no entry.
  for (std::size_t i = 1; i <= sheets; ++i)
    types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  types +=
      "<Override PartName=\"/xl/theme/theme1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>";
  return types;
}

// Targets are relative to the package root, so they have no leading slash or "..". The order of
// the elements carries no meaning; a reader finds the workbook by the officeDocument type, as
// find_workbook_part does.
std::string root_rels_xml() {
  return std::string(kDeclaration) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId3\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
         "Target=\"docProps/app.xml\"/>"
         "<Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
         "Target=\"docProps/core.xml\"/>"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/>"
         "</Relationships>";
}

std::string app_xml(std::span<const std::string> sheet_names) {
  // Used twice, as the number of worksheets in HeadingPairs and as the size of the TitlesOfParts
  // vector. Both must equal the number of names the loop below writes.
  const std::string n = std::to_string(sheet_names.size());
  std::string app(kDeclaration);
  // The HeadingPairs vector has size 2 because a heading and its count are two variants; it does
  // not depend on the number of sheets.
  app +=
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>" +
      xml_attr_escape(platform::kProductName) +
      "</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
      "<HeadingPairs><vt:vector size=\"2\" "
      "baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
      "<vt:variant><vt:i4>" +
      n +
      "</vt:i4></vt:variant></vt:vector></HeadingPairs>"
      "<TitlesOfParts><vt:vector size=\"" +
      n + "\" baseType=\"lpstr\">";
  // Sheet names are free text, so characters such as '&' and '<' must be escaped to keep the part
  // well-formed.
  for (const auto& s : sheet_names) app += "<vt:lpstr>" + xml_attr_escape(s) + "</vt:lpstr>";
  app +=
      "</vt:vector></TitlesOfParts><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
      "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>" +
      app_version(platform::kProductVersion) + "</AppVersion></Properties>";
  return app;
}

// The stamp is inserted without escaping and without a check of its form, so the caller must pass
// a finished W3CDTF time. The creator is the product name, not a user.
std::string core_xml(std::string_view stamp) {
  std::string core(kDeclaration);
  core +=
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<dc:creator>";
  core += xml_attr_escape(platform::kProductName);
  core += "</dc:creator><dcterms:created xsi:type=\"dcterms:W3CDTF\">";
  core += stamp;
  core += "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">";
  core += stamp;
  core += "</dcterms:modified></cp:coreProperties>";
  return core;
}

// No date1904 attribute is written, so readers take the dates in the cells as serials of the 1900
// date system.
std::string workbook_xml(std::span<const std::string> sheet_names) {
  std::string wb(kDeclaration);
  wb +=
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" "
      "windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews><sheets>";
  // The index starts at 0 but both ids start at 1: the third name gets sheetId 3 and rId3, which
  // workbook_rels_xml points to worksheets/sheet3.xml. Changing the numbering in one function
  // alone would open the wrong sheet or none.
  for (std::size_t i = 0; i < sheet_names.size(); ++i)
    wb += "<sheet name=\"" + xml_attr_escape(sheet_names[i]) + "\" sheetId=\"" + std::to_string(i + 1) +
          "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
  wb += "</sheets><calcPr calcId=\"124519\"/></workbook>";
  return wb;
}

// Targets are relative to "xl/", the folder of the workbook part, so "worksheets/sheet1.xml" means
// xl/worksheets/sheet1.xml.
std::string workbook_rels_xml(std::size_t sheets) {
  std::string rels(kDeclaration);
  rels += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 1; i <= sheets; ++i)
    rels += "<Relationship Id=\"rId" + std::to_string(i) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            std::to_string(i) + ".xml\"/>";
  // The sheets hold rId1 to rIdN, so the shared parts take the next three ids: with two sheets,
  // styles is rId3, shared strings rId4 and the theme rId5. The workbook part does not mention
  // these ids; readers find the parts by type, so the ids only have to be unique.
  rels +=
      "<Relationship Id=\"rId" + std::to_string(sheets + 1) +
      "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";
  rels += "<Relationship Id=\"rId" + std::to_string(sheets + 2) +
          "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
          "Target=\"sharedStrings.xml\"/>";
  rels += "<Relationship Id=\"rId" + std::to_string(sheets + 3) +
          "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme\" "
          "Target=\"theme/theme1.xml\"/></Relationships>";
  return rels;
}

// Writes one xf per format in the given order. A cell refers to its style by position in cellXfs,
// so position k here has to be the style index that cells of format k carry. Both lists are
// collected in one pass because an xf needs the number its custom format was just given.
std::string styles_xml(std::span<const FormatId> cell_formats) {
  std::string numfmts, xfs;
  std::size_t customs = 0;
  for (const FormatId f : cell_formats) {
    // A built-in format is its own numFmtId and needs no definition.
    std::size_t id = f;
    if (!is_builtin_format(f)) {
      // Counts custom formats only: for General, a custom one, a built-in one and another custom
      // one, the custom ids are 164 and 165. The same custom format given twice would get two ids
      // with the same code.
      id = kFirstCustomFormat + customs++;
      numfmts += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" +
                 xml_attr_escape(custom_format_code(f)) + "\"/>";
    }
    // Font, fill and border 0 are the first entries of the lists below, and xfId 0 is the single
    // cellStyleXfs entry, so those entries must stay first. Formats other than General set
    // applyNumberFormat to mark the number format as applied.
    xfs += "<xf numFmtId=\"" + std::to_string(id) + "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"" +
           (f == kGeneralFormat ? "/>" : " applyNumberFormat=\"1\"/>");
  }
  std::string out(kDeclaration);
  out += "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // The element is left out when there are no custom formats, and otherwise stands before the
  // fonts, since the schema fixes the order of the children of styleSheet.
  if (customs) out += "<numFmts count=\"" + std::to_string(customs) + "\">" + numfmts + "</numFmts>";
  // Excel reserves the first two fills for none and gray125, so both are written although the cell
  // styles use only fill 0. The font is tied to the theme by scheme "minor" and must name the same
  // typeface as the minorFont of theme_xml. The count attributes in this literal are typed by hand
  // and have to follow any entry added or removed.
  out +=
      "<fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
      "<scheme val=\"minor\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
      "patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"" +
      std::to_string(cell_formats.size()) + "\">" + xfs +
      "</cellXfs>"
      "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
      "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
      "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
  return out;
}

// The Office colours and fonts (Calibri for the body, as the styles' font says, Cambria
// for headings) with the three fills, lines, effects and backgrounds the format scheme
// must list, each as plain as the theme format allows.
std::string_view theme_xml() {
  // Static storage keeps the returned view valid for the whole run, so callers need no copy. phClr
  // stands for the colour of whatever object uses the style, which is why the three fills can be
  // alike. Line widths are in EMU, 12700 to the point: 9525 is 0.75 pt, 25400 is 2 pt and 38100 is
  // 3 pt.
  static constexpr std::string_view kTheme =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">"
      "<a:themeElements>"
      "<a:clrScheme name=\"Office\">"
      "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
      "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
      "<a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2>"
      "<a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2>"
      "<a:accent1><a:srgbClr val=\"4F81BD\"/></a:accent1>"
      "<a:accent2><a:srgbClr val=\"C0504D\"/></a:accent2>"
      "<a:accent3><a:srgbClr val=\"9BBB59\"/></a:accent3>"
      "<a:accent4><a:srgbClr val=\"8064A2\"/></a:accent4>"
      "<a:accent5><a:srgbClr val=\"4BACC6\"/></a:accent5>"
      "<a:accent6><a:srgbClr val=\"F79646\"/></a:accent6>"
      "<a:hlink><a:srgbClr val=\"0000FF\"/></a:hlink>"
      "<a:folHlink><a:srgbClr val=\"800080\"/></a:folHlink>"
      "</a:clrScheme>"
      "<a:fontScheme name=\"Office\">"
      "<a:majorFont><a:latin typeface=\"Cambria\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>"
      "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>"
      "</a:fontScheme>"
      "<a:fmtScheme name=\"Office\">"
      "<a:fillStyleLst>"
      "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
      "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
      "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
      "</a:fillStyleLst>"
      "<a:lnStyleLst>"
      "<a:ln w=\"9525\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>"
      "<a:ln w=\"25400\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>"
      "<a:ln w=\"38100\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>"
      "</a:lnStyleLst>"
      "<a:effectStyleLst>"
      "<a:effectStyle><a:effectLst/></a:effectStyle>"
      "<a:effectStyle><a:effectLst/></a:effectStyle>"
      "<a:effectStyle><a:effectLst/></a:effectStyle>"
      "</a:effectStyleLst>"
      "<a:bgFillStyleLst>"
      "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
      "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
      "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
      "</a:bgFillStyleLst>"
      "</a:fmtScheme>"
      "</a:themeElements>"
      "<a:objectDefaults/><a:extraClrSchemeLst/>"
      "</a:theme>";
  return kTheme;
}

}  // namespace tabulor::xlsx::detail
