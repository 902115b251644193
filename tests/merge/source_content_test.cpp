// Source content the result cannot hold or that is not what it claims: an over-long text
// is cut to what a cell holds, the cell named by workbook, sheet and reference; a date
// cell whose ISO text is no valid local date makes its workbook unreadable, so the user
// is asked whether to skip it, with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "merge/merge_engine.h"
#include "merge/merge_request.h"
#include "merge_test_support.h"
#include "platform/paths.h"
#include "support/recording_window.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWindow;
using testing::ShownMessage;

class SourceContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = tmp_.path() / "src";
    save_ = tmp_.path() / "save";
    fs::create_directories(src_);
    fs::create_directories(save_);
    form_.source_folder = platform::path_to_utf8(src_);
    form_.save_folder = platform::path_to_utf8(save_);
  }

  MergeOutcome merge(const std::string& layout, std::vector<bool> answers = {}) {
    form_.one_row_per_sheet = layout == "per-sheet";
    form_.side_by_side = layout == "transverse";
    const auto read = read_merge_request(form_);
    const auto* request = std::get_if<MergeRequest>(&read);
    EXPECT_NE(request, nullptr);
    window_ = std::make_unique<RecordingWindow>();
    for (const bool answer : answers) window_->answer({answer});
    return request ? run_merge(*window_, *request, {}, {}) : MergeOutcome{};
  }
  // Replaces a text in the sheet and shared-string parts of a workbook, as a damaged or
  // hand-made file would hold it.
  void rewrite(const fs::path& book, const std::string& from, const std::string& to) {
    const std::string script =
        "import re, shutil, sys, zipfile\n"
        "book, old, new = sys.argv[1], open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'rb').read()\n"
        "items = []\n"
        "with zipfile.ZipFile(book) as z:\n"
        "    for item in z.infolist():\n"
        "        data = z.read(item.filename)\n"
        "        if item.filename.startswith('xl/worksheets/') or item.filename == 'xl/sharedStrings.xml':\n"
        "            data = re.sub(old, new, data, flags=re.S)\n"
        "        items.append((item, data))\n"
        "with zipfile.ZipFile(book, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for item, data in items:\n"
        "        z.writestr(item, data)\n";
    testing::write_file(tmp_.path() / "rewrite.py", script);
    testing::write_file(tmp_.path() / "old.txt", from);
    testing::write_file(tmp_.path() / "new.txt", to);
    const auto run = testing::run_command(
        "/usr/bin/python3 " + testing::shell_quote(tmp_.path() / "rewrite.py") + " " + testing::shell_quote(book) +
            " " + testing::shell_quote(tmp_.path() / "old.txt") + " " + testing::shell_quote(tmp_.path() / "new.txt"),
        testing::Stderr::Captured);
    ASSERT_EQ(run.exit_code, 0) << run.output;
  }
  std::vector<std::string> save_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(save_))
      names.push_back(platform::path_to_utf8(entry.path().filename()));
    return names;
  }

  testing::TempFolder tmp_;
  fs::path src_, save_;
  MergeForm form_;
  std::unique_ptr<RecordingWindow> window_;
};

