// A merged sheet looks like its sources: each number and date keeps its number format
// (built-in ids, custom codes, multi-section and conditional formats), read back by
// openpyxl and shown by LibreOffice as the same text as in the source workbook.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "merge_test_support.h"
#include "platform/paths.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::run_command;
using testing::shell_quote;
using testing::Stderr;
using testing::TempFolder;
using testing::write_file;

// Checks that number formats survive a merge, by making workbooks from kCells with a Python
// helper, running tabulor-merge on them and comparing the result with a source. SetUp writes the
// cells to JSON and builds two workbooks from them; each test then calls merge() and reads the
// result back through openpyxl or through a LibreOffice export to CSV. The tests depend on the
// order and number of the rows in kCells: expected texts are picked by index, and the count of 25
// is written out in several checks.
const std::string kFormattedBook = std::string(TABULOR_SOURCE_DIR) + "/tests/xlsx/formatted_book.py";

// One cell a row: [value, number format]. Dates as {"date": ISO text}.
const char* const kCells = R"([
  [{"date": "2024-02-29"}, "yyyy/m/d"],
  [{"date": "2024-02-29T13:45:30"}, "yyyy-mm-dd hh:mm:ss"],
  [0.5729166666666666, "h:mm AM/PM"],
  [1.5, "[h]:mm:ss"],
  [0.5000057870370370, "hh:mm:ss.000"],
  [{"date": "2024-02-29"}, "[$-804]aaaa"],
  [{"date": "2024-02-01"}, "yyyy\"年\"m\"月\""],
  [{"date": "2021-01-01"}, "[$-411]ggge\"年\"m\"月\"d\"日\""],
  [{"date": "2024-02-29"}, "mm-dd-yy"],
  [{"date": "2024-02-29T08:05:00"}, "m/d/yy h:mm"],
  [0.256, "0.0%"],
  [0.5, "0%"],
  [1234.5, "\"¥\"#,##0.00"],
  [-1234.5, "[$€-407] #,##0.00;[Red]-[$€-407] #,##0.00"],
  [1234567.891, "#,##0.00"],
  [1234.5, "#,##0"],
  [7, "0"],
  [-5, "0.00;[Red]-0.00;\"zero\""],
  [0, "0.00;[Red]-0.00;\"zero\""],
  [2.5, "[=0]?;[<4.17][hh]:mm:ss;[hh]:mm"],
  [0.000123, "0.00E+00"],
  [100000, "General"],
  [3.25, "# ?/?"],
  ["text", "General"],
  [true, "General"]
])";

// Both fields hold the helper's printed text, so values are compared as strings, not as numbers.
struct FormattedCell {
  std::string format, value;
};

// The lines formatted_book.py prints for one of its reading commands on a workbook.
std::vector<std::string> read_by_openpyxl(const char* command, const fs::path& book) {
  const auto read = run_command(
      "/usr/bin/python3 " + shell_quote(std::string_view(kFormattedBook)) + " " + command + " " + shell_quote(book),
      Stderr::Captured);
  EXPECT_EQ(read.exit_code, 0) << read.output;
  return lines_of(read.output);
}

// Reference -> number format and value, as openpyxl reads them.
std::map<std::string, FormattedCell> formats_of(const fs::path& book) {
  std::map<std::string, FormattedCell> out;
  for (const std::string& line : read_by_openpyxl("formats", book)) {
    const auto a = line.find('\t'), b = line.rfind('\t');
    if (a == std::string::npos || a == b) continue;
    out[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
  }
  return out;
}

class FormatKept : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Skipping here returns from SetUp and keeps the test body from running.
    GTEST_SKIP() << "runs tabulor-merge through a POSIX shell";
#endif
    src_ = tmp_.path() / "src";
    save_ = tmp_.path() / "save";
    fs::create_directories(src_);
    fs::create_directories(save_);
    write_file(tmp_.path() / "cells.json", kCells);
    // Both books get the same cells, so each custom format reaches the merge twice and must come
    // out once.
    for (const char* name : {"a.xlsx", "b.xlsx"}) {
      const auto made = run_command("/usr/bin/python3 " + shell_quote(std::string_view(kFormattedBook)) + " make " +
                                        shell_quote(src_ / name) + " " + shell_quote(tmp_.path() / "cells.json"),
                                    Stderr::Captured);
      // A fatal failure in SetUp stops the test body from running on missing workbooks.
      ASSERT_EQ(made.exit_code, 0) << made.output;
    }
  }

  void merge(const std::string& layout) {
    const auto run =
        run_command(shell_quote(std::string_view(TABULOR_PROGRAM_DIR "/tabulor-merge")) + " " + shell_quote(src_) +
                        " " + shell_quote(save_) + " --layout " + layout + " </dev/null",
                    Stderr::Captured);
    ASSERT_EQ(run.exit_code, 0) << run.output;
  }
  fs::path result() const { return save_ / platform::path_from_utf8("合并结果.xlsx"); }
  std::vector<std::string> shown_across(const char* cells_json, const char* options);

  TempFolder tmp_;
  fs::path src_, save_;
};

