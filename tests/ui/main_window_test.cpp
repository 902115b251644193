#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "jobs/companion.h"
#include "jobs/jobs.h"
#include "platform/text.h"
#include "shell/globals.h"
#include "shell_fixture.h"
#include "platform/paths.h"

namespace tabulor::shell {
namespace {

using namespace std::chrono_literals;
using testing::DialogCall;
using testing::DialogDoubles;
using testing::TempDir;
using testing::click;
using testing::pump_until;
using testing::kLineBreak;
using testing::read_bytes;
using testing::shown_folder;
using testing::write_bytes;
namespace fs = std::filesystem;

// The real window in a fresh interpreter, its dialogs answered by doubles, the real
// companion library from the program folder, and a settings file in a private folder.
class MyUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need an X display (Xvfb)";
    if (!vornDLL) vornDLL = jobs::CompanionLibrary::load_from_program_folder(TABULOR_PROGRAM_DIR);
    jobs::g_working.store(0);
    g_ovkFilePath = tabulor::platform::path_to_utf8(dir.path() / "Tabulor.ovk");
    interp = tk::Interp::create("shell_tests", "TabulorTest");
    ui = std::make_unique<MyUi>(*interp);
    ui->protocol("WM_DELETE_WINDOW", [this] { ui->on_closing(); });  // as start-up does
    interp->eval({"wm", "geometry", ".", "960x394+0+0"});
    interp->update();
    dialogs = std::make_unique<DialogDoubles>(*interp);
  }
  void TearDown() override {
    // Workers of a test are finished (or released by the window's end) before it returns.
    if (interp->main_window_exists()) interp->destroy_main_window();
    pump_until(*interp, [] { return jobs::g_working.load() == 0; }, 5s);
    dialogs.reset();
    interp.reset();
    // The window object may still be referenced by a finished job's thread only through
    // the seam, which fails after the window is gone; keep it to the end of the process.
    (void)ui.release();
  }

  std::vector<DialogCall> message_boxes() const {
    std::vector<DialogCall> out;
    for (const auto& c : dialogs->calls) {
      if (c.command == "tk_messageBox") out.push_back(c);
    }
    return out;
  }

  void close_window() { interp->eval_script("uplevel #0 [wm protocol . WM_DELETE_WINDOW]"); }

  TempDir dir;
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<MyUi> ui;
  std::unique_ptr<DialogDoubles> dialogs;
};

fs::path settings_file() { return fs::path(g_ovkFilePath); }

// ---- Folder choice ----------------------------------------------------------------

