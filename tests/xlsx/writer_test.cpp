// The writer: values read back exactly by openpyxl and by our reader, limits as typed
// errors, the target replaced only by a complete save.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "platform/paths.h"
#include "support/run_command.h"
#include "support/temp_folder.h"
#include "xlsx/reader.h"
#include "xlsx/writer.h"

namespace tabulor::xlsx {
namespace {

namespace fs = std::filesystem;
using tabulor::testing::CommandResult;
using tabulor::testing::read_file;
using tabulor::testing::run_command;
using tabulor::testing::shell_quote;
using tabulor::testing::Stderr;
using tabulor::testing::TempFolder;
using tabulor::testing::write_file;

// Gives two lowercase digits per byte, high half first, so "A\n" becomes "410a". The loop variable
// is unsigned so that UTF-8 bytes from 0x80 up shift to an index of 8 to 15, not a negative one.
// In this form text with tabs or line breaks can be compared with a field of a tab-separated line.
std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out.push_back(d[c >> 4]), out.push_back(d[c & 15]);
  return out;
}

// Zero is handled apart because Python prints it as 0x0.0p+0, while the format below would give
// thirteen zeros. signbit picks the sign, since -0.0 == 0 is true.
std::string float_hex(double v) {
  // Python's float.hex() form: 0x1.xxxxp+e, trailing zeros dropped.
  if (v == 0) return std::signbit(v) ? "-0x0.0p+0" : "0x0.0p+0";
  char buf[64];
  // Thirteen hex digits hold all 52 fraction bits of a double, so 0.5 gives 0x1.0000000000000p-1
  // and two different values cannot give the same text.
  std::snprintf(buf, sizeof buf, "%.13a", v);
  return buf;
}

// The key is (row, column), both counted from 1, and the value is (type letter, payload). The map
// sorts by row first, which lets a test ask with lower_bound whether a row has cells at all.
struct OpenpyxlSheet {
  std::string title, dimension;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::string, std::string>> cells;
};

// Runs the Python script and parses its tab-separated lines: an "S" line (title in hex, dimension)
// starts a sheet, a "C" line (row, column, type, payload) adds a cell to the sheet started last,
// and other lines are passed over. A failing script is recorded but does not stop the parse, so
// callers assert the number of sheets before they index the result.
std::vector<OpenpyxlSheet> read_with_openpyxl(const fs::path& file) {
  const CommandResult read = run_command(
      "/usr/bin/python3 " + shell_quote(std::string_view(TABULOR_SOURCE_DIR "/tests/xlsx/openpyxl_values.py")) + " " +
          shell_quote(file) + " --lines",
      Stderr::Captured);
  const std::string& out = read.output;
  EXPECT_EQ(read.exit_code, 0) << out;
  std::vector<OpenpyxlSheet> sheets;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t i = 0;
    // Splits by hand to keep an empty last field. A cell holding empty text has an empty payload,
    // so its line ends in a tab; splitting with std::getline would give four fields, and the test
    // for five below would drop the cell.
    while (true) {
      const std::size_t t = line.find('\t', i);
      f.push_back(line.substr(i, t == std::string::npos ? std::string::npos : t - i));
      if (t == std::string::npos) break;
      i = t + 1;
    }
    if (f[0] == "S") {
      OpenpyxlSheet s;
      // Undoes the hex of the title pair by pair: "5331" is read as 53 and 31 and gives "S1". The
      // bound k + 1 leaves out an odd digit at the end.
      for (std::size_t k = 0; k + 1 < f[1].size(); k += 2)
        s.title.push_back(static_cast<char>(std::stoi(f[1].substr(k, 2), nullptr, 16)));
      s.dimension = f[2];
      sheets.push_back(s);
    } else if (f[0] == "C" && f.size() >= 5 && !sheets.empty()) {
      sheets.back()
          .cells[{static_cast<std::uint32_t>(std::stoul(f[1])), static_cast<std::uint32_t>(std::stoul(f[2]))}] = {f[3],
                                                                                                                  f[4]};
    }
  }
  return sheets;
}

