/*
 * Checks how the typed form becomes a merge request. read_merge_request returns either a
 * MergeRequest or the jobs::Message that refuses the form, so a test asks which of the two it
 * holds before reading it. The fixture puts two existing folders into form_, a test changes the
 * fields it is about, and accepted() unwraps the request. Refusals are compared as whole messages,
 * and whole_number, which reads number texts, is also tested on its own.
 */
#include "merge/merge_request.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "jobs/job_window.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;

TEST(WholeNumber, DigitsOnlyElseOne) {
  struct Case {
    std::string text;
    int value;
  };
  // Blanks around the digits are dropped, the ideographic space U+3000 included, but a blank
  // between digits spoils the number: "1 2" gives 1. Decimal digits of other scripts count by
  // their value, so full-width one and two give 12. A sign, a point or a zero value falls back to
  // 1, and a number too large for int stops at INT_MAX.
  const std::vector<Case> cases = {
      {"3", 3},
      {"0", 1},
      {"00", 1},
      {"", 1},
      {"   ", 1},
      {"-2", 1},
      {"+2", 1},
      {"2.5", 1},
      {"abc", 1},
      {" 4 ", 4},
      {"\t4\n", 4},
      {"\u30004\u3000", 4},
      {"\uff11\uff12", 12},
      {"0012", 12},
      {"1 2", 1},
      {"\u0663", 3},  // Arabic-Indic three
      {"\u00b2", 1},  // superscript two: not a decimal digit
      {"2147483647", INT_MAX},
      {"99999999999999999999", INT_MAX},
  };
  for (const Case& c : cases) {
    // The quotes make blank and empty texts visible in a failure report.
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(whole_number(c.text), c.value);
  }
}

// Forms whose two folders exist (a source and a save folder in a private folder).
class ReadMergeRequest : public ::testing::Test {
 protected:
  // The folders must exist before a form is read, since a missing one is refused before the other
  // fields matter.
  void SetUp() override {
    fs::create_directories(src());
    fs::create_directories(save());
    form_.source_folder = platform::path_to_utf8(src());
    form_.save_folder = platform::path_to_utf8(save());
  }
  fs::path src() const { return root_.path() / "src"; }
  fs::path save() const { return root_.path() / "save"; }

  // The request of form; fails the test when the form is refused.
  MergeRequest accepted(const MergeForm& form) {
    const auto result = read_merge_request(form);
    if (const auto* refusal = std::get_if<jobs::Message>(&result)) {
      // ADD_FAILURE does not stop the test, so the caller goes on with the default request
      // returned here and may report further mismatches. The refusal text above them is the real
      // cause.
      ADD_FAILURE() << "refused: " << refusal->text;
      return {};
    }
    return std::get<MergeRequest>(result);
  }

  testing::TempFolder root_;
  // GoogleTest builds a new fixture for every test, so changes to the form last only within one
  // test.
  MergeForm form_;
};