TEST_F(MyUiTest, ChosenFolderIsNormalisedShownAndStoredInGbk) {
  struct Case {
    std::string chosen;
    std::string shown;
  };
  const Case cases[] = {
      {"/data/in", "/data/in"},
      {"/data//in/./sub/", "/data/in/sub"},
      {"/", "/"},
      {"/数据/输入 文件夹", "/数据/输入 文件夹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    dialogs->answers = {c.chosen};
    click(*interp, ui->lblSrcFolder.path());
    EXPECT_EQ(ui->sVarLblSrcFolder.get(), shown_folder(c.shown));
    EXPECT_EQ(read_bytes(settings_file()), "srcpath=" + *platform::utf8_to_gbk(shown_folder(c.shown)) + kLineBreak)
        << "settings file holds the entry in GBK";
  }
  ASSERT_FALSE(dialogs->calls.empty());
  EXPECT_EQ(dialogs->calls.front().command, "tk_chooseDirectory");
  EXPECT_TRUE(dialogs->calls.front().args.empty()) << "the chooser is opened without options";
}

TEST_F(MyUiTest, SaveFolderGoesUnderItsOwnKeyAndKeepsTheOtherLines) {
  // A file written on Windows: CR LF, another entry, and a line the program does not know.
  write_bytes(settings_file(), "srcpath=D:\\data\\in\r\n# \xd7\xa2\xca\xcd\r\nother=1\r\n");
  dialogs->answers = {"/结果"};
  click(*interp, ui->lblSaveFolder.path());
  EXPECT_EQ(ui->sVarLblSaveFolder.get(), shown_folder("/结果"));
  const std::string bytes = read_bytes(settings_file());
  EXPECT_NE(bytes.find("srcpath=D:\\data\\in\r\n# \xd7\xa2\xca\xcd\r\nother=1\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("savepath=" + *platform::utf8_to_gbk(shown_folder("/结果"))), std::string::npos) << bytes;
  EXPECT_EQ(ui->sVarLblSrcFolder.get(), "") << "the other label is left alone";
}

TEST_F(MyUiTest, CancelLeavesLabelAndFileUntouched) {
  for (const char* prompt : {"点击选择excel文件所在文件夹", "/earlier/choice"}) {
    SCOPED_TRACE(prompt);
    ui->sVarLblSrcFolder.set(prompt);
    dialogs->answers = {""};
    click(*interp, ui->lblSrcFolder.path());
    EXPECT_EQ(ui->sVarLblSrcFolder.get(), prompt);
    EXPECT_FALSE(fs::exists(settings_file())) << "no settings file is created on cancel";
  }
  write_bytes(settings_file(), "srcpath=/kept\r\n");
  dialogs->answers = {""};
  click(*interp, ui->lblSaveFolder.path());
  EXPECT_EQ(read_bytes(settings_file()), "srcpath=/kept\r\n");
}

TEST_F(MyUiTest, FolderThatGbkCannotEncodeLeavesLabelAndFileUntouched) {
  write_bytes(settings_file(), "srcpath=/old\n");
  ui->sVarLblSrcFolder.set("/old");
  for (const char* folder : {"/data/😀", "/data/한국어"}) {
    SCOPED_TRACE(folder);
    dialogs->answers = {folder};
    click(*interp, ui->lblSrcFolder.path());
    EXPECT_EQ(ui->sVarLblSrcFolder.get(), "/old");
    EXPECT_EQ(read_bytes(settings_file()), "srcpath=/old\n");
  }
  EXPECT_TRUE(message_boxes().empty()) << "nothing is shown to the user";
}

TEST_F(MyUiTest, MustReadNoteHasItsTitleAndFourNumberedParagraphs) {
  click(*interp, ui->lblExplain.path());
  auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "必读：");
  EXPECT_EQ(boxes[0].option("-type"), "ok");
  const std::string note = boxes[0].option("-message");
  std::size_t at = 0;
  for (const char* item : {"1. ", "\n\n2. ", "\n\n3. ", "\n\n4. "}) {
    std::size_t found = note.find(item, at);
    ASSERT_NE(found, std::string::npos) << "missing " << item << " in order";
    at = found + 1;
  }
  EXPECT_EQ(note.find("\n\n5. "), std::string::npos);
  for (const char* word : {"无需安装", "管理员", "Windows 7", "XP", "安全软件"}) {
    EXPECT_NE(note.find(word), std::string::npos) << word;
  }
}

// ---- Option handlers --------------------------------------------------------------

struct States {
  bool shtNum, shtName, cellRange, sheetHeader, mergeTransverse, rangesCol;  // true = usable
};

States states_of(const MyUi& ui) {
  return {!ui.sboxShtNum.disabled(),      !ui.entryShtName.disabled(),       !ui.entryCellRange.disabled(),
          !ui.sboxSheetHeader.disabled(), !ui.cbtnMergeTransverse.disabled(), !ui.cbtnRangesCol.disabled()};
}

std::string describe(const States& s) {
  auto f = [](bool b) { return b ? "N" : "D"; };
  return std::string("shtNum=") + f(s.shtNum) + " shtName=" + f(s.shtName) + " cellRange=" + f(s.cellRange) +
         " sheetHeader=" + f(s.sheetHeader) + " transverse=" + f(s.mergeTransverse) + " rangesCol=" + f(s.rangesCol);
}

TEST_F(MyUiTest, OptionHandlersFollowTheStateTableThroughRealClicks) {
  struct Step {
    const char* widget;  // attribute clicked
    States after;
  };
  const States initial{false, false, false, false, true, true};
  EXPECT_EQ(describe(states_of(*ui)), describe(initial));
  const Step steps[] = {
      {"rbtnNthSht", {true, false, false, false, true, true}},
      {"rbtnNamedSht", {false, true, false, false, true, true}},
      {"rbtnAllSht", {false, false, false, false, true, true}},
      {"rbtnCellRanges", {false, false, true, false, true, true}},
      {"rbtnAllCells", {false, false, false, false, true, true}},
      {"cbtnSheetHeader", {false, false, false, true, true, true}},   // ticked
      {"cbtnSheetHeader", {false, false, false, false, true, true}},  // unticked
      {"cbtnRangesCol", {false, false, false, false, false, true}},   // ticked: no transverse
      {"cbtnRangesCol", {false, false, false, false, true, true}},
      {"cbtnMergeTransverse", {false, false, false, false, true, false}},  // ticked: no ranges
      {"cbtnMergeTransverse", {false, false, false, false, true, true}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.widget);
    click(*interp, ui->find_widget(step.widget)->path());
    EXPECT_EQ(describe(states_of(*ui)), describe(step.after));
  }
  EXPECT_FALSE(ui->bVarSheetHeader.get());
  EXPECT_EQ(ui->sVarSelSht.get(), "所有Sheet");
}

TEST_F(MyUiTest, HeaderHandlerReadsTheValueBeforeTheToggle) {
  // Ticked programmatically (as a restored state would be): the next click unticks it and
  // must disable the count.
  ui->bVarSheetHeader.set(true);
  ui->sboxSheetHeader.configure("state", "normal");
  click(*interp, ui->cbtnSheetHeader.path());
  EXPECT_FALSE(ui->bVarSheetHeader.get());
  EXPECT_TRUE(ui->sboxSheetHeader.disabled());
}

TEST_F(MyUiTest, RadioHandlersCompareTheClickedTextNotTheVariable) {
  // The variable says one thing, the clicked widget another: the widget's text decides.
  ui->sVarSelSht.set("指定名称Sheet");
  tk::Event event{ui->rbtnNthSht.path()};
  ui->on_rbtnSelSht_click(event);
  EXPECT_FALSE(ui->sboxShtNum.disabled());
  EXPECT_TRUE(ui->entryShtName.disabled());
  // A widget whose text matches no row leaves every state as it was.
  const States before = states_of(*ui);
  ui->on_rbtnSelSht_click(tk::Event{ui->lblExplain.path()});
  ui->on_rbtnSelCell_click(tk::Event{ui->lblExplain.path()});
  EXPECT_EQ(describe(states_of(*ui)), describe(before));
}

// ---- Close request ----------------------------------------------------------------

TEST_F(MyUiTest, ClosingWhileIdleClosesAtOnceWithoutAQuestion) {
  close_window();
  EXPECT_FALSE(interp->main_window_exists());
  EXPECT_TRUE(message_boxes().empty());
}

TEST_F(MyUiTest, ClosingWhileBusyAsksAndCancelKeepsWindowAndJob) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  ui->set_merge_worker([released, &finished](jobs::WindowAccess& w) {
    released.wait();
    w.set_var("sVarLblShowFilePath", " 成功合并1个xlsx文件，耗时0.1秒!");
    ++finished;
  });
  click(*interp, ui->btnMerge.path());
  ASSERT_EQ(jobs::g_working.load(), 1);

  dialogs->answers = {"cancel"};
  close_window();
  auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "Message:");
  EXPECT_EQ(boxes[0].option("-message"), "修改工作正在进行,确定退出吗?");
  EXPECT_EQ(boxes[0].option("-type"), "okcancel");
  EXPECT_TRUE(interp->main_window_exists());

  // The job goes on and finishes normally, its status shown in the window.
  release.set_value();
  ASSERT_TRUE(pump_until(*interp, [&] { return finished.load() == 1 && jobs::g_working.load() == 0; }));
  EXPECT_EQ(ui->sVarLblShowFilePath.get(), " 成功合并1个xlsx文件，耗时0.1秒!");
}