// Values that are easily damaged on the way: doubles that need up to 17 digits, an integer above
// 2^53, text with outer spaces, carriage returns that XML parsers turn into newlines, control
// characters and U+FFFE that XML 1.0 does not allow, and "_x" sequences that resemble the _xHHHH_
// escape. The empty cell stands before the final 7 to show that a gap does not shift later
// columns.
std::vector<CellValue> sample_row() {
  return {
      CellValue::of_number(0.30000000000000004),
      CellValue::of_number(0.1 + 0.7),
      CellValue::of_number(1e300),
      CellValue::of_number(4.9406564584124654e-324),  // smallest subnormal
      CellValue::of_number(-123456789.123456789),
      CellValue::of_number(123456789012345678.0),
      CellValue::of_number(2.5e-8),
      CellValue::of_text("北京 上海"),
      CellValue::of_text("  leading and trailing  "),
      CellValue::of_text("line1\nline2\r\nline3\rend"),
      CellValue::of_text("tab\there \x01\x02\x1f ctl"),
      CellValue::of_text("& < > \" ' _x _x12_"),
      CellValue::of_text("emoji \xF0\x9F\x98\x80 and \xEF\xBF\xBE"),
      CellValue::of_text(""),
      CellValue::of_bool(true),
      CellValue::of_bool(false),
      CellValue::of_error("#N/A"),
      CellValue::of_error("#DIV/0!"),
      CellValue::of_datetime(44197, DateKind::Date),
      CellValue::of_datetime(0.5, DateKind::Time),
      CellValue::of_datetime(44197.75, DateKind::DateTime),
      CellValue::empty(),
      CellValue::of_number(7),
  };
}

// Writes the sample row as rows 1 and 3 with an empty row between, then compares each cell's type
// and payload as openpyxl sees them.
TEST(Writer, RoundTripThroughOpenpyxl) {
  TempFolder dir;
  const fs::path file = dir / "合并结果.xlsx";
  const auto row = sample_row();
  {
    Writer w(file, "数据合并结果");
    w.append_row(row);
    w.append_row({});  // an empty row keeps its place
    w.append_row(row);
    w.save();
  }
  const auto sheets = read_with_openpyxl(file);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "数据合并结果");
  // The sample row has 23 values and W is the 23rd column. The 3 shows that the empty row in the
  // middle was counted.
  EXPECT_EQ(sheets[0].dimension, "A1:W3");
  const std::map<DateKind, std::string> formats = {
      {DateKind::Date, "yyyy-mm-dd"}, {DateKind::Time, "hh:mm:ss"}, {DateKind::DateTime, "yyyy-mm-dd hh:mm:ss"}};
  // Expected text by serial number: 44197 is 2021-01-01, and .75 of a day is 18:00. The keys are
  // exact in binary, so looking them up by double works. The lookup uses at(), which throws for a
  // missing key, so a new date in sample_row needs an entry here too.
  const std::map<double, std::string> dates = {
      {44197, "2021-01-01 00:00:00"}, {0.5, "12:00:00"}, {44197.75, "2021-01-01 18:00:00"}};
  for (std::uint32_t r : {1u, 3u}) {
    for (std::size_t k = 0; k < row.size(); ++k) {
      const CellValue& v = row[k];
      SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(k + 1));
      auto it = sheets[0].cells.find({r, static_cast<std::uint32_t>(k + 1)});
      if (v.is_empty()) {
        // An empty value must leave no cell behind, not even a blank one.
        EXPECT_EQ(it, sheets[0].cells.end());
        continue;
      }
      // This has to be an ASSERT, as the iterator is dereferenced next.
      ASSERT_NE(it, sheets[0].cells.end());
      const auto& [type, payload] = it->second;
      switch (v.type) {
        case ValueType::Number:
          EXPECT_EQ(type, "n");
          EXPECT_EQ(payload, float_hex(v.number));
          break;
        case ValueType::Text:
          EXPECT_EQ(type, "s");
          EXPECT_EQ(payload, hex(v.text));
          break;
        case ValueType::Error:
          EXPECT_EQ(type, "e");
          EXPECT_EQ(payload, hex(v.text));
          break;
        case ValueType::Boolean:
          EXPECT_EQ(type, "b");
          EXPECT_EQ(payload, v.boolean ? "1" : "0");
          break;
        case ValueType::DateTime:
          EXPECT_EQ(type, "d");
          EXPECT_EQ(payload, dates.at(v.number) + "|" + formats.at(v.date_kind));
          break;
        case ValueType::Empty: break;
      }
    }
  }
  // Columns start at 1, so {2, 0} sorts before any cell of row 2 and {3, 0} before any of row 3.
  // Both searches end at the same place only when row 2 has no cells.
  EXPECT_TRUE(sheets[0].cells.lower_bound({2, 0}) == sheets[0].cells.lower_bound({3, 0}));
}