TEST_F(FormatKept, OpenpyxlReadsEachSourceFormatInEveryLayout) {
  const auto source = formats_of(src_ / "a.xlsx");
  ASSERT_EQ(source.size(), 25u);
  const std::size_t rows = source.size();
  // Where source cell An lands: stacked puts b.xlsx under a.xlsx, transverse beside it.
  struct Layout {
    std::string name;
    std::function<std::string(std::size_t book, std::size_t row)> at;
  };
  const std::vector<Layout> layouts = {
      {"stacked", [&](std::size_t book, std::size_t row) { return "A" + std::to_string(book * rows + row); }},
      {"transverse",
       [](std::size_t book, std::size_t row) { return std::string(book ? "B" : "A") + std::to_string(row); }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    merge(layout.name);
    const auto merged = formats_of(result());
    for (std::size_t book = 0; book < 2; ++book) {
      for (std::size_t row = 1; row <= rows; ++row) {
        const FormattedCell& want = source.at("A" + std::to_string(row));
        const std::string at = layout.at(book, row);
        SCOPED_TRACE(at + " " + want.format);
        ASSERT_TRUE(merged.count(at));
        EXPECT_EQ(merged.at(at).value, want.value);
        EXPECT_EQ(merged.at(at).format, want.format);
      }
    }
  }
  // Each custom code once, numbered from 164, although both workbooks bring it.
  const auto numfmts = run_command(
      "/usr/bin/python3 " + shell_quote(std::string_view(kFormattedBook)) + " numfmts " + shell_quote(result()),
      Stderr::Captured);
  ASSERT_EQ(numfmts.exit_code, 0) << numfmts.output;
  std::set<std::string> codes;
  std::size_t next_id = 164;
  for (const std::string& line : lines_of(numfmts.output)) {
    const auto tab = line.find('\t');
    EXPECT_EQ(line.substr(0, tab), std::to_string(next_id++));
    EXPECT_TRUE(codes.insert(line.substr(tab + 1)).second) << "twice: " << line;
  }
  EXPECT_TRUE(codes.count("hh:mm:ss.000"));
  EXPECT_TRUE(codes.count("[=0]?;[<4.17][hh]:mm:ss;[hh]:mm"));
  EXPECT_FALSE(codes.count("0%")) << "a built-in format keeps its id";
}

// The text LibreOffice shows for every cell of a workbook's first sheet, one line a row.
std::vector<std::string> shown_by_libreoffice(const TempFolder& dir, const fs::path& book, const std::string& tag) {
  const fs::path out = dir.path() / ("csv-" + tag);
  const auto converted = run_command(
      "cd " + shell_quote(dir.path()) + " && timeout 120 soffice -env:UserInstallation=file://" +
          shell_quote(dir.path() / "profile") +
          " --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":9,34,76,1,,0,false,true,true --outdir " +
          shell_quote(out) + " " + shell_quote(book),
      Stderr::Captured);
  EXPECT_EQ(converted.exit_code, 0) << converted.output;
  fs::path csv = out / book.filename();
  csv.replace_extension(".csv");
  return lines_of(read_file(csv));
}

TEST_F(FormatKept, LibreOfficeShowsTheSameTextAsInTheSource) {
  merge("stacked");
  const auto source = shown_by_libreoffice(tmp_, src_ / "a.xlsx", "source");
  const auto merged = shown_by_libreoffice(tmp_, result(), "result");
  ASSERT_EQ(source.size(), 25u);
  // Stacking two identical books gives 50 lines, so line i of the result must equal line i % 25 of
  // the source.
  ASSERT_EQ(merged.size(), 2 * source.size());
  const auto cells = lines_of(kCells);
  for (std::size_t i = 0; i < merged.size(); ++i) {
    // The first line of kCells is only the opening bracket, hence the 1 +. For i = 25 the index is
    // 1 again, the first cell of the second book.
    SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + cells[1 + i % source.size()]);
    EXPECT_EQ(merged[i], source[i % source.size()]);
    EXPECT_EQ(merged[i].find("###"), std::string::npos);
  }
  // Spot checks of what the formats show, so a source LibreOffice reads wrongly is seen.
  EXPECT_EQ(source[3], "36:00:00");
  // 0.500005787037037 of a day is 43200.5 seconds, half a second past noon.
  EXPECT_EQ(source[4], "12:00:00.500");
  // 29 February 2024 was a Thursday.
  EXPECT_EQ(source[5], "星期四");
  EXPECT_EQ(source[6], "2024年2月");
  // The Reiwa era began in 2019, so 2021 is its third year.
  EXPECT_EQ(source[7], "令和3年1月1日");
}