TEST_F(SourceContentTest, OverLongTextsAreCutToWhatACellHoldsAndNamed) {
  // B7 of the second workbook holds 60,000 characters (CJK: 3 bytes each, one UTF-16
  // unit; more than a sheet read keeps of a text), C7 32,766 of them and two characters
  // beyond the BMP (two units each: the first would take the last unit alone, so neither
  // is kept). openpyxl cuts texts at the limit, so the texts are put in afterwards.
  std::string rows = R"([["H1", "H2", "H3"])";
  for (int r = 2; r <= 6; ++r) rows += ",[" + std::to_string(r) + R"(, "ok", "ok"])";
  rows += R"(,[7, "LONGTEXT", "PAIRTEXT"], [8, "after", "after"]])";
  testing::make_books(src_, R"({"a.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [1, "x"]]}],
                               "b.xlsx": [{"title": "数据", "rows": )" +
                                rows + "}]}");
  const auto long_text = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "长";
    return t;
  };
  rewrite(src_ / "b.xlsx", "LONGTEXT", long_text(60000));
  rewrite(src_ / "b.xlsx", "PAIRTEXT", long_text(32766) + "😀😀");
  const std::string b = platform::path_to_utf8(src_ / "b.xlsx");
  const std::string kept = long_text(32767), kept_pair = long_text(32766);
  struct Case {
    std::string layout;
    unsigned workers;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"stacked",
       1,
       {"#sheet 数据合并结果", R"(["H1","H2"])", R"([1,"x"])", R"(["H1","H2","H3"])", R"([2,"ok","ok"])"}},
      {"stacked",
       4,
       {"#sheet 数据合并结果", R"(["H1","H2"])", R"([1,"x"])", R"(["H1","H2","H3"])", R"([2,"ok","ok"])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout + " with " + std::to_string(c.workers) + " threads");
    fs::remove_all(save_);
    fs::create_directories(save_);
    form_.one_row_per_sheet = false;
    form_.side_by_side = c.layout == "transverse";
    const auto read = read_merge_request(form_);
    const MergeRequest& request = std::get<MergeRequest>(read);
    window_ = std::make_unique<RecordingWindow>();
    EngineSettings settings;
    settings.workers = c.workers;
    const MergeOutcome outcome = run_merge(*window_, request, {}, settings);
    ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
    EXPECT_TRUE(window_->messages().empty());
    ASSERT_EQ(outcome.cut_cells.size(), 2u);
    for (const auto& [k, cell] : {std::pair<std::size_t, const char*>{0, "B7"}, {1, "C7"}}) {
      EXPECT_EQ(outcome.cut_cells[k].file, b);
      EXPECT_EQ(outcome.cut_cells[k].sheet, "数据");
      EXPECT_EQ(outcome.cut_cells[k].cell, cell);
    }
    EXPECT_EQ(cut_cell_text(outcome.cut_cells[0]), b + " 的工作表“数据”单元格 B7 的文本超过 32767 个字符，已截断。");
    ASSERT_FALSE(window_->status_notes().empty());
    EXPECT_NE(
        window_->status_notes().back().find("2个单元格的文本超过 32767 个字符，已截断：" + b + " 的工作表“数据”B7、"),
        std::string::npos)
        << window_->status_notes().back();
    // The rows around the cut cells are all there, the cut texts as long as a cell holds.
    const std::vector<std::string> result = testing::dump_book(save_ / platform::path_from_utf8("合并结果.xlsx"));
    std::vector<std::string> head(result.begin(), result.begin() + std::min(result.size(), c.rows.size()));
    EXPECT_EQ(head, c.rows);
    const std::string cut_row = R"([7,")" + kept + R"(",")" + kept_pair + R"("])";
    EXPECT_NE(std::find(result.begin(), result.end(), cut_row), result.end());
    EXPECT_EQ(result.back(), R"([8,"after","after"])");
  }
  // Side by side the result has as many rows as the first block (a's two): B7 is not in
  // it, so nothing is said to be cut.
  form_.side_by_side = true;
  const auto read = read_merge_request(form_);
  window_ = std::make_unique<RecordingWindow>();
  const MergeOutcome outcome = run_merge(*window_, std::get<MergeRequest>(read), {}, {});
  ASSERT_EQ(outcome.status, MergeStatus::Done) << outcome.message;
  EXPECT_TRUE(outcome.cut_cells.empty());
  // The first block's own over-long texts are cut and named.
  fs::rename(src_ / "a.xlsx", src_ / "c.xlsx");
  window_ = std::make_unique<RecordingWindow>();
  const MergeOutcome first = run_merge(*window_, std::get<MergeRequest>(read), {}, {});
  ASSERT_EQ(first.status, MergeStatus::Done) << first.message;
  ASSERT_EQ(first.cut_cells.size(), 2u);
  EXPECT_EQ(first.cut_cells[1].cell, "C7");
}

TEST_F(SourceContentTest, InvalidIsoDateCellMakesItsWorkbookUnreadable) {
  testing::make_books(src_, R"({"a.xlsx": [{"title": "Sheet1", "rows": [[1], [2]]}],
                               "b.xlsx": [{"title": "Sheet1", "rows": [[3], [{"date": "2024-02-01"}]]}]})");
  // The date cell rewritten as the ISO text of a day February 2024 does not have.
  rewrite(src_ / "b.xlsx", R"(<c r="A2"[^>]*>.*?</c>)", R"(<c r="A2" t="d"><v>2024-02-30</v></c>)");

  const MergeOutcome outcome = merge("stacked", {true});
  EXPECT_EQ(outcome.status, MergeStatus::Done);
  EXPECT_EQ(outcome.skipped, 1u);
  const std::vector<ShownMessage> boxes = window_->messages();
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("无法正确打开该文件,是否跳过并继续？\n", 0), 0u) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("A2"), std::string::npos) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("2024-02-30"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(testing::dump_book(save_ / platform::path_from_utf8("合并结果.xlsx")),
            (std::vector<std::string>{"#sheet 数据合并结果", "[1]", "[2]"}));
}

}  // namespace
}  // namespace tabulor::merge