// Writes the same 60,000 rows with one thread and with four, reads each file back through Workbook
// and compares every cell, then compares hashes of the stored XML between the two runs.
TEST(Writer, RoundTripThroughOwnReaderWithSheetsAndThreads) {
  TempFolder dir;
  // The fixed seed gives the same rows on every run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  std::vector<std::vector<CellValue>> rows;
  for (int r = 0; r < 60000; ++r) {
    std::vector<CellValue> row;
    for (int c = 0; c < 6; ++c) {
      // Random bit patterns reach all exponents and subnormals, which random decimal values would
      // hardly do. Patterns that are infinite or NaN become -0.0 below, which also puts negative
      // zeros into the data.
      const std::uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) d = -0.0;
      // Adding the row to the column moves the kinds one place per row, so over four rows each
      // column holds all four kinds.
      switch ((r + c) % 4) {
        case 0: row.push_back(CellValue::of_number(d)); break;
        case 1:
          // The modulus leaves at most 10,000 distinct texts for 90,000 text cells, so shared
          // strings are reused heavily. Every seventh row takes the text that looks like an escape
          // and holds a carriage return and a control character.
          row.push_back(CellValue::of_text((r % 7 ? "文本" : "_x0041_ \r\x01") + std::to_string(bits % 5000)));
          break;
        case 2: row.push_back(CellValue::empty()); break;
        default:
          // Dividing by 64 is exact in binary, so the serials, all below 46875, can be compared
          // with ==.
          row.push_back(CellValue::of_datetime(static_cast<double>(bits % 3000000) / 64, DateKind::DateTime));
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  std::vector<std::string> sheet_xml;
  for (unsigned threads : {1u, 4u}) {
    const fs::path file = dir / ("out" + std::to_string(threads) + ".xlsx");
    WriterOptions opt;
    opt.threads = threads;
    Writer w(file, "first", opt);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The switch comes before row index 40000 is appended, so the first sheet gets 40,000 rows
      // and the second the other 20,000. The count checked after the loop is that of the current
      // sheet alone.
      if (i == 40000) w.add_sheet("second");
      w.append_row(rows[i]);
    }
    EXPECT_EQ(w.rows_in_sheet(), 20000u);
    w.save();
    Workbook wb = Workbook::open(file);
    ASSERT_EQ(wb.sheets().size(), 2u);
    EXPECT_EQ(wb.sheets()[1].name, "second");
    // Mismatches are counted and checked once, as an expectation per cell could print up to
    // 360,000 failures. The index i is not reset between the sheets, since both are compared
    // against the one list of rows.
    std::size_t bad = 0, i = 0;
    for (std::size_t s = 0; s < 2; ++s) {
      Worksheet ws = wb.worksheet(s);
      ws.for_each_row(Rect{1, s == 0 ? 40000u : 20000u, 1, 6}, [&](std::span<const CellValue> got) {
        for (std::size_t c = 0; c < 6; ++c) {
          const CellValue& want = rows[i][c];
          // The sign is compared separately because 0.0 == -0.0 holds for doubles, so a lost minus
          // sign on zero would go unnoticed.
          if (!(got[c] == want) ||
              (want.type == ValueType::Number && std::signbit(got[c].number) != std::signbit(want.number)))
            ++bad;
        }
        ++i;
      });
    }
    EXPECT_EQ(i, rows.size());
    EXPECT_EQ(bad, 0u) << threads << " threads";
    const std::string xml =
        run_command(
            "/usr/bin/python3 -c \"import zipfile,sys,hashlib; z=zipfile.ZipFile(sys.argv[1]); "
            "print(z.testzip(), "
            "hashlib.sha256(z.read('xl/worksheets/sheet1.xml')+z.read('xl/sharedStrings.xml')).hexdigest())\" " +
            shell_quote(file))
            .output;
    // testzip() returns None when the checksum of every member matches, so good output is "None "
    // followed by the digest. rfind with position 0 tests for that prefix only.
    EXPECT_EQ(xml.rfind("None ", 0), 0u) << xml;
    sheet_xml.push_back(xml);
  }
  EXPECT_EQ(sheet_xml[0], sheet_xml[1]);  // the thread count never changes the content
}

// The steps depend on each other: each refused row must leave the count as it was, and the writer
// must stay usable after the error, because the same writer goes on to fill the sheet, start
// another and save.
TEST(Writer, LimitsAreTypedErrorsAndTheRowIsNotWritten) {
  TempFolder dir;
  Writer w(dir / "limits.xlsx", "S");
  std::vector<CellValue> too_wide(kMaxCols + 1, CellValue::of_number(1));
  try {
    w.append_row(too_wide);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::ColumnLimit);
  }
  // One value in the last allowed column; the other cells are empty. This becomes row 1.
  std::vector<CellValue> widest(kMaxCols, CellValue::empty());
  widest.back() = CellValue::of_number(1);
  w.append_row(widest);
  // 32,767 characters are allowed, counted as Excel counts them (UTF-16 units).
  std::string cjk;
  // Each character is three bytes in UTF-8 but one UTF-16 unit, so this text of 98,301 bytes is
  // just within the limit. A count of bytes would refuse it.
  for (std::size_t i = 0; i < kMaxCellChars; ++i) cjk += "中";
  w.append_row(std::vector<CellValue>{CellValue::of_text(cjk)});
  try {
    w.append_row(std::vector<CellValue>{CellValue::of_text(std::string(kMaxCellChars + 1, 'x'))});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::CellTooLong);
    // Two rows are in the sheet by now, so the refused cell would have been A3, and the message
    // has to name it.
    EXPECT_NE(std::string(e.what()).find("A3"), std::string::npos) << e.what();
  }
  EXPECT_EQ(w.rows_in_sheet(), 2u);
  // Empty rows count towards the row limit although they hold no values, which makes them a cheap
  // way to fill the sheet.
  const std::vector<CellValue> empty;
  while (w.rows_in_sheet() < kMaxRows) w.append_row(empty);
  try {
    w.append_row(empty);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::RowLimit);
  }
  w.add_sheet("S");  // a duplicate name gets a number
  w.append_row(std::vector<CellValue>{CellValue::of_number(2)});
  w.save();
  Workbook wb = Workbook::open(dir / "limits.xlsx");
  ASSERT_EQ(wb.sheets().size(), 2u);
  EXPECT_EQ(wb.sheets()[1].name, "S2");
  Worksheet ws = wb.worksheet(0);
  // Row 1 has its value in the last column and row 2 in the first, so together they span all
  // columns. The empty rows down to the limit do not extend the range.
  EXPECT_EQ(ws.used_range(), (Rect{1, 2, 1, kMaxCols}));
  EXPECT_EQ(ws.cell(2, 1).text, cjk);
}