// Display width of a text as a column counts it: East Asian characters take two digits.
unsigned display_width(const std::string& s) {
  // Works on UTF-8 bytes: continuation bytes are skipped, and a lead byte of 0xE0 or more, which
  // starts a character of three or four bytes, counts two. "2024年2月" gives 5 digits + 2 * 2 = 9.
  unsigned w = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) w += c >= 0xE0 ? 2 : 1;
  return w;
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
    out.push_back(line.substr(at, tab - at));
  out.push_back(line.substr(at));
  return out;
}

// Column letter -> width, for the columns of the first sheet that have one.
std::map<std::string, double> column_widths(const fs::path& book) {
  std::map<std::string, double> widths;
  for (const std::string& line : read_by_openpyxl("widths", book)) {
    const auto f = split_tabs(line);
    if (f.size() == 2) widths[f[0]] = std::stod(f[1]);
  }
  return widths;
}

// A column of this width holds the text shown (else the cell shows ###), without being
// far wider.
void expect_room_for(double width, const std::string& shown) {
  EXPECT_GE(width, display_width(shown) + 1.0);
  EXPECT_LE(width, display_width(shown) + 12.0) << "far wider than needed";
}

// The texts LibreOffice shows in the result of merging one workbook that holds the cells
// of the JSON file (in the test's folder) side by side in its first row.
std::vector<std::string> FormatKept::shown_across(const char* cells_json, const char* options) {
  fs::remove_all(src_);
  fs::create_directories(src_);
  const auto made = run_command("/usr/bin/python3 " + shell_quote(std::string_view(kFormattedBook)) + " make " +
                                    shell_quote(src_ / "a.xlsx") + " " + shell_quote(tmp_.path() / cells_json) +
                                    " --across" + options,
                                Stderr::Captured);
  EXPECT_EQ(made.exit_code, 0) << made.output;
  merge("stacked");
  const auto shown = shown_by_libreoffice(tmp_, result(), "result");
  EXPECT_EQ(shown.size(), 1u);
  return shown.empty() ? std::vector<std::string>() : split_tabs(shown[0]);
}

TEST_F(FormatKept, ColumnsAreWideEnoughForTheNumbersAndDatesTheyShow) {
  // The same cells, each in a column of its own: every column's width must hold the text
  // LibreOffice shows in it, or the cell would show ###.
  const auto texts = shown_across("cells.json", "");
  ASSERT_EQ(texts.size(), 25u);
  const auto widths = column_widths(result());
  const auto cells = lines_of(kCells);
  for (std::size_t i = 0; i + 2 < texts.size(); ++i) {  // the last two are a text and a boolean
    const std::string letter(1, static_cast<char>('A' + i));
    SCOPED_TRACE(letter + ": " + cells[1 + i] + " shows " + texts[i]);
    expect_room_for(widths.count(letter) ? widths.at(letter) : 8.43, texts[i]);
  }
}