TEST_F(MyUiTest, ClosingWhileBusyWithOkDestroysAndReleasesTheWaitingWorker) {
  std::promise<void> waiting;
  std::atomic<int> outcome{0};  // 1 = WindowGone, 2 = the call went through
  ui->set_conversion_worker([&waiting, &outcome](jobs::WindowAccess& w) {
    waiting.set_value();
    try {
      // Blocks on the Tk thread until answered; the window closes meanwhile.
      for (;;) {
        w.get_var("sVarLblSrcFolder");
        std::this_thread::sleep_for(2ms);
      }
    } catch (const jobs::WindowGone&) {
      outcome = 1;
      throw;
    }
  });
  ui->btnXlsToXlsx.invoke();
  waiting.get_future().wait();
  dialogs->answers = {"ok"};
  close_window();
  EXPECT_FALSE(interp->main_window_exists());
  ASSERT_TRUE(pump_until(*interp, [&] { return jobs::g_working.load() == 0; }, 5s))
      << "the worker is released and the flag put back";
  EXPECT_EQ(outcome.load(), 1);
}

// ---- Job buttons ------------------------------------------------------------------

TEST_F(MyUiTest, SecondClicksWhileAJobRunsGetTheBusyMessageAndStartNothing) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> merges{0};
  std::atomic<int> conversions{0};
  ui->set_merge_worker([released, &merges](jobs::WindowAccess&) {
    ++merges;
    released.wait();
  });
  ui->set_conversion_worker([&conversions](jobs::WindowAccess&) { ++conversions; });

  click(*interp, ui->btnMerge.path());
  click(*interp, ui->btnMerge.path());
  click(*interp, ui->btnMerge.path());
  ui->btnXlsToXlsx.invoke();
  auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 3u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.option("-title"), "Message:");
    EXPECT_EQ(box.option("-message"), "有处理任务未完成,如需强行停止,请重启软件!");
    EXPECT_EQ(box.option("-icon"), "info");
  }
  release.set_value();
  ASSERT_TRUE(pump_until(*interp, [] { return jobs::g_working.load() == 0; }));
  EXPECT_EQ(merges.load(), 1);
  EXPECT_EQ(conversions.load(), 0);

  // Idle again: the next click starts a job.
  ui->btnXlsToXlsx.invoke();
  ASSERT_TRUE(pump_until(*interp, [&] { return conversions.load() == 1 && jobs::g_working.load() == 0; }));
  EXPECT_EQ(message_boxes().size(), 3u);
}