TEST_F(ReadMergeRequest, EachOptionReachesItsField) {
  form_.sheets = SheetChoice::ByName;
  // A full-width 3 between blanks, read as 3 although the choice is by name: the number is filled
  // in whatever sheet choice is made.
  form_.sheet_number_text = " \uff13 ";
  form_.sheet_name = "Data ";
  form_.cells = CellChoice::Ranges;
  // Full-width colon and comma are turned into the plain ones before the split, and the outer
  // blanks go, which leaves "A1:C3" and "E:F".
  form_.range_text = "\u3000A1\uff1aC3\uff0cE:F ";
  form_.add_file_name_column = true;
  form_.has_header = true;
  form_.header_rows_text = "0";
  form_.side_by_side = true;

  const MergeRequest request = accepted(form_);
  EXPECT_EQ(platform::path_to_utf8(request.source_folder), platform::path_to_utf8(src()));
  EXPECT_EQ(platform::path_to_utf8(request.save_folder), platform::path_to_utf8(save()));
  EXPECT_EQ(request.sheets, SheetChoice::ByName);
  EXPECT_EQ(request.sheet_number, 3);
  EXPECT_EQ(request.sheet_name, "Data ");  // not trimmed
  EXPECT_EQ(request.cells, CellChoice::Ranges);
  EXPECT_EQ(request.range_items, (std::vector<std::string>{"A1:C3", "E:F"}));
  EXPECT_TRUE(request.add_file_name_column);
  EXPECT_FALSE(request.add_sheet_name_column);
  EXPECT_EQ(request.header_rows, 1);  // 0 typed means 1
  EXPECT_EQ(request.layout, Layout::Transverse);

  // The two name columns swap values on the same form, so a mix-up of the two fields would show in
  // one of the two requests.
  form_.add_file_name_column = false;
  form_.add_sheet_name_column = true;
  form_.sheets = SheetChoice::Nth;
  const MergeRequest other = accepted(form_);
  EXPECT_FALSE(other.add_file_name_column);
  EXPECT_TRUE(other.add_sheet_name_column);
  EXPECT_EQ(other.sheets, SheetChoice::Nth);
}

TEST_F(ReadMergeRequest, TheFormAsTheWindowStartsGivesThePlainMerge) {
  const MergeRequest request = accepted(form_);
  EXPECT_EQ(request.sheets, SheetChoice::All);
  EXPECT_EQ(request.sheet_number, 1);
  EXPECT_EQ(request.sheet_name, "");
  EXPECT_EQ(request.cells, CellChoice::UsedRange);
  // An empty range text gives one empty item, not an empty list.
  EXPECT_EQ(request.range_items, std::vector<std::string>{""});
  EXPECT_EQ(request.header_rows, 0);
  EXPECT_FALSE(request.add_file_name_column);
  EXPECT_FALSE(request.add_sheet_name_column);
  EXPECT_EQ(request.layout, Layout::Stacked);
}

TEST_F(ReadMergeRequest, OneRowPerSheetWinsOverSideBySide) {
  struct Case {
    bool one_row_per_sheet;
    bool side_by_side;
    Layout layout;
  };
  // All four combinations of the two flags; the last row, with both set, is the one that shows
  // which flag wins.
  const Case cases[] = {
      {false, false, Layout::Stacked},
      {false, true, Layout::Transverse},
      {true, false, Layout::PerSheet},
      {true, true, Layout::PerSheet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.one_row_per_sheet) + " " + std::to_string(c.side_by_side));
    form_.one_row_per_sheet = c.one_row_per_sheet;
    form_.side_by_side = c.side_by_side;
    EXPECT_EQ(accepted(form_).layout, c.layout);
  }
}

TEST_F(ReadMergeRequest, HeaderRowsCountOnlyWhenTheHeaderIsChosen) {
  struct Case {
    bool has_header;
    std::string text;
    int header_rows;
  };
  // Without a header the typed number is ignored: "5" gives 0. With one, the result is at least 1,
  // as "0", "x" and an empty text all give 1.
  const Case cases[] = {
      {false, "5", 0}, {false, "1", 0}, {true, "5", 5},      {true, "1", 1},  {true, "0", 1},
      {true, "x", 1},  {true, "", 1},   {true, "\uff12", 2}, {true, "-3", 1}, {true, " 12 ", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.has_header) + " \"" + c.text + "\"");
    form_.has_header = c.has_header;
    form_.header_rows_text = c.text;
    EXPECT_EQ(accepted(form_).header_rows, c.header_rows);
  }
}

