// Source content the result cannot hold or that is not what it claims: an over-long text
// ends the merge naming the source workbook, sheet and cell, with nothing saved; a date
// cell whose ISO text is no valid local date makes its workbook unreadable, so the user
// is asked whether to skip it, with the reason.
#include <gtest/gtest.h>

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

TEST_F(SourceContentTest, OverLongTextNamesTheSourceCellAndNothingIsSaved) {
  // B7 of the second workbook holds 32,768 characters (CJK: 3 bytes each, one UTF-16
  // unit). openpyxl cuts texts at the limit, so the text is put in afterwards.
  std::string rows = R"([["H1", "H2"])";
  for (int r = 2; r <= 6; ++r) rows += ",[" + std::to_string(r) + ", \"ok\"]";
  rows += R"(,[7, "LONGTEXT"]])";
  testing::make_books(src_, R"({"a.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [1, "x"]]}],
                               "b.xlsx": [{"title": "数据", "rows": )" +
                                rows + "}]}");
  const auto long_text = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "长";
    return t;
  };
  rewrite(src_ / "b.xlsx", "LONGTEXT", long_text(32768));
  for (const std::string layout : {"stacked", "transverse", "per-sheet"}) {
    SCOPED_TRACE(layout);
    const MergeOutcome outcome = merge(layout);
    EXPECT_EQ(outcome.status, MergeStatus::Failed);
    const std::vector<ShownMessage> boxes = window_->messages();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string& text = boxes[0].text;
    EXPECT_NE(text.find(platform::path_to_utf8(src_ / "b.xlsx") + " 的工作表“数据”单元格 B7 的文本超过 32767 个字符"),
              std::string::npos)
        << text;
    EXPECT_TRUE(save_folder().empty());
  }
  // Exactly at the limit is kept.
  rewrite(src_ / "b.xlsx", long_text(32768), long_text(32767));
  EXPECT_EQ(merge("stacked").status, MergeStatus::Done);
  EXPECT_EQ(window_->messages().size(), 0u);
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
