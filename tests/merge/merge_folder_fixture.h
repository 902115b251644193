// A merge of workbooks in a fresh source folder into a fresh save folder, as the window
// does it: the options are set as the window's form holds them and checked as the merge
// button checks them; the engine gets the request and a fresh recording window for every
// merge, which answers the questions scripted in answers_.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "jobs/job_window.h"
#include "merge/merge_engine.h"
#include "merge/merge_request.h"
#include "merge_test_support.h"
#include "platform/paths.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace tabulor::merge {

class MergeFolderTest : public ::testing::Test {
 protected:
  using Lines = std::vector<std::string>;

  void SetUp() override {
    src_ = tmp_.path() / "src";
    save_ = tmp_.path() / "save";
    std::filesystem::create_directories(src_);
    std::filesystem::create_directories(save_);
    form_.source_folder = platform::path_to_utf8(src_);
    form_.save_folder = platform::path_to_utf8(save_);
  }

  void books(const std::string& description) { tabulor::testing::make_books(src_, description); }
  void layout(const std::string& which) {
    form_.one_row_per_sheet = which == "per-sheet";
    form_.side_by_side = which == "transverse";
  }
  void header(int rows) {
    form_.has_header = true;
    form_.header_rows_text = std::to_string(rows);
  }
  void ranges(const std::string& text) {
    form_.cells = CellChoice::Ranges;
    form_.range_text = text;
  }
  // The form as the merge button checks it; fails the test when it is refused.
  MergeRequest request() const {
    const auto read = read_merge_request(form_);
    if (const auto* refusal = std::get_if<jobs::Message>(&read)) {
      ADD_FAILURE() << "refused: " << refusal->text;
      return {};
    }
    return std::get<MergeRequest>(read);
  }
  // One merge on a fresh window, which answers the questions scripted in answers_.
  MergeOutcome merge(EngineSettings settings = {}) {
    window_ = std::make_unique<tabulor::testing::RecordingWindow>();
    for (const bool answer : answers_) window_->answer({answer});
    answers_.clear();
    return run_merge(*window_, request(), {}, settings);
  }
  const tabulor::testing::RecordingWindow& window() const { return *window_; }

  std::string path_text(const std::string& name) const { return platform::path_to_utf8(src_ / name); }
  std::filesystem::path result_file() const { return save_ / platform::path_from_utf8("合并结果.xlsx"); }
  Lines result() const { return tabulor::testing::dump_book(result_file()); }
  // Files in the save folder: nothing half-written is left behind.
  Lines save_folder() const {
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(save_))
      names.push_back(platform::path_to_utf8(entry.path().filename()));
    return names;
  }

  tabulor::testing::TempFolder tmp_;
  std::filesystem::path src_;
  std::filesystem::path save_;
  MergeForm form_;
  std::vector<bool> answers_;
  std::unique_ptr<tabulor::testing::RecordingWindow> window_ = std::make_unique<tabulor::testing::RecordingWindow>();
};

}  // namespace tabulor::merge