TEST_F(ReadMergeRequest, ChecksInOrderStopAtTheFirstFailure) {
  struct Case {
    const char* what;
    std::string src;  // "" keeps the good folder
    std::string save;
    std::string sheet_name;
    jobs::Message refusal;
  };
  const std::string missing = platform::path_to_utf8(root_.path() / "nowhere");
  const fs::path file = src() / "a.txt";
  // A path that exists but is no folder must be refused like a missing one.
  testing::write_file(file, "");
  const jobs::Message src_box{jobs::MessageBox::Error, "Err Message:", "源文件夹路径不存在,请选选择文件夹!"};
  const jobs::Message save_box{jobs::MessageBox::Error, "Err Message:", "保存文件夹路径不存在,请选选择文件夹!"};
  const jobs::Message name_box{jobs::MessageBox::Info, "Err Message:", "指定工作表名称包含非法字符(:\\/?[])"};
  // The order is source, save, sheet name: the row with all three bad expects the source message.
  // "." is refused although it names an existing folder. The empty source is written as a blank,
  // because "" here stands for the good folder.
  const std::vector<Case> cases = {
      {"missing source", missing, "", "", src_box},
      {"source is \".\"", ".", "", "", src_box},
      {"source is a file", platform::path_to_utf8(file), "", "", src_box},
      {"empty source", " ", "", "", src_box},
      {"source is the prompt", "点击选择excel文件所在文件夹", "", "", src_box},
      {"both missing: source first", missing, missing, "a:b", src_box},
      {"missing save", "", missing, "", save_box},
      {"save is \".\"", "", ".", "", save_box},
      {"save missing before a bad name", "", missing, "a?b", save_box},
      // The name is checked although every sheet is chosen and the entry is disabled.
      {"colon in name", "", "", "a:b", name_box},
      {"slash", "", "", "2024/01", name_box},
      {"backslash", "", "", "a\\b", name_box},
      {"question mark", "", "", "why?", name_box},
      {"brackets", "", "", "[x]", name_box},
      {"star", "", "", "a*", name_box},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MergeForm form;
    form.source_folder = c.src.empty() ? platform::path_to_utf8(src()) : c.src;
    form.save_folder = c.save.empty() ? platform::path_to_utf8(save()) : c.save;
    form.sheet_name = c.sheet_name;
    const auto result = read_merge_request(form);
    // A fatal check, because std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<jobs::Message>(result));
    EXPECT_EQ(std::get<jobs::Message>(result), c.refusal);
  }
  // Refused whatever sheet choice is made; nothing was created on the way.
  for (const SheetChoice choice : {SheetChoice::All, SheetChoice::Nth, SheetChoice::ByName}) {
    MergeForm form = form_;
    form.sheets = choice;
    form.sheet_name = "x]";
    const auto result = read_merge_request(form);
    ASSERT_TRUE(std::holds_alternative<jobs::Message>(result));
    EXPECT_EQ(std::get<jobs::Message>(result), name_box);
  }
  // A refused folder must not be created by the check itself.
  EXPECT_FALSE(fs::exists(root_.path() / "nowhere"));
}

TEST_F(ReadMergeRequest, RangeTextAndNumbersAreNeverCheckedHere) {
  form_.cells = CellChoice::Ranges;
  // The text is only split at the comma, so the malformed "rubbish::" passes through unchanged and
  // the trailing comma adds an empty item. Bad ranges therefore give no refusal at this stage.
  form_.range_text = "rubbish::,";
  form_.sheet_number_text = "-1";
  form_.has_header = true;
  form_.header_rows_text = "x";
  const MergeRequest request = accepted(form_);
  EXPECT_EQ(request.range_items, (std::vector<std::string>{"rubbish::", ""}));
  EXPECT_EQ(request.sheet_number, 1);
  EXPECT_EQ(request.header_rows, 1);
}

TEST_F(ReadMergeRequest, ChineseFolderNames) {
  // The name holds a space as well as non-ASCII characters; both must survive the way from path to
  // UTF-8 text and back.
  const fs::path chinese = root_ / "源 文件";
  fs::create_directories(chinese);
  form_.source_folder = platform::path_to_utf8(chinese);
  EXPECT_EQ(platform::path_to_utf8(accepted(form_).source_folder), platform::path_to_utf8(chinese));
}

}  // namespace
}  // namespace tabulor::merge