// Covers a writer dropped without save, a completed save, a save that fails and a writer that
// cannot start. Counting the folder's entries shows whether a temporary file was left over.
TEST(Writer, TargetIsReplacedOnlyBySave) {
  TempFolder dir;
  const fs::path file = dir / "result.xlsx";
  write_file(file, "earlier result");
  {
    Writer w(file, "S");
    w.append_row(std::vector<CellValue>{CellValue::of_number(1)});
  }  // abandoned
  EXPECT_EQ(read_file(file), "earlier result");
  // One entry means only the earlier result is there: the abandoned writer removed its own file
  // when it was destroyed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  {
    Writer w(file, "S");
    w.append_row(std::vector<CellValue>{CellValue::of_number(1)});
    w.save();
  }
  EXPECT_EQ(Workbook::open(file).worksheet(0).cell(1, 1), CellValue::of_number(1));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A folder in the way of the target: save fails, and the temporary file goes.
  fs::create_directories(dir / "blocked.xlsx" / "inside");
  {
    // The folder at the target's path has a folder inside it, so it is not empty and a file cannot
    // simply be renamed over it.
    Writer w(dir / "blocked.xlsx", "S");
    try {
      w.save();
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Io);
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "blocked.xlsx"));
  // The two entries are result.xlsx and the blocking folder. The count is taken after the writer's
  // scope has ended.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  try {
    // Here the constructor itself throws, before any row is given, because the folder to write
    // into does not exist.
    Writer w(dir / "no such folder" / "x.xlsx", "S");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Io);
  }
}