TEST_F(MyUiTest, ButtonWithoutAWorkerDoesNothing) {
  click(*interp, ui->btnMerge.path());
  ui->btnXlsToXlsx.invoke();
  EXPECT_EQ(jobs::g_working.load(), 0);
  EXPECT_TRUE(message_boxes().empty());
}

TEST_F(MyUiTest, WorkerUsesTheWindowFromItsThreadAndWaitsForAnswers) {
  ui->sVarLblSrcFolder.set("/源");
  ui->bVarAddSheetNameCol.set(true);
  ui->sboxShtNum.set_text(" 12 ");
  dialogs->answers = {"cancel", "yes"};
  struct Seen {
    std::string src, header_num, sht_num, add_sheet;
    bool add_sheet_bool = false, ok = true, yes = false, on_tk_thread = true;
  };
  Seen seen;
  const auto tk_thread = std::this_thread::get_id();
  std::atomic<bool> done{false};
  std::atomic<bool> progress_set{false};
  std::atomic<bool> progress_seen{false};
  ui->set_merge_worker([&](jobs::WindowAccess& w) {
    seen.on_tk_thread = std::this_thread::get_id() == tk_thread;
    seen.src = w.get_var("sVarLblSrcFolder");
    seen.header_num = w.get_var("sVarSheetHeaderNum");
    seen.sht_num = w.widget_text("sboxShtNum");
    seen.add_sheet = w.get_var("bVarAddSheetNameCol");
    seen.add_sheet_bool = w.get_bool_var("bVarAddSheetNameCol");
    w.set_var("sVarLblShowFilePath", "/源/a [1].xlsx");
    w.set_widget_option("lblSerExplain", "text", "发现新版本");
    w.set_widget_option("lblSerExplain", "fg", "red");
    w.set_widget_option("entryShtName", "state", "normal");
    w.set_progress(3, 10);
    progress_set = true;
    while (!progress_seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen.ok = w.show_message(jobs::MessageBox::OkCancel, "Message:", "继续?");
    seen.yes = w.show_message(jobs::MessageBox::YesNo, "Message:", "重启?");
    EXPECT_THROW(w.get_var("noSuchVariable"), std::invalid_argument);
    done = true;
  });
  click(*interp, ui->btnMerge.path());
  // The bar while the job runs.
  ASSERT_TRUE(pump_until(*interp, [&] { return progress_set.load(); }));
  EXPECT_EQ(ui->pbarProgress.cget("value"), "3");
  EXPECT_EQ(ui->pbarProgress.cget("maximum"), "10");
  progress_seen = true;
  ASSERT_TRUE(pump_until(*interp, [&] { return done.load() && jobs::g_working.load() == 0; }));
  EXPECT_FALSE(seen.on_tk_thread);
  EXPECT_EQ(seen.src, "/源");
  EXPECT_EQ(seen.header_num, "1");
  EXPECT_EQ(seen.sht_num, " 12 ");
  EXPECT_EQ(seen.add_sheet, "1");
  EXPECT_TRUE(seen.add_sheet_bool);
  EXPECT_FALSE(seen.ok);
  EXPECT_TRUE(seen.yes);
  EXPECT_EQ(ui->sVarLblShowFilePath.get(), "/源/a [1].xlsx");
  EXPECT_EQ(ui->lblSerExplain.cget("text"), "发现新版本");
  EXPECT_EQ(ui->lblSerExplain.cget("foreground"), "red");
  EXPECT_FALSE(ui->entryShtName.disabled());
  // Idle again: the job start has emptied the bar.
  EXPECT_EQ(ui->pbarProgress.cget("value"), "0");
}

TEST_F(MyUiTest, UnhandledWorkerFailureIsShownAndTheFlagIsReset) {
  ui->set_merge_worker([](jobs::WindowAccess&) { throw std::runtime_error("磁盘已满"); });
  click(*interp, ui->btnMerge.path());
  ASSERT_TRUE(pump_until(*interp, [] { return jobs::g_working.load() == 0; }));
  auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "Err Message:");
  EXPECT_EQ(boxes[0].option("-icon"), "error");
  EXPECT_NE(boxes[0].option("-message").find("磁盘已满"), std::string::npos);
}

TEST_F(MyUiTest, AfterTheWindowIsGoneEveryAccessFailsAtOnce) {
  jobs::WindowAccess& w = ui->window_access();
  interp->destroy_main_window();
  EXPECT_THROW(w.get_var("sVarLblSrcFolder"), jobs::WindowGone);  // on the Tk thread
  auto start = std::chrono::steady_clock::now();
  auto worker = std::async(std::launch::async, [&] {
    EXPECT_THROW(w.set_var("sVarLblShowFilePath", "x"), jobs::WindowGone);
    EXPECT_THROW(w.show_message(jobs::MessageBox::Info, "Message:", "x"), jobs::WindowGone);
    EXPECT_THROW(w.set_progress(1, 2), jobs::WindowGone);
  });
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace tabulor::shell
