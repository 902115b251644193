#include "merge/header_alignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tabulor::merge {
namespace {

using xlsx::CellValue;
using HeaderRows = std::vector<std::vector<CellValue>>;

CellValue t(const char* text) { return CellValue::of_text(text); }
CellValue n(double number) { return CellValue::of_number(number); }
CellValue e() { return CellValue::empty(); }

// A sheet's tables written as text: tables apart by ";", "@N:" before a table that starts at
// column N (1 otherwise), header rows apart by "/", cells by "|", an empty piece an empty cell.
struct Table {
  HeaderRows header;
  std::uint32_t first_col = 1;
  std::uint32_t width = 0;  // the longest header row
};

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t to = text.find(at, from);
    pieces.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) return pieces;
    from = to + 1;
  }
}

std::vector<Table> tables_of(const std::string& sheet) {
  std::vector<Table> tables;
  if (sheet.empty()) return tables;
  for (std::string piece : split(sheet, ';')) {
    Table& table = tables.emplace_back();
    if (piece.rfind("@", 0) == 0) {
      const std::size_t colon = piece.find(':');
      table.first_col = static_cast<std::uint32_t>(std::stoul(piece.substr(1, colon - 1)));
      piece.erase(0, colon + 1);
    }
    for (const std::string& row_text : split(piece, '/')) {
      std::vector<CellValue>& row = table.header.emplace_back();
      for (const std::string& cell : split(row_text, '|')) row.push_back(cell.empty() ? e() : t(cell.c_str()));
      table.width = std::max<std::uint32_t>(table.width, static_cast<std::uint32_t>(row.size()));
    }
  }
  return tables;
}

// A map written as text: the result columns of a table's columns apart by spaces.
std::string map_text(const std::vector<std::uint32_t>& map) {
  std::string text;
  for (std::size_t k = 0; k < map.size(); ++k) text += (k ? " " : "") + std::to_string(map[k]);
  return text;
}

// The result's header as texts, one string per header row ("|" between the columns).
std::vector<std::string> header_texts(const HeaderAlignment& alignment) {
  std::vector<std::string> out;
  for (const auto& row : alignment.header_rows()) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += '|';
      if (row[c].type == xlsx::ValueType::Number)
        line += std::to_string(static_cast<long long>(row[c].number));
      else
        line += row[c].text;
    }
    out.push_back(line);
  }
  return out;
}

TEST(ColumnName, TrimmedTextsOfTheHeaderRowsOrTheColumnLetter) {
  struct Case {
    std::vector<CellValue> cells;
    std::uint32_t column;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{t("门店")}, 1, "门店"},
      {{t("  销售额\u3000")}, 2, "销售额"},  // white space of any script trimmed
      {{e()},
       3,
       "\x1e"
       "C"},  // empty: the column's own letter, marked
      {{t("   ")},
       28,
       "\x1e"
       "AB"},                  // blank counts as empty
      {{n(2024)}, 1, "2024"},  // a number by its shortest decimal
      {{n(1.5)}, 1, "1.5"},
      {{t("2024")}, 1, "2024"},                       // the same name as the number 2024
      {{t("销售"), t(" 金额 ")}, 1, "销售\x1f金额"},  // two rows: both texts, each trimmed
      {{e(), t("Q2")}, 1, "\x1fQ2"},
      {{e(), e()},
       5,
       "\x1e"
       "E"},
      {{t("C")}, 3, "C"},             // a heading "C" is not the empty header of column C
      {{t("销售"), e()}, 1, "销售"},  // empty rows at the end change nothing
  };
  for (const Case& c : cases) EXPECT_EQ(column_name(c.cells, c.column), c.name) << c.name;
  // The rows stay apart: ("ab", "c") is not ("a", "bc").
  EXPECT_NE(column_name(std::vector<CellValue>{t("ab"), t("c")}, 1),
            column_name(std::vector<CellValue>{t("a"), t("bc")}, 1));
}