TEST(Writer, DimensionAndSheetNames) {
  TempFolder dir;
  const fs::path file = dir / "dim.xlsx";
  {
    Writer w(file, "a/b:c*d?e[f]g\\h that is far too long for excel");
    w.add_sheet("only one cell");
    w.append_row({});
    w.append_row(std::vector<CellValue>{CellValue::empty(), CellValue::of_text("x")});
    w.save();
  }
  const auto sheets = read_with_openpyxl(file);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].title, "a_b_c_d_e_f_g_h that is far too");
  EXPECT_EQ(sheets[0].dimension, "A1:A1");  // openpyxl reports an empty sheet's "A1" like this
  // The empty first row and the empty cell in column A are left out, so the range begins at B2.
  EXPECT_EQ(sheets[1].dimension, "B2:B2");
}

// One line of the script's output, with the name already decoded from hex. The tests expect
// dimension_place to be "first".
struct PackageSheet {
  std::string name, part, dimension, dimension_place;
};

// The worksheets as package_parts.py reads them with zipfile and ElementTree: names from
// workbook.xml and the <dimension> of each sheet part, exactly as written.
std::vector<PackageSheet> read_package(const fs::path& file) {
  const CommandResult read = run_command(
      "/usr/bin/python3 " + shell_quote(std::string_view(TABULOR_SOURCE_DIR "/tests/xlsx/package_parts.py")) + " " +
          shell_quote(file),
      Stderr::Captured);
  EXPECT_EQ(read.exit_code, 0) << read.output;
  std::vector<PackageSheet> sheets;
  std::istringstream in(read.output);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    // A worksheet line has exactly four fields; anything else in the output, such as an error
    // message, is skipped here and shows up through the exit code.
    if (f.size() != 4) continue;
    PackageSheet s;
    for (std::size_t k = 0; k + 1 < f[0].size(); k += 2)
      s.name.push_back(static_cast<char>(std::stoi(f[0].substr(k, 2), nullptr, 16)));
    s.part = f[1];
    s.dimension = f[2];
    s.dimension_place = f[3];
    sheets.push_back(s);
  }
  return sheets;
}

// Puts each column's own number into that column, counted from 1, and leaves the other cells
// empty. The row is as long as the larger of width and the highest column: cells_at({2}, 9) has
// nine cells with only the second filled, and cells_at({}, 30) has thirty empty ones. The size
// test is needed because std::max of an empty list is undefined.
std::vector<CellValue> cells_at(std::initializer_list<std::uint32_t> columns, std::uint32_t width = 0) {
  std::vector<CellValue> row(std::max<std::uint32_t>(width, columns.size() ? std::max(columns) : 0));
  for (std::uint32_t c : columns) row[c - 1] = CellValue::of_number(c);
  return row;
}