// Texts keep a format that has a section for texts (its only section, or its fourth) and
// lose any other, which does not change how a text shows.
struct TextCase {
  const char* cell;           // [value, source format] as formatted_book.py takes it
  const char* result_format;  // the format of the result's cell
};
const TextCase kTextCases[] = {
    {R"(["张三", "\"客户：\"@"])", R"("客户："@)"},
    {R"(["张三", "@"])", "@"},
    {R"(["张三", "0;-0;0;\"备注:\"@"])", R"(0;-0;0;"备注:"@)"},
    {R"([5, "\"客户：\"@"])", R"("客户："@)"},  // a number, as before
    {R"(["张三", "0.00"])", "General"},
    {R"(["张三", "0;@"])", "General"},  // two sections: none for texts
    {R"(["李四", "\"@\"0"])", "General"},
    {R"(["王五", "\\@0"])", "General"},
};

TEST_F(FormatKept, TextsKeepFormatsThatShowTextsInEveryLayout) {
  // a.xlsx holds its texts as shared strings, b.xlsx inline.
  fs::remove_all(src_);
  fs::create_directories(src_);
  std::string json = "[";
  for (const TextCase& c : kTextCases) json += std::string(json.size() > 1 ? "," : "") + c.cell;
  write_file(tmp_.path() / "texts.json", json + "]");
  for (const auto& [name, option] : {std::pair{"a.xlsx", " --shared"}, std::pair{"b.xlsx", ""}}) {
    const auto made = run_command("/usr/bin/python3 " + shell_quote(std::string_view(kFormattedBook)) + " make " +
                                      shell_quote(src_ / name) + " " + shell_quote(tmp_.path() / "texts.json") + option,
                                  Stderr::Captured);
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }
  const auto source = formats_of(src_ / "a.xlsx");
  const std::size_t rows = std::size(kTextCases);
  ASSERT_EQ(source.size(), rows);
  for (const std::string layout : {"stacked", "transverse"}) {
    SCOPED_TRACE(layout);
    merge(layout);
    const auto merged = formats_of(result());
    for (std::size_t book = 0; book < 2; ++book) {
      for (std::size_t row = 1; row <= rows; ++row) {
        const std::string at = layout == "stacked" ? "A" + std::to_string(book * rows + row)
                                                   : std::string(book ? "B" : "A") + std::to_string(row);
        const TextCase& c = kTextCases[row - 1];
        SCOPED_TRACE(at + " " + c.cell);
        ASSERT_TRUE(merged.count(at));
        EXPECT_EQ(merged.at(at).value, source.at("A" + std::to_string(row)).value);
        EXPECT_EQ(merged.at(at).format, c.result_format);
      }
    }
  }
  // LibreOffice shows each text of the result as in its source: 客户：张三, 备注:张三.
  merge("stacked");
  const auto shown = shown_by_libreoffice(tmp_, src_ / "a.xlsx", "source");
  const auto merged = shown_by_libreoffice(tmp_, result(), "result");
  ASSERT_EQ(shown.size(), rows);
  ASSERT_EQ(merged.size(), 2 * rows);
  EXPECT_EQ(shown[0], "客户：张三");
  EXPECT_EQ(shown[2], "备注:张三");
  for (std::size_t i = 0; i < merged.size(); ++i) EXPECT_EQ(merged[i], shown[i % rows]) << "row " << i + 1;
}

TEST_F(FormatKept, ColumnsAreWideEnoughForTheFormattedTextsTheyShow) {
  write_file(tmp_.path() / "texts.json", R"([["张三", "\"客户：\"@"], ["一二三四五六七", "@"],
    ["张三", "0;-0;0;\"备注备注备注:\"@"], ["short", "@"]])");
  const auto texts = shown_across("texts.json", " --shared");
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2], "备注备注备注:张三");
  const auto widths = column_widths(result());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string letter(1, static_cast<char>('A' + i));
    SCOPED_TRACE(letter + " shows " + texts[i]);
    expect_room_for(widths.count(letter) ? widths.at(letter) : 8.43, texts[i]);
  }
}

}  // namespace
}  // namespace tabulor::merge
