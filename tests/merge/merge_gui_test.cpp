// The real program's window under Xvfb: a click on the merge button merges the folder,
// the status label shows the result text, and openpyxl reads the saved workbook.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "merge/merge_engine.h"
#include "merge_test_support.h"
#include "platform/paths.h"
#include "shell/app.h"
#include "support/temp_folder.h"
#include "support/tk_window.h"
#include "ui/main_window.h"

namespace tabulor::merge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::click;
using testing::DialogDoubles;
using testing::pump_until;
using Lines = std::vector<std::string>;

// The program as it starts, from a private program folder (its images beside a program
// path), with the companion library of the build and the version check left out.
class MergeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need an X display (Xvfb)";
    const fs::path program = tmp_.path() / "program";
    fs::create_directories(program / "images");
    for (const char* name : {"ovk.ico", "ovk.png"}) {
      fs::copy_file(fs::path(TABULOR_PROGRAM_DIR) / "images" / name, program / "images" / name);
    }
    options_.arguments = {platform::path_to_utf8(program / "Tabulor")};
    options_.library_folder = TABULOR_PROGRAM_DIR;
    options_.executable = program / "Tabulor";
    options_.version_timer_callback = [](std::stop_token) {};
    options_.on_tk_started = [this](tk::Interp& interp) { dialogs_ = std::make_unique<DialogDoubles>(interp); };
    std::unique_ptr<tk::Interp> interp;
    app_ = shell::Application::start(options_, interp);
    app_->interp().update();
  }
  void TearDown() override {
    if (app_)
      pump_until(
          app_->interp(), [this] { return !app_->window().job_running(); }, 10s);
    // The application stops and joins its timer and any job before Tk ends; the dialog
    // doubles it may call go after it.
    app_.reset();
    dialogs_.reset();
  }

  testing::TempFolder tmp_;
  shell::StartupOptions options_;
  std::unique_ptr<DialogDoubles> dialogs_;
  std::unique_ptr<shell::Application> app_;
};

TEST_F(MergeWindowTest, MergeButtonMergesTheFolder) {
  const fs::path src = tmp_ / "源文件";
  const fs::path save = tmp_ / "保存";
  const fs::path result_file = save / platform::path_from_utf8("合并结果.xlsx");
  fs::create_directories(save);
  testing::make_books(src, R"({
    "a.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [1, 2], [3, 4]]}],
    "b.xlsx": [{"title": "Sheet1", "rows": [["H1", "H2"], [5, 6], [7, 8]]}]
  })");
  ui::MainWindow& ui = app_->window();
  ui.sVarLblSrcFolder.set(platform::path_to_utf8(src));
  ui.sVarLblSaveFolder.set(platform::path_to_utf8(save));
  ui.bVarSheetHeader.set(true);
  ui.sVarSheetHeaderNum.set("1");
  ui.bVarAddFileNameCol.set(true);
  ui.bVarMergeTransverse.set(true);

  click(app_->interp(), ui.btnMerge.path());
  ASSERT_TRUE(pump_until(app_->interp(), [&] {
    return !ui.job_running() && ui.sVarLblShowFilePath.get().starts_with(" 成功合并");
  })) << ui.sVarLblShowFilePath.get();
  const std::string status = ui.sVarLblShowFilePath.get();
  EXPECT_TRUE(status.starts_with(" 成功合并2个xlsx文件，耗时")) << status;
  EXPECT_TRUE(status.ends_with("秒!")) << status;
  // After it the status line names the saved file.
  app_->interp().update();
  EXPECT_NE(ui.lblShowFilePath.cget("text").find("合并结果.xlsx"), std::string::npos)
      << ui.lblShowFilePath.cget("text");
  EXPECT_EQ(ui.status_note(), "已保存到 " + platform::path_to_utf8(result_file));
  EXPECT_TRUE(dialogs_->calls.empty());
  EXPECT_EQ(testing::dump_book(result_file), (Lines{"#sheet 数据合并结果", R"(["H1","H2","a.xlsx",5,6,"b.xlsx"])",
                                                    R"([1,2,"a.xlsx",7,8,"b.xlsx"])", R"([3,4,"a.xlsx"])"}));

  // A bad range list: the error box, the flag cleared, nothing new saved.
  fs::remove(result_file);
  ui.sVarCellSel.set("单元格区域");
  ui.entryCellRange.configure("state", "normal");
  app_->interp().eval({ui.entryCellRange.path(), "insert", "0", "A1B2:C3"});
  click(app_->interp(), ui.btnMerge.path());
  ASSERT_TRUE(pump_until(app_->interp(), [&] { return !dialogs_->calls.empty(); }));
  ASSERT_TRUE(pump_until(app_->interp(), [&] { return !ui.job_running(); }));
  EXPECT_EQ(dialogs_->calls.at(0).option("-title"), "Err Message:");
  EXPECT_EQ(dialogs_->calls.at(0).option("-message"), "单元格区域正确写法应如：A1:C3");
  EXPECT_EQ(ui.sVarLblShowFilePath.get(), platform::path_to_utf8(src / "a.xlsx"));
  EXPECT_FALSE(fs::exists(result_file));
}