// Texts "w1", "w2" and so on, the same in each row, so repeated rows use the same strings again.
std::vector<CellValue> full_row(std::uint32_t width) {
  std::vector<CellValue> row;
  for (std::uint32_t c = 1; c <= width; ++c) row.push_back(CellValue::of_text("w" + std::to_string(c)));
  return row;
}

// The <dimension> of every sheet is the smallest range around its values, written into
// the head of the sheet after its rows: empty rows and empty cells do not count, each
// sheet starts afresh, and the longest range fits.
TEST(Writer, DimensionIsTheRangeOfTheValues) {
  using Rows = std::vector<std::vector<CellValue>>;
  struct Sheet {
    Rows rows;
    std::string ref;
  };
  struct Case {
    const char* what;
    std::vector<Sheet> sheets;
  };
  // Values stand only in the first cell of the first row and the last column of the last row, with
  // empty rows between. That gives the longest reference a sheet can have, A1:XFD1048576.
  Rows longest;
  longest.push_back(cells_at({1}));
  for (std::uint32_t r = 2; r < 1048576; ++r) longest.push_back({});
  longest.push_back(cells_at({16384}));
  // In the case with the narrower first row the values are at C1, B3, E3 and D4, so the left edge
  // B and the right edge E both come from row 3. Columns 27 and 703 are the first with two and
  // three letters, AA and AAA.
  const std::vector<Case> cases = {
      {"one cell at A1", {{{cells_at({1})}, "A1"}}},
      {"one cell elsewhere", {{{{}, {}, cells_at({3})}, "C3"}}},
      {"a block", {{{full_row(4), full_row(4), full_row(4)}, "A1:D3"}}},
      {"the first row narrower and further right than later ones",
       {{{cells_at({3}), {}, cells_at({2, 5}), cells_at({4})}, "B1:E4"}}},
      {"empty cells around the values", {{{{}, cells_at({2}, 9), cells_at({}, 30), cells_at({2, 4}, 12)}, "B2:D4"}}},
      {"no rows", {{{}, "A1"}}},
      {"only empty rows", {{{{}, cells_at({}, 5), {}}, "A1"}}},
      {"columns past Z", {{{cells_at({27}), cells_at({703})}, "AA1:AAA2"}}},
      {"one row of 16,384 values", {{{full_row(16384)}, "A1:XFD1"}}},
      {"wide rows over several deflate chunks", {{Rows(6, full_row(16384)), "A1:XFD6"}}},
      {"the longest range", {{longest, "A1:XFD1048576"}}},
      {"several sheets, each its own range",
       {{{full_row(3), full_row(2)}, "A1:C2"},
        {{}, "A1"},
        {{{}, cells_at({2}), cells_at({2}), {}, cells_at({2})}, "B2:B5"},
        {{{}, {}, {}, cells_at({4})}, "D4"},
        {{}, "A1"}}},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      const fs::path file = dir / "dim.xlsx";
      {
        WriterOptions opt;
        opt.threads = threads;
        Writer w(file, "S1", opt);
        for (std::size_t s = 0; s < c.sheets.size(); ++s) {
          // The constructor has already made the first sheet, so only later ones are added.
          if (s > 0) w.add_sheet("S" + std::to_string(s + 1));
          for (const auto& row : c.sheets[s].rows) w.append_row(row);
        }
        w.save();
      }
      const auto sheets = read_package(file);
      ASSERT_EQ(sheets.size(), c.sheets.size());
      for (std::size_t s = 0; s < sheets.size(); ++s) {
        EXPECT_EQ(sheets[s].dimension, c.sheets[s].ref) << sheets[s].part;
        EXPECT_EQ(sheets[s].dimension_place, "first") << sheets[s].part;
      }
    }
  }
}