TEST(HeaderAlignment, SheetsLinedUpByName) {
  struct Case {
    std::string what;
    int header_rows;
    std::vector<std::string> sheets;   // in list order
    std::vector<std::string> maps;     // per sheet: its tables' maps, apart by ";"
    std::vector<std::string> header;   // the result's header rows
    std::vector<bool> shares_no_name;  // per sheet
  };
  const std::vector<Case> cases = {
      {"same columns",
       1,
       {"门店|日期|销售额", "门店|日期|销售额"},
       {"0 1 2", "0 1 2"},
       {"门店|日期|销售额"},
       {false, false}},
      {"reordered, with an extra column",
       1,
       {"门店|日期|销售额", "日期|门店|销售额|备注"},
       {"0 1 2", "1 0 2 3"},
       {"门店|日期|销售额|备注"},
       {false, false}},
      {"a missing column leaves its place; new names in the order first met",
       1,
       {"a|b|c", "c|x", "y|a|x"},
       {"0 1 2", "2 3", "4 0 3"},
       {"a|b|c|x|y"},
       {false, false, false}},
      {"a repeated name matched by its occurrence",
       1,
       {"备注|金额|备注", "备注|备注|备注|金额"},
       {"0 1 2", "0 2 3 1"},
       {"备注|金额|备注|备注"},
       {false, false}},
      {"white space around a name does not matter",
       1,
       {"门店|日期", " 日期 |门店\u3000"},
       {"0 1", "1 0"},
       {"门店|日期"},
       {false, false}},
      // B (empty) of the second sheet, which starts at B, matches B of the first.
      {"empty header cells are named by their own column letter",
       1,
       {"id||v", "@2:|id"},
       {"0 1 2", "1 0"},
       {"id||v"},
       {false, false}},
      {"two header rows: both texts make the name",
       2,
       {"2024|/Q1|Q2", "|2024/Q2|Q1"},
       {"0 1", "1 0"},
       {"2024|", "Q1|Q2"},
       {false, false}},
      {"two header rows: the same lower text under another upper text is another name",
       2,
       {"收入|支出/金额|金额", "支出|其他/金额|金额"},
       {"0 1", "1 2"},
       {"收入|支出|其他", "金额|金额|金额"},
       {false, false}},
      {"a table shorter than the header: its missing rows count as empty",
       2,
       {"a|b/1|2", "a|b"},
       {"0 1", "2 3"},
       {"a|b|a|b", "1|2||"},
       {false, true}},
      {"header rows empty at the bottom of every column are left out of the result",
       3,
       {"a|b/|/|", "b|a/|x"},
       {"0 1", "1 2"},
       {"a|b|a", "||x"},
       {false, false}},
      {"a sheet sharing no name is told, and still gets columns",
       1,
       {"门店|销售额", "员工|工号", "销售额"},
       {"0 1", "2 3", "1"},
       {"门店|销售额|员工|工号"},
       {false, true, false}},
      {"names a sheet brings itself do not count as shared", 1, {"a", "x;x"}, {"0", "1;1"}, {"a|x"}, {false, true}},
      {"each range of a sheet is named from its own header row",
       1,
       {"门店|日期;@5:日期|备注", "@3:备注|门店;@8:门店"},
       {"0 1;1 2", "2 0;0"},
       {"门店|日期|备注"},
       {false, false}},
      {"a sheet without any table is never told", 1, {"a", "", "a"}, {"0", "", "0"}, {"a"}, {false, false, false}},
      {"a first sheet without columns: the next one has no result to share with",
       1,
       {"", "a"},
       {"", "0"},
       {"a"},
       {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderAlignment alignment(c.header_rows);
    ASSERT_EQ(c.sheets.size(), c.maps.size());
    for (std::size_t s = 0; s < c.sheets.size(); ++s) {
      alignment.begin_sheet();
      std::string maps;
      const std::vector<Table> tables = tables_of(c.sheets[s]);
      for (std::size_t k = 0; k < tables.size(); ++k) {
        maps += (k ? ";" : "") + map_text(alignment.add_table(tables[k].header, tables[k].first_col, tables[k].width));
      }
      EXPECT_EQ(maps, c.maps[s]) << "sheet " << s;
      EXPECT_EQ(alignment.sheet_shares_no_name(), c.shares_no_name[s]) << "sheet " << s;
    }
    EXPECT_EQ(header_texts(alignment), c.header);
    EXPECT_EQ(alignment.columns(), alignment.header_rows().front().size());
  }
}

// A result header cell keeps the value of the table that brought the name in (a number
// stays a number), not the text it was matched by.
TEST(HeaderAlignment, ResultHeaderKeepsTheFirstCellsAsTheyWere) {
  HeaderAlignment alignment(1);
  alignment.begin_sheet();
  alignment.add_table(HeaderRows{{n(2024), t(" 名称 ")}}, 1, 2);
  alignment.begin_sheet();
  alignment.add_table(HeaderRows{{t("2024"), t("名称"), t("新")}}, 1, 3);
  const auto header = alignment.header_rows();
  ASSERT_EQ(header.size(), 1u);
  ASSERT_EQ(header[0].size(), 3u);
  EXPECT_EQ(header[0][0].type, xlsx::ValueType::Number);
  EXPECT_EQ(header[0][0].number, 2024);
  EXPECT_EQ(header[0][1].text, " 名称 ");
  EXPECT_EQ(header[0][2].text, "新");
}

}  // namespace
}  // namespace tabulor::merge