// Ticked through real clicks: the header, then the align option it makes usable. The
// columns line up, the status adds their count, and a sheet sharing no name is told in a box.
TEST_F(MergeWindowTest, MergeAlignedByHeaderNames) {
  const fs::path src = tmp_ / "源文件";
  const fs::path save = tmp_ / "保存";
  fs::create_directories(save);
  testing::make_books(src, R"({
    "1月.xlsx": [{"title": "S", "rows": [["门店", "日期", "销售额"], ["东店", 1, 100]]}],
    "2月.xlsx": [{"title": "S", "rows": [["日期", "门店", "销售额", "备注"], [2, "西店", 200, "促销"]]},
                 {"title": "员工", "rows": [["姓名"], ["张三"]]}]
  })");
  ui::MainWindow& ui = app_->window();
  ui.sVarLblSrcFolder.set(platform::path_to_utf8(src));
  ui.sVarLblSaveFolder.set(platform::path_to_utf8(save));
  EXPECT_TRUE(ui.cbtnAlignByHeader.disabled());
  click(app_->interp(), ui.cbtnSheetHeader.path());
  ASSERT_FALSE(ui.cbtnAlignByHeader.disabled());
  click(app_->interp(), ui.cbtnAlignByHeader.path());
  ASSERT_TRUE(ui.bVarAlignByHeader.get());

  click(app_->interp(), ui.btnMerge.path());
  ASSERT_TRUE(pump_until(app_->interp(), [&] { return !ui.job_running() && !dialogs_->calls.empty(); }))
      << ui.sVarLblShowFilePath.get();
  const std::string status = ui.sVarLblShowFilePath.get();
  EXPECT_TRUE(status.starts_with(" 成功合并2个xlsx文件，耗时")) << status;
  EXPECT_TRUE(status.ends_with("秒!按表头名称对齐后共5列。")) << status;
  ASSERT_EQ(dialogs_->calls.size(), 1u);
  EXPECT_EQ(dialogs_->calls[0].option("-icon"), "info");
  EXPECT_EQ(dialogs_->calls[0].option("-message"), std::string(kUnrelatedSheetsIntro) + "\n2月.xlsx 的工作表“员工”");
  EXPECT_EQ(testing::dump_book(save / platform::path_from_utf8("合并结果.xlsx")),
            (Lines{"#sheet 数据合并结果", R"(["门店","日期","销售额","备注","姓名"])", R"(["东店",1,100])",
                   R"(["西店",2,200,"促销"])", R"([null,null,null,null,"张三"])"}));
}

// A save folder that is the source folder or lies inside it: the result of the first run
// is not read as a source by the second, which merges the same rows again.
TEST_F(MergeWindowTest, TheResultOfAnEarlierRunIsNotMergedAgain) {
  ui::MainWindow& ui = app_->window();
  for (const char* save_under_source : {"", "结果", "结果/子"}) {
    SCOPED_TRACE(save_under_source);
    const fs::path src = tmp_ / "源";
    const fs::path save = *save_under_source ? src / platform::path_from_utf8(save_under_source) : src;
    fs::remove_all(src);
    testing::make_books(src, R"({
      "a.xlsx": [{"title": "Sheet1", "rows": [["x", 1], ["y", 2], ["z", 3]]}],
      "b.xlsx": [{"title": "Sheet1", "rows": [["u", 4], ["v", 5], ["w", 6]]}]
    })");
    fs::create_directories(save);
    ui.sVarLblSrcFolder.set(platform::path_to_utf8(src));
    ui.sVarLblSaveFolder.set(platform::path_to_utf8(save));
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      ui.sVarLblShowFilePath.set("");
      click(app_->interp(), ui.btnMerge.path());
      ASSERT_TRUE(pump_until(app_->interp(), [&] {
        return !ui.job_running() && ui.sVarLblShowFilePath.get().starts_with(" 成功合并");
      })) << ui.sVarLblShowFilePath.get();
      EXPECT_TRUE(ui.sVarLblShowFilePath.get().starts_with(" 成功合并2个xlsx文件")) << ui.sVarLblShowFilePath.get();
      EXPECT_EQ(testing::dump_book(save / platform::path_from_utf8("合并结果.xlsx")),
                (Lines{"#sheet 数据合并结果", R"(["x",1])", R"(["y",2])", R"(["z",3])", R"(["u",4])", R"(["v",5])",
                       R"(["w",6])"}));
    }
  }
  EXPECT_TRUE(dialogs_->calls.empty());
}

}  // namespace
}  // namespace tabulor::merge