// Sheet names go into workbook.xml as attributes and into docProps/app.xml as text: the
// characters XML gives a meaning to are escaped there, and every reader gets the names back.
TEST(Writer, SheetNamesWithXmlCharactersRoundTrip) {
  // None of these has a character that is replaced in sheet names. Names that already look escaped
  // must come back unchanged: "a&amp;b" read back as "a&b" would mean that its ampersand was
  // written raw.
  const std::vector<std::string> names = {
      "say \"hi\"", "R&D <1>", "O'Brien's > x", "\"&<'>\"", "a&amp;b", "&quot;\"", "引号\"与&符号",
  };
  TempFolder dir;
  const fs::path file = dir / "names.xlsx";
  {
    Writer w(file, names[0]);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) w.add_sheet(names[i]);
      w.append_row(std::vector<CellValue>{CellValue::of_text(names[i])});
    }
    w.save();
  }
  const auto package = read_package(file);  // also checks every part is well-formed
  const auto openpyxl = read_with_openpyxl(file);
  Workbook ours = Workbook::open(file);
  ASSERT_EQ(package.size(), names.size());
  ASSERT_EQ(openpyxl.size(), names.size());
  ASSERT_EQ(ours.sheets().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(package[i].name, names[i]);
    EXPECT_EQ(openpyxl[i].title, names[i]);
    EXPECT_EQ(ours.sheets()[i].name, names[i]);
    // The name is also stored as cell text, which checks the same characters in a cell and that
    // the sheets keep their order.
    EXPECT_EQ(ours.worksheet(i).cell(1, 1), CellValue::of_text(names[i]));
  }
}

// The package's links as package_links.py follows them: every part has its content type
// and every relationship leads to a part, the theme the styles' colours refer to included.
TEST(Writer, EveryPartHasItsContentTypeAndEveryRelationshipLeadsToAPart) {
  TempFolder dir;
  const fs::path file = dir / "links.xlsx";
  {
    Writer w(file, "一");
    w.append_row(std::vector<CellValue>{CellValue::of_text("x")});
    // This sheet gets no rows, yet it must still have its part, content type and relationship.
    w.add_sheet("二");
    w.save();
  }
  const CommandResult r = run_command(
      "/usr/bin/python3 " + shell_quote(std::string_view(TABULOR_SOURCE_DIR "/tests/xlsx/package_links.py")) + " " +
          shell_quote(file),
      Stderr::Captured);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The whole output is compared, so an extra part, a missing link or a different order fails.
  // First come ten parts with their content types, then eight relationships as source, type and
  // target.
  EXPECT_EQ(r.output,
            "_rels/.rels\tapplication/vnd.openxmlformats-package.relationships+xml\n"
            "docProps/app.xml\tapplication/vnd.openxmlformats-officedocument.extended-properties+xml\n"
            "docProps/core.xml\tapplication/vnd.openxmlformats-package.core-properties+xml\n"
            "xl/_rels/workbook.xml.rels\tapplication/vnd.openxmlformats-package.relationships+xml\n"
            "xl/sharedStrings.xml\tapplication/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\n"
            "xl/styles.xml\tapplication/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\n"
            "xl/theme/theme1.xml\tapplication/vnd.openxmlformats-officedocument.theme+xml\n"
            "xl/workbook.xml\tapplication/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\n"
            "xl/worksheets/sheet1.xml\tapplication/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\n"
            "xl/worksheets/sheet2.xml\tapplication/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\n"
            "_rels/.rels\textended-properties\tdocProps/app.xml\n"
            "_rels/.rels\tcore-properties\tdocProps/core.xml\n"
            "_rels/.rels\tofficeDocument\txl/workbook.xml\n"
            "xl/_rels/workbook.xml.rels\tworksheet\txl/worksheets/sheet1.xml\n"
            "xl/_rels/workbook.xml.rels\tworksheet\txl/worksheets/sheet2.xml\n"
            "xl/_rels/workbook.xml.rels\tstyles\txl/styles.xml\n"
            "xl/_rels/workbook.xml.rels\tsharedStrings\txl/sharedStrings.xml\n"
            "xl/_rels/workbook.xml.rels\ttheme\txl/theme/theme1.xml\n");
}

}  // namespace
}  // namespace tabulor::xlsx
