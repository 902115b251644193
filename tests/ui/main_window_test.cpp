#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "companion/loader.h"
#include "convert/conversion_job.h"
#include "jobs/job_runner.h"
#include "jobs/job_window.h"
#include "merge/merge_engine.h"
#include "merge/merge_request.h"
#include "merge/merge_test_support.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/eventually.h"
#include "support/temp_folder.h"
#include "support/tk_window.h"
#include "ui/note_dialog.h"

namespace tabulor::ui {
namespace {

using namespace std::chrono_literals;
using testing::click;
using testing::DialogCall;
using testing::DialogDoubles;
using testing::eventually;
using testing::kLineBreak;
using testing::open_message_box;
using testing::pump_until;
using testing::read_file;
using testing::ScriptedUser;
using testing::shown_folder;
using testing::TempFolder;
using testing::wait_for_stop;
using testing::widget_path;
using testing::write_file;
namespace fs = std::filesystem;

// The real window in a fresh interpreter, its dialogs answered by doubles, the real
// companion library from the program folder, and a settings file in a private folder.
class MainWindowTest : public ::testing::Test {
 protected:
  // Built from the bottom up: the window is constructed from the interpreter and the library, so
  // both must exist first. The dialog doubles come last, before a test can open a dialog.
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need an X display (Xvfb)";
    companion = companion::CompanionLibrary::load_from_program_folder(TABULOR_PROGRAM_DIR);
    interp = tk::Interp::create("ui_tests", "TabulorTest");
    ui = std::make_unique<MainWindow>(*interp, *companion, settings_file());
    ui->protocol("WM_DELETE_WINDOW", [this] { ui->on_closing(); });  // as start-up does
    // Fixes the size, because how much of a long path or note fits into a label depends on it.
    interp->eval({"wm", "geometry", ".", "960x394+0+0"});
    interp->update();
    dialogs = std::make_unique<DialogDoubles>(*interp);
  }
  // Also runs after a failed assertion in SetUp, when the pointers may still be null.
  void TearDown() override {
    // The window goes first, so no event reaches a destroyed handler; destroying the
    // MainWindow then waits for a job of the test that is still running.
    if (interp && interp->main_window_exists()) interp->destroy_main_window();
    // The window and the doubles were both made on the interpreter, so it is the last of the three
    // to go.
    ui.reset();
    dialogs.reset();
    interp.reset();
  }

  // Not created in advance: the file appears only when the program writes it, which lets a test
  // check that nothing was written.
  fs::path settings_file() const { return dir / "Tabulor.ovk"; }

  // Two existing folders shown as the chosen source and save folders, so the job buttons'
  // checks let a job start.
  void show_existing_folders() {
    // Creating a folder that exists is no error, so a test can call this again to restore the two
    // labels after changing them.
    fs::create_directories(dir / "源");
    fs::create_directories(dir / "结果");
    ui->sVarLblSrcFolder.set(platform::path_to_utf8(dir / "源"));
    ui->sVarLblSaveFolder.set(platform::path_to_utf8(dir / "结果"));
  }

  std::vector<DialogCall> calls_of(std::string_view command) const {
    std::vector<DialogCall> out;
    for (const auto& c : dialogs->calls) {
      if (c.command == command) out.push_back(c);
    }
    return out;
  }
  std::vector<DialogCall> message_boxes() const { return calls_of("tk_messageBox"); }
  // The must-read note, shown in the window's own dialog.
  std::vector<DialogCall> notes() const { return calls_of("note_box"); }

  // Runs the registered close handler on the spot, so any question it asks is asked during this
  // call. With the dialog doubles, the answer must be in place beforehand. The window must still
  // exist, since wm fails once it is destroyed.
  void close_window() { interp->eval_script("uplevel #0 [wm protocol . WM_DELETE_WINDOW]"); }

  // A new window in a new interpreter, for a case after one that closed the window.
  void fresh_window() {
    // Both calls are virtual, so a derived fixture gets its own SetUp. The temporary folder stays,
    // with the files of the earlier case still in it.
    TearDown();
    SetUp();
  }

  // The event loop until no job holds the busy flag.
  bool pump_until_idle(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return pump_until(
        *interp, [this] { return !ui->job_running(); }, limit);
  }

  // Declared first and so destroyed last, after everything that may still use files in it.
  TempFolder dir;
  // TearDown leaves the library alone; the next SetUp replaces it once the window built on it is
  // gone.
  std::unique_ptr<companion::CompanionLibrary> companion;
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<MainWindow> ui;
  std::unique_ptr<DialogDoubles> dialogs;
};

// ---- Folder choice ----------------------------------------------------------------

TEST_F(MainWindowTest, ChosenFolderIsNormalisedShownAndStoredInGbk) {
  // The folder the chooser returns, and the form it must take in the label and the settings file.
  struct Case {
    std::string chosen;
    std::string shown;
  };
  // Doubled slashes, dot parts and a trailing slash are removed, so /data//in/./sub/ becomes
  // /data/in/sub. The root keeps its only slash, and blanks and Chinese characters stay.
  const Case cases[] = {
      {"/data/in", "/data/in"},
      {"/data//in/./sub/", "/data/in/sub"},
      {"/", "/"},
      {"/数据/输入 文件夹", "/数据/输入 文件夹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // One answer for the one chooser this click opens.
    dialogs->answers = {c.chosen};
    click(*interp, ui->lblSrcFolder.path());
    EXPECT_EQ(ui->sVarLblSrcFolder.get(), shown_folder(c.shown));
    // The whole file is compared and it carries over from case to case, so a new choice must
    // replace the srcpath line. Appending would leave two lines after the second case.
    EXPECT_EQ(read_file(settings_file()), "srcpath=" + *platform::utf8_to_gbk(shown_folder(c.shown)) + kLineBreak)
        << "settings file holds the entry in GBK";
  }
  ASSERT_FALSE(dialogs->calls.empty());
  // The first call is the one made while the label held no chosen folder. Later ones may start in
  // the folder chosen before.
  EXPECT_EQ(dialogs->calls.front().command, "tk_chooseDirectory");
  EXPECT_TRUE(dialogs->calls.front().args.empty()) << "the chooser is opened without options";
}

TEST_F(MainWindowTest, SaveFolderGoesUnderItsOwnKeyAndKeepsTheOtherLines) {
  // A file written on Windows: CR LF, another entry, and a line the program does not know.
  write_file(settings_file(), "srcpath=D:\\data\\in\r\n# \xd7\xa2\xca\xcd\r\nother=1\r\n");
  // The new value belongs under savepath, which the file does not have yet, so the entry has to be
  // added beside the existing lines.
  dialogs->answers = {"/结果"};
  click(*interp, ui->lblSaveFolder.path());
  EXPECT_EQ(ui->sVarLblSaveFolder.get(), shown_folder("/结果"));
  const std::string bytes = read_file(settings_file());
  // The three old lines are looked for as one run of raw bytes, so a changed line end, order or
  // encoding would show.
  EXPECT_NE(bytes.find("srcpath=D:\\data\\in\r\n# \xd7\xa2\xca\xcd\r\nother=1\r\n"), std::string::npos) << bytes;
  // Only the key and its GBK value are asked for; where the entry stands and how its line ends is
  // left open.
  EXPECT_NE(bytes.find("savepath=" + *platform::utf8_to_gbk(shown_folder("/结果"))), std::string::npos) << bytes;
  // The file holds a srcpath as well, but choosing the save folder does not load it into the other
  // label.
  EXPECT_EQ(ui->sVarLblSrcFolder.get(), "") << "the other label is left alone";
}

TEST_F(MainWindowTest, CancelLeavesLabelAndFileUntouched) {
  // Cancelling must keep both kinds of content: the prompt shown before a choice, and a folder
  // chosen earlier.
  for (const char* prompt : {"点击选择excel文件所在文件夹", "/earlier/choice"}) {
    SCOPED_TRACE(prompt);
    ui->sVarLblSrcFolder.set(prompt);
    // An empty string is how Tk's chooser reports that the user cancelled.
    dialogs->answers = {""};
    click(*interp, ui->lblSrcFolder.path());
    EXPECT_EQ(ui->sVarLblSrcFolder.get(), prompt);
    EXPECT_FALSE(fs::exists(settings_file())) << "no settings file is created on cancel";
  }
  // The same for a file that already exists and for the save label: its bytes stay as they were.
  write_file(settings_file(), "srcpath=/kept\r\n");
  dialogs->answers = {""};
  click(*interp, ui->lblSaveFolder.path());
  EXPECT_EQ(read_file(settings_file()), "srcpath=/kept\r\n");
}

TEST_F(MainWindowTest, FolderThatGbkCannotEncodeLeavesLabelAndFileUntouched) {
  write_file(settings_file(), "srcpath=/old\n");
  ui->sVarLblSrcFolder.set("/old");
  // Neither the emoji nor the Korean letters have a GBK code, so the entry cannot be written in
  // the file's encoding.
  for (const char* folder : {"/data/😀", "/data/한국어"}) {
    SCOPED_TRACE(folder);
    dialogs->answers = {folder};
    click(*interp, ui->lblSrcFolder.path());
    // Label and file are checked together because they must not drift apart: showing a folder that
    // could not be stored would lose it at the next start.
    EXPECT_EQ(ui->sVarLblSrcFolder.get(), "/old");
    EXPECT_EQ(read_file(settings_file()), "srcpath=/old\n");
  }
  EXPECT_TRUE(message_boxes().empty()) << "nothing is shown to the user";
}

TEST_F(MainWindowTest, MustReadNoteHasItsTitleAndFiveNumberedParagraphs) {
  click(*interp, ui->lblExplain.path());
  auto shown = notes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(message_boxes().empty()) << "the note is not a message box";
  EXPECT_EQ(shown[0].option("-title"), "必读：");
  const std::string note = shown[0].option("-message");
  std::size_t at = 0;
  for (const char* item : {"1. ", "\n\n2. ", "\n\n3. ", "\n\n4. ", "\n\n5. "}) {
    std::size_t found = note.find(item, at);
    ASSERT_NE(found, std::string::npos) << "missing " << item << " in order";
    at = found + 1;
  }
  EXPECT_EQ(note.find("\n\n6. "), std::string::npos);
  for (const char* word : {"无需安装", "管理员", "Windows 7", "XP", "安全软件", "同时合并xls/xlsm/csv", ".csv"}) {
    EXPECT_NE(note.find(word), std::string::npos) << word;
  }
}

TEST_F(MainWindowTest, TheChooserOpensOnTheFolderInTheBox) {
  show_existing_folders();
  // A label, the text put into it, and the folder the chooser must then open on.
  struct Case {
    const tk::Widget* label;
    std::string shown;
    std::string initial;  // -initialdir, "" for none
  };
  // The prompt and a folder that is not there give no start folder; an existing one is passed on
  // as shown.
  const Case cases[] = {
      {&ui->lblSrcFolder, platform::path_to_utf8(dir / "源"), platform::path_to_utf8(dir / "源")},
      {&ui->lblSaveFolder, platform::path_to_utf8(dir / "结果"), platform::path_to_utf8(dir / "结果")},
      {&ui->lblSrcFolder, std::string(kSrcFolderPrompt), ""},
      {&ui->lblSrcFolder, platform::path_to_utf8(dir / "已删除"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    (c.label == &ui->lblSrcFolder ? ui->sVarLblSrcFolder : ui->sVarLblSaveFolder).set(c.shown);
    dialogs->calls.clear();
    // Cancelled each time, since only the arguments of the call matter here.
    dialogs->answers = {""};
    click(*interp, c.label->path());
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].command, "tk_chooseDirectory");
    EXPECT_EQ(dialogs->calls[0].option("-initialdir"), c.initial);
    // A missing option also reads as an empty string, so the argument list itself shows that
    // -initialdir was left out and not passed empty.
    if (c.initial.empty()) {
      EXPECT_TRUE(dialogs->calls[0].args.empty());
    }
  }
}

// The window's real note dialog, opened from the link by a user who does what inside
// says once it is shown and its focus is on 确定 (which is a moment after it is mapped),
// and then waits for it to close.
class NoteDialogTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    testing::use_real_note_box(*interp);
    // Room for the dialog at 150 % too, so that it is centred rather than kept on the screen.
    interp->eval({"wm", "geometry", ".", "1400x800+0+0"});
    interp->update();
  }
  void open_note_and(const std::function<void()>& inside) {
    ScriptedUser user(*interp);
    user.then(
        "the note, its focus on 确定",
        [&] {
          return !testing::open_note(*interp).empty() && interp->eval({"focus", "-lastfor", w}) == w + ".ok";
        },
        inside);
    // Should it stay open, the user gives up and the test goes on to report.
    user.then(
        "the note closed", [&] { return testing::open_note(*interp).empty(); }, [] {});
    click(*interp, ui->lblExplain.path());
    ASSERT_TRUE(pump_until(*interp, [&] { return user.done(); })) << user.waiting_for();
    interp->update();
  }
  int number(std::initializer_list<std::string_view> words) { return std::stoi(interp->eval(words)); }
  // A key pressed where the dialog keeps its focus, the dialog having it (as the window
  // manager gives it to a new window).
  void press_in_note(const char* key) {
    interp->eval({"apply", "{w key} { set f [focus -lastfor $w]; focus -force $f; event generate $f $key }", w, key});
  }

  const std::string w{kNoteDialog};
};

// The dialog as the user reads it, at the window's screen density and at 150 % of it
// (`tk scaling`, and the point-sized fonts following it): its title, the note whole with
// each line on a line of its own (the text as tall as its lines, the dialog wider than the
// longest), one 确定 button, modal to the window and centred on it.
TEST_F(NoteDialogTest, EachLineOfTheNoteIsShownWholeAtEveryDensity) {
  const std::string base_scaling = interp->eval({"tk", "scaling"});
  int width_at_base = 0;
  for (const double density : {1.0, 1.5}) {
    SCOPED_TRACE(density);
    interp->eval({"tk", "scaling", std::to_string(std::stod(base_scaling) * density)});
    // A named font takes the new scaling when it is configured again, as at start-up.
    interp->eval_script("font configure TkCaptionFont -size [font configure TkCaptionFont -size]");
    std::string message, title, button, grab, master, font;
    int text_height = 0, text_width = 0, width = 0, height = 0, x = 0, y = 0, line_space = 0;
    open_note_and([&] {
      message = testing::open_note(*interp);
      title = interp->eval({"wm", "title", w});
      button = interp->eval({w + ".ok", "cget", "-text"});
      grab = interp->eval({"grab", "current"});
      master = interp->eval({"wm", "transient", w});
      font = interp->eval({w + ".text", "cget", "-font"});
      line_space = number({"font", "metrics", font, "-linespace"});
      text_height = number({"winfo", "height", w + ".text"});
      text_width = number({"winfo", "width", w + ".text"});
      width = number({"winfo", "width", w});
      height = number({"winfo", "height", w});
      x = number({"winfo", "rootx", w});
      y = number({"winfo", "rooty", w});
      press_in_note("<Key-Return>");
    });

    ASSERT_EQ(message, kMustReadNote);
    EXPECT_EQ(title, "必读：");
    EXPECT_EQ(button, "确定");
    EXPECT_EQ(grab, w) << "modal: the main window takes no input while the note is open";
    EXPECT_EQ(master, ".");
    // Each line of the note one line of text: as tall as its lines, no taller (a line
    // broken again adds one), and every line fits across the text.
    const auto line_count = static_cast<int>(std::count(message.begin(), message.end(), '\n')) + 1;
    EXPECT_GE(text_height, line_count * line_space);
    EXPECT_LT(text_height, (line_count + 1) * line_space);
    int longest = 0;
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
      SCOPED_TRACE(line);
      if (line.empty()) continue;
      longest = std::max(longest, number({"font", "measure", font, line}));
      // A line inside an item ends where a clause ends.
      EXPECT_TRUE(line.ends_with("。") || line.ends_with("，") || line.ends_with("文件夹"));
    }
    EXPECT_GE(text_width, longest);
    EXPECT_GT(width, longest);
    // Centred on the main window, to a few pixels (halves are rounded down, and on Windows
    // the frames' borders are the system's).
    EXPECT_NEAR(x + width / 2, number({"winfo", "rootx", "."}) + number({"winfo", "width", "."}) / 2, 3);
    EXPECT_NEAR(y + height / 2, number({"winfo", "rooty", "."}) + number({"winfo", "height", "."}) / 2, 3);
    // Sized by its fonts: at 150 % about half as wide again.
    if (density == 1.0) {
      width_at_base = width;
    } else {
      EXPECT_NEAR(width, width_at_base * density, width_at_base * 0.1);
    }
  }
  interp->eval({"tk", "scaling", base_scaling});
  interp->eval_script("font configure TkCaptionFont -size [font configure TkCaptionFont -size]");
}

// Every way a user answers the note closes it and gives the window back its input.
TEST_F(NoteDialogTest, EveryWayOfAnsweringClosesTheNote) {
  const bool windows = interp->eval({"tk", "windowingsystem"}) == "win32";
  struct Case {
    const char* how;
    std::function<void()> answer;
  };
  const Case cases[] = {
      {"Return", [&] { press_in_note("<Key-Return>"); }},
      {"Enter", [&] { press_in_note("<Key-KP_Enter>"); }},
      {"Escape", [&] { press_in_note("<Key-Escape>"); }},
      {"Space", [&] { press_in_note("<Key-space>"); }},
      {"a click on 确定", [&] { click(*interp, w + ".ok"); }},
      {"the title bar's close button",
       [&] { interp->eval_script("uplevel #0 [wm protocol " + w + " WM_DELETE_WINDOW]"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Tk for Windows has no keypad Enter keysym: that key arrives as Return there.
    if (windows && std::string_view(c.how) == "Enter") continue;
    open_note_and(c.answer);
    EXPECT_EQ(interp->eval({"winfo", "exists", w}), "0");
    EXPECT_EQ(interp->eval({"grab", "current"}), "");
    EXPECT_FALSE(ui->job_window().boxes().busy());
  }
}

TEST_F(MainWindowTest, LongPathsShowTheirEndAndTheWholePathOnHover) {
  const std::string long_path =
      "/数据/2026年度财务报表/华东区各分公司月度销售汇总/上海浦东新区张江高科技园区分公司/"
      "第四季度各门店逐日销售明细（含退货与调拨）/十二月";
  struct Case {
    const tk::StringVar* var;
    const tk::Widget* label;
  };
  const Case cases[] = {{&ui->sVarLblSrcFolder, &ui->lblSrcFolder},
                        {&ui->sVarLblSaveFolder, &ui->lblSaveFolder},
                        {&ui->sVarLblShowFilePath, &ui->lblShowFilePath}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label->path());
    // A short text is shown whole, without a hint.
    c.var->set("/数据/一月");
    interp->update();
    EXPECT_EQ(c.label->cget("text"), "/数据/一月");
    // A long one: its end after an ellipsis, within the box.
    c.var->set(long_path + "/" + c.var->name());
    interp->update();
    const std::string shown = c.label->cget("text");
    EXPECT_TRUE(shown.starts_with("…")) << shown;
    EXPECT_TRUE((long_path + "/" + c.var->name()).ends_with(shown.substr(std::string("…").size()))) << shown;
    EXPECT_GT(shown.size(), std::string("…/十二月/").size() + c.var->name().size()) << "as much as fits is shown";
    const int text_width = std::stoi(interp->eval({"font", "measure", "TkDefaultFont", shown}));
    EXPECT_LE(text_width, std::stoi(interp->eval({"winfo", "width", c.label->path()})));
    // The pointer resting on it shows the whole path, until it leaves.
    interp->eval({"event", "generate", c.label->path(), "<Enter>", "-x", "10", "-y", "5"});
    ASSERT_TRUE(pump_until(
        *interp, [&] { return interp->eval_script("winfo exists .tabulorTip") == "1"; }, 5s));
    EXPECT_EQ(interp->eval_script(".tabulorTip.text cget -text"), long_path + "/" + c.var->name());
    interp->eval({"event", "generate", c.label->path(), "<Leave>"});
    interp->update();
    EXPECT_EQ(interp->eval_script("winfo exists .tabulorTip"), "0");
  }
  // The jobs still get the whole folder.
  EXPECT_EQ(ui->sVarLblSrcFolder.get(), long_path + "/sVarLblSrcFolder");
}

// The result text stays whole; after it the place of the result ("已保存到 <file>") stays in
// view, its path shortened at its start if need be; the aside (the further sheets) comes
// after it only when both fit, and the tooltip always has everything.
TEST_F(MainWindowTest, TheStatusLineKeepsTheResultAndWhereItWasSavedInView) {
  const std::string result = " 成功合并2个xlsx文件，耗时0.1秒!";
  const std::string aside = "（行数超出一个工作表，其余行在“数据合并结果2”…“数据合并结果3”）";
  const std::string middle = "/数据/合并结果输出/华东区/2026年第四季度汇总";
  const std::string deep = middle + "/上海浦东新区张江高科技园区分公司/门店销售明细合并/第四季度各门店逐日销售明细";
  enum class Shown { Whole, WithoutAside, PathShortened };
  struct Case {
    std::string folder;
    std::string aside;
    Shown shown;
  };
  const Case cases[] = {
      {"/结果", "", Shown::Whole},
      {"/结果", "（另见“表2”）", Shown::Whole},  // an aside short enough to fit
      {middle, aside, Shown::WithoutAside},
      {deep + deep, "", Shown::PathShortened},
      {deep + deep, aside, Shown::PathShortened},
  };
  jobs::JobWindow& w = ui->job_window();
  const int room = std::stoi(interp->eval({"winfo", "width", ui->lblShowFilePath.path()}));
  const auto width = [&](const std::string& text) {
    return std::stoi(interp->eval({"font", "measure", "TkDefaultFont", text}));
  };
  for (const Case& c : cases) {
    const std::string note = "已保存到 " + c.folder + "/合并结果.xlsx";
    SCOPED_TRACE(note + c.aside);
    const std::string before_note = result + "　　";
    // What each row is about: the line has room for this much and no more.
    if (c.shown == Shown::Whole) {
      ASSERT_LT(width(before_note + note + c.aside), room);
    }
    if (c.shown == Shown::WithoutAside) {
      ASSERT_LT(width(before_note + note), room);
      ASSERT_GT(width(before_note + note + c.aside), room);
    }
    if (c.shown == Shown::PathShortened) {
      ASSERT_GT(width(before_note + note), room);
    }

    w.set_status(result);
    w.set_status_note(note, c.aside);
    interp->update();
    const std::string shown = ui->lblShowFilePath.cget("text");
    EXPECT_LE(width(shown), room) << shown;
    switch (c.shown) {
      case Shown::Whole: EXPECT_EQ(shown, before_note + note + c.aside); break;
      case Shown::WithoutAside: EXPECT_EQ(shown, before_note + note); break;
      case Shown::PathShortened:
        EXPECT_TRUE(shown.starts_with(before_note + "已保存到 …")) << shown;
        EXPECT_TRUE(shown.ends_with("/第四季度各门店逐日销售明细/合并结果.xlsx")) << shown;
        break;
    }
    EXPECT_EQ(ui->sVarLblShowFilePath.get(), result) << "the status text itself stays the result text";
    EXPECT_EQ(ui->status_note(), note + c.aside);
    if (c.shown != Shown::Whole) {
      // The pointer resting on the line shows all of it.
      interp->eval({"event", "generate", ui->lblShowFilePath.path(), "<Enter>", "-x", "10", "-y", "5"});
      ASSERT_TRUE(pump_until(
          *interp, [&] { return interp->eval_script("winfo exists .tabulorTip") == "1"; }, 5s));
      EXPECT_EQ(interp->eval_script(".tabulorTip.text cget -text"), before_note + note + c.aside);
      interp->eval({"event", "generate", ui->lblShowFilePath.path(), "<Leave>"});
    }
    // The next job's first status replaces both.
    w.set_status("/源/a.xlsx");
    interp->update();
    EXPECT_EQ(ui->lblShowFilePath.cget("text"), "/源/a.xlsx");
  }
}

TEST_F(MainWindowTest, TheWindowCannotShrinkBelowWhatItsControlsNeed) {
  interp->eval({"wm", "geometry", ".", "300x150"});
  interp->update();
  const auto num = [&](const std::string& what, const std::string& w) {
    return std::stoi(interp->eval({"winfo", what, w}));
  };
  const int width = num("width", "."), height = num("height", ".");
  EXPECT_GE(width, num("reqwidth", "."));
  EXPECT_GE(height, num("reqheight", "."));
  for (const tk::Widget* w : {&ui->btnMerge, &ui->btnXlsToXlsx, &ui->lblExplain, &ui->lblShowFilePath,
                              &ui->cbtnMergeTransverse, &ui->entryCellRange, &ui->lblSrcFolder}) {
    SCOPED_TRACE(w->path());
    const int x = num("rootx", w->path()) - num("rootx", ".");
    const int y = num("rooty", w->path()) - num("rooty", ".");
    EXPECT_LE(x + num("width", w->path()), width);
    EXPECT_LE(y + num("height", w->path()), height);
    EXPECT_GE(num("width", w->path()), std::min(num("reqwidth", w->path()), 40));
  }
}

// ---- Option handlers --------------------------------------------------------------

struct States {
  bool shtNum, shtName, cellRange, sheetHeader, mergeTransverse, rangesCol, alignByHeader, allKinds;  // true = usable
  bool addRowNumber = true, fileNameWithFolder = true, report = true;                                 // always usable
};

States states_of(const MainWindow& ui) {
  return {!ui.sboxShtNum.disabled(),          !ui.entryShtName.disabled(),
          !ui.entryCellRange.disabled(),      !ui.sboxSheetHeader.disabled(),
          !ui.cbtnMergeTransverse.disabled(), !ui.cbtnRangesCol.disabled(),
          !ui.cbtnAlignByHeader.disabled(),   !ui.cbtnAllKinds.disabled(),
          !ui.cbtnAddRowNumber.disabled(),    !ui.cbtnFileNameWithFolder.disabled(),
          !ui.cbtnReport.disabled()};
}

std::string describe(const States& s) {
  auto f = [](bool b) { return b ? "N" : "D"; };
  return std::string("shtNum=") + f(s.shtNum) + " shtName=" + f(s.shtName) + " cellRange=" + f(s.cellRange) +
         " sheetHeader=" + f(s.sheetHeader) + " transverse=" + f(s.mergeTransverse) + " rangesCol=" + f(s.rangesCol) +
         " alignByHeader=" + f(s.alignByHeader) + " allKinds=" + f(s.allKinds) + " addRowNumber=" + f(s.addRowNumber) +
         " fileNameWithFolder=" + f(s.fileNameWithFolder) + " report=" + f(s.report);
}

TEST_F(MainWindowTest, OptionHandlersFollowTheStateTableThroughRealClicks) {
  struct Step {
    const char* widget;  // attribute clicked
    States after;
  };
  const States initial{false, false, false, false, true, true, false, true};
  EXPECT_EQ(describe(states_of(*ui)), describe(initial));
  const Step steps[] = {
      {"rbtnNthSht", {true, false, false, false, true, true, false, true}},
      {"rbtnNamedSht", {false, true, false, false, true, true, false, true}},
      {"rbtnAllSht", {false, false, false, false, true, true, false, true}},
      {"rbtnCellRanges", {false, false, true, false, true, true, false, true}},
      {"rbtnAllCells", {false, false, false, false, true, true, false, true}},
      {"cbtnSheetHeader", {false, false, false, true, true, true, true, true}},    // ticked: align by names too
      {"cbtnSheetHeader", {false, false, false, false, true, true, false, true}},  // unticked
      {"cbtnRangesCol", {false, false, false, false, false, true, false, true}},   // ticked: no transverse
      {"cbtnRangesCol", {false, false, false, false, true, true, false, true}},
      {"cbtnMergeTransverse", {false, false, false, false, true, false, false, true}},  // ticked: no ranges
      {"cbtnMergeTransverse", {false, false, false, false, true, true, false, true}},
      // Aligning needs the header and the stacked layout, whichever changes last.
      {"cbtnMergeTransverse", {false, false, false, false, true, false, false, true}},
      {"cbtnSheetHeader", {false, false, false, true, true, false, false, true}},    // ticked, but side by side
      {"cbtnMergeTransverse", {false, false, false, true, true, true, true, true}},  // stacked again
      {"cbtnRangesCol", {false, false, false, true, false, true, false, true}},      // one row per sheet
      {"cbtnRangesCol", {false, false, false, true, true, true, true, true}},
      {"cbtnAlignByHeader", {false, false, false, true, true, true, true, true}},  // its own tick changes nothing
      {"cbtnSheetHeader", {false, false, false, false, true, true, false, true}},
      {"cbtnAllKinds", {false, false, false, false, true, true, false, true}},  // the kinds change nothing
      // Nor do the traceable rows and the report, in any layout.
      {"cbtnAddRowNumber", {false, false, false, false, true, true, false, true}},
      {"cbtnFileNameWithFolder", {false, false, false, false, true, true, false, true}},
      {"cbtnReport", {false, false, false, false, true, true, false, true}},
      {"cbtnMergeTransverse", {false, false, false, false, true, false, false, true}},
      {"cbtnMergeTransverse", {false, false, false, false, true, true, false, true}},
      {"cbtnRangesCol", {false, false, false, false, false, true, false, true}},
      {"cbtnRangesCol", {false, false, false, false, true, true, false, true}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.widget);
    click(*interp, widget_path(*interp, step.widget));
    EXPECT_EQ(describe(states_of(*ui)), describe(step.after));
  }
  EXPECT_FALSE(ui->bVarSheetHeader.get());
  EXPECT_TRUE(ui->bVarAlignByHeader.get()) << "a disabled option keeps its tick";
  EXPECT_TRUE(ui->bVarAllKinds.get());
  EXPECT_TRUE(ui->bVarAddRowNumber.get());
  EXPECT_TRUE(ui->bVarFileNameWithFolder.get());
  EXPECT_TRUE(ui->bVarReport.get());
  EXPECT_EQ(ui->sVarSelSht.get(), "所有Sheet");
}

TEST_F(MainWindowTest, HeaderHandlerFollowsTheToggledValue) {
  // Ticked programmatically (as a restored state would be): the next click unticks it and
  // must disable the count.
  ui->bVarSheetHeader.set(true);
  // Setting the variable runs no handler, so the matching state of the count is put in place by
  // hand.
  ui->sboxSheetHeader.configure("state", "normal");
  click(*interp, ui->cbtnSheetHeader.path());
  // A handler that saw the value from before the click would still find it true and leave the
  // count enabled.
  EXPECT_FALSE(ui->bVarSheetHeader.get());
  EXPECT_TRUE(ui->sboxSheetHeader.disabled());
}

TEST_F(MainWindowTest, RadioHandlersCompareTheClickedTextNotTheVariable) {
  // The variable says one thing, the clicked widget another: the widget's text decides.
  ui->sVarSelSht.set("指定名称Sheet");
  // The handler is called with an event made by hand. A real click would also set the variable and
  // so hide which of the two the handler goes by.
  tk::Event event{ui->rbtnNthSht.path()};
  ui->on_rbtnSelSht_click(event);
  EXPECT_FALSE(ui->sboxShtNum.disabled());
  EXPECT_TRUE(ui->entryShtName.disabled());
  // A widget whose text matches no row leaves every state as it was.
  const States before = states_of(*ui);
  // Both radio handlers get the same foreign widget, since each compares the text with its own
  // rows.
  ui->on_rbtnSelSht_click(tk::Event{ui->lblExplain.path()});
  ui->on_rbtnSelCell_click(tk::Event{ui->lblExplain.path()});
  EXPECT_EQ(describe(states_of(*ui)), describe(before));
}

// What the states must be for the options the variables hold: each dependent input usable
// exactly while its option is chosen.
States states_for_selection(const MainWindow& ui) {
  const std::string sheets = ui.sVarSelSht.get();
  return {sheets == kNthSheet,
          sheets == kNamedSheet,
          ui.sVarCellSel.get() == kCellRanges,
          ui.bVarSheetHeader.get(),
          !ui.bVarRangesCol.get(),
          !ui.bVarMergeTransverse.get(),
          ui.bVarSheetHeader.get() && !ui.bVarRangesCol.get() && !ui.bVarMergeTransverse.get(),
          true};  // the kinds of file are always a choice
}

std::string selection_of(const MainWindow& ui) {
  return ui.sVarSelSht.get() + " " + ui.sVarCellSel.get() + " header=" + std::to_string(ui.bVarSheetHeader.get()) +
         " rows=" + std::to_string(ui.bVarRangesCol.get()) +
         " transverse=" + std::to_string(ui.bVarMergeTransverse.get());
}

// Pressed, then the mouse leaves the widget and is released outside it: as with every
// Tk button, nothing happens.
void press_and_release_outside(tk::Interp& interp, const std::string& widget) {
  // The pointer has to enter first, because Tk's button bindings act on a press only for the
  // widget the pointer is in.
  interp.eval({"event", "generate", widget, "<Enter>", "-x", "4", "-y", "4"});
  interp.eval({"event", "generate", widget, "<ButtonPress-1>", "-x", "4", "-y", "4"});
  // With the first button held (its state bit), as the X server reports it.
  interp.eval({"event", "generate", widget, "<Leave>", "-x", "-30", "-y", "-30", "-state", "256"});
  // The held button is still named in the state, since X reports the state from just before the
  // release.
  interp.eval({"event", "generate", widget, "<ButtonRelease-1>", "-x", "-30", "-y", "-30", "-state", "256"});
  interp.update();
}

// A key pressed while the widget has the keyboard focus. The focus is taken and the key
// pressed with no event handled in between: other programs on the same display (tests
// running beside this one) may take the focus away as soon as events are handled.
void press_key(tk::Interp& interp, const std::string& widget, const std::string& key) {
  // Both commands run in one small Tcl function, which leaves no gap for events. Widget and key
  // are passed as arguments, so neither is parsed as script.
  interp.eval({"apply", "{w key} { focus -force $w; event generate $w $key }", widget, key});
  interp.update();
}

TEST_F(MainWindowTest, PressReleasedOutsideChangesNeitherTheOptionNorTheInputs) {
  std::atomic<int> merges{0};
  show_existing_folders();
  ui->set_merge_job([&](jobs::JobWindow&, const merge::MergeRequest&, std::stop_token) { ++merges; });
  for (const char* name : {"rbtnNthSht", "rbtnNamedSht", "rbtnCellRanges", "cbtnSheetHeader", "cbtnRangesCol",
                           "cbtnMergeTransverse", "btnMerge"}) {
    SCOPED_TRACE(name);
    const std::string before = selection_of(*ui);
    press_and_release_outside(*interp, widget_path(*interp, name));
    EXPECT_EQ(selection_of(*ui), before);
    EXPECT_EQ(describe(states_of(*ui)), describe(states_for_selection(*ui)));
  }
  EXPECT_FALSE(ui->job_running());
  EXPECT_EQ(merges.load(), 0) << "the merge button acts on release over it only";
  EXPECT_TRUE(message_boxes().empty());
}

TEST_F(MainWindowTest, SpaceOnTheOptionsChangesTheSelectionAndTheInputsTogether) {
  struct Step {
    const char* widget;
    std::string selection;  // what the variables hold afterwards
  };
  const Step steps[] = {
      {"rbtnNthSht", "指定第N个Sheet 所有已使用单元格 header=0 rows=0 transverse=0"},
      {"rbtnNamedSht", "指定名称Sheet 所有已使用单元格 header=0 rows=0 transverse=0"},
      {"rbtnAllSht", "所有Sheet 所有已使用单元格 header=0 rows=0 transverse=0"},
      {"rbtnCellRanges", "所有Sheet 单元格区域 header=0 rows=0 transverse=0"},
      {"rbtnAllCells", "所有Sheet 所有已使用单元格 header=0 rows=0 transverse=0"},
      {"cbtnSheetHeader", "所有Sheet 所有已使用单元格 header=1 rows=0 transverse=0"},
      {"cbtnSheetHeader", "所有Sheet 所有已使用单元格 header=0 rows=0 transverse=0"},
      {"cbtnRangesCol", "所有Sheet 所有已使用单元格 header=0 rows=1 transverse=0"},
      {"cbtnRangesCol", "所有Sheet 所有已使用单元格 header=0 rows=0 transverse=0"},
      {"cbtnMergeTransverse", "所有Sheet 所有已使用单元格 header=0 rows=0 transverse=1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.widget);
    press_key(*interp, widget_path(*interp, step.widget), "<Key-space>");
    EXPECT_EQ(selection_of(*ui), step.selection);
    EXPECT_EQ(describe(states_of(*ui)), describe(states_for_selection(*ui)));
  }
}

TEST_F(MainWindowTest, ReturnAndSpaceOnAFocusedJobButtonStartItsJob) {
  show_existing_folders();
  std::atomic<int> merges{0};
  std::atomic<int> conversions{0};
  ui->set_merge_job([&](jobs::JobWindow&, const merge::MergeRequest&, std::stop_token) { ++merges; });
  ui->set_conversion_job([&](jobs::JobWindow&, const convert::ConversionRequest&, std::stop_token) { ++conversions; });
  struct Case {
    const char* button;
    const char* key;
    int merges, conversions;  // started so far
  };
  const Case cases[] = {
      {"btnMerge", "<Key-Return>", 1, 0},     {"btnMerge", "<Key-space>", 2, 0},
      {"btnXlsToXlsx", "<Key-Return>", 2, 1}, {"btnXlsToXlsx", "<Key-space>", 2, 2},
      {"btnMerge", "<Key-KP_Enter>", 3, 2},
  };
  const bool windows = interp->eval({"tk", "windowingsystem"}) == "win32";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.key);
    // Tk for Windows has no keypad Enter keysym: that key arrives as Return there (the
    // cases above), and a generated KP_Enter carries no key code, so no binding sees it.
    if (windows && std::string_view(c.key) == "<Key-KP_Enter>") continue;
    press_key(*interp, widget_path(*interp, c.button), c.key);
    ASSERT_TRUE(pump_until(*interp, [&] { return merges.load() == c.merges && conversions.load() == c.conversions; }));
    ASSERT_TRUE(pump_until_idle());
  }
  EXPECT_TRUE(message_boxes().empty());
}

TEST_F(MainWindowTest, KeyboardFocusReachesTheFolderBoxesAndTheNoteAndReturnOpensThem) {
  // Tab order, as Tk walks it from the first control round to the first again.
  std::vector<std::string> order;
  std::string w = interp->eval({"tk_focusNext", "."});
  for (int i = 0; i < 60 && !w.empty(); ++i) {
    if (!order.empty() && w == order.front()) break;
    order.push_back(w);
    w = interp->eval({"tk_focusNext", w});
  }
  for (const tk::Widget* label :
       {&ui->lblSrcFolder, &ui->lblSaveFolder, &ui->lblExplain, &ui->btnMerge, &ui->btnXlsToXlsx}) {
    EXPECT_NE(std::find(order.begin(), order.end(), label->path()), order.end()) << label->path();
  }
  struct Case {
    const tk::Widget* widget;
    const char* key;
    const char* dialog;
  };
  const Case cases[] = {
      {&ui->lblSrcFolder, "<Key-Return>", "tk_chooseDirectory"},
      {&ui->lblSaveFolder, "<Key-Return>", "tk_chooseDirectory"},
      {&ui->lblSaveFolder, "<Key-space>", "tk_chooseDirectory"},
      {&ui->lblExplain, "<Key-Return>", "note_box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->path() + " " + c.key);
    dialogs->calls.clear();
    press_key(*interp, c.widget->path(), c.key);
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].command, c.dialog);
  }
  EXPECT_EQ(dialogs->calls[0].option("-title"), "必读：");
}

// ---- Close request ----------------------------------------------------------------

TEST_F(MainWindowTest, ClosingWhileIdleClosesAtOnceWithoutAQuestion) {
  close_window();
  EXPECT_FALSE(interp->main_window_exists());
  EXPECT_TRUE(message_boxes().empty());
}

TEST_F(MainWindowTest, ClosingWhileBusyAsksAndCancelKeepsWindowAndJob) {
  show_existing_folders();
  // Holds the job at its first line, so it is certain to be running when the window is asked to
  // close.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  // The callable owns a copy of the shared future, and a shared_future can be copied where a plain
  // future cannot.
  ui->set_merge_job([released, &finished](jobs::JobWindow& w, const merge::MergeRequest&, std::stop_token) {
    released.wait();
    w.set_status(" 成功合并1个xlsx文件，耗时0.1秒!");
    ++finished;
  });
  click(*interp, ui->btnMerge.path());
  // The flag is already set when the click returns, before any event has been pumped.
  ASSERT_TRUE(ui->job_running());

  // Must be ready before the close request, because the question is asked and answered within that
  // call.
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
  // Both conditions are needed: finished is raised inside the job, the flag only falls after it.
  // Pumping is what lets the job's status call through.
  ASSERT_TRUE(pump_until(*interp, [&] { return finished.load() == 1 && !ui->job_running(); }));
  EXPECT_EQ(ui->sVarLblShowFilePath.get(), " 成功合并1个xlsx文件，耗时0.1秒!");
}

TEST_F(MainWindowTest, ClosingWhileBusyWithOkDestroysAtOnceAndReleasesTheWaitingJob) {
  show_existing_folders();
  std::promise<void> waiting;
  std::atomic<int> outcome{0};  // 1 = WindowGone, 2 = the loop ended otherwise
  ui->set_conversion_job(
      [&waiting, &outcome](jobs::JobWindow& w, const convert::ConversionRequest&, std::stop_token stop) {
        // Tells the test that the job has reached its own code. It comes before the first window
        // call, so the test can wait for it without serving events.
        waiting.set_value();
        try {
          // Each call waits for the Tk thread; the window closes meanwhile.
          while (!stop.stop_requested()) {
            // Either waiting for the Tk thread when the window goes, or made just afterwards; both
            // must end in WindowGone.
            w.set_status("第1个工作簿.xls");
          }
          outcome = 2;
        } catch (const jobs::WindowGone&) {
          outcome = 1;
          // Passed on so that whatever runs the job also sees it end this way; the job only notes
          // the outcome.
          throw;
        }
      });
  ui->btnXlsToXlsx.invoke();
  // A plain wait without events is enough, as the job needs nothing from the Tk thread to get this
  // far.
  ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
  dialogs->answers = {"ok"};
  close_window();
  EXPECT_FALSE(interp->main_window_exists()) << "OK destroys the window at once, the job still running";
  ASSERT_EQ(message_boxes().size(), 1u);
  EXPECT_EQ(message_boxes()[0].option("-message"), "修改工作正在进行,确定退出吗?");
  // Waits without pumping: with the window gone, the flag has to come back without help from the
  // Tk event loop.
  ASSERT_TRUE(eventually([&] { return !ui->job_running(); }, 5s)) << "the job is released and the flag put back";
  // 1 means that the window call failed with WindowGone; 2 would mean that the loop ended through
  // the stop token.
  EXPECT_EQ(outcome.load(), 1);
}

TEST_F(MainWindowTest, DestroyingTheWindowObjectStopsAJobWaitingOnItsStopTokenAndReturnsPromptly) {
  show_existing_folders();
  std::promise<void> started;
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> returned{false};
  ui->set_merge_job([&](jobs::JobWindow&, const merge::MergeRequest&, std::stop_token stop) {
    started.set_value();
    // A job between two rows: it touches the window no more and only looks at its token.
    saw_stop = wait_for_stop(stop, 60s);
    // Set as the job's last act, so finding it true after the reset shows that the destructor
    // waited for the thread.
    returned = true;
  });
  click(*interp, ui->btnMerge.path());
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

  dialogs->answers = {"ok"};
  close_window();
  EXPECT_FALSE(interp->main_window_exists());
  // The job makes no window call, so closing the window alone cannot end it.
  EXPECT_TRUE(ui->job_running()) << "the job has not been told to stop yet";

  const auto begin = std::chrono::steady_clock::now();
  // Destroying the object has to request the stop and then join the job's thread, in that order,
  // or it would sit out the job's wait of 60 seconds. The limit of 5 seconds tells the two apart.
  ui.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(returned.load()) << "the job's thread has been joined";
  EXPECT_TRUE(saw_stop.load()) << "the job ended because its stop was requested";
}

// ---- One box at a time --------------------------------------------------------------

// The real message boxes, answered by a user who clicks their buttons.
class BoxSequenceTest : public MainWindowTest {
 protected:
  void SetUp() override {
    // The base SetUp installs the doubles, so the real boxes can be put back only after it.
    MainWindowTest::SetUp();
    testing::use_real_message_boxes(*interp);
  }
  // The text of the box on the screen, or an empty string if there is none.
  std::string open_box() { return open_message_box(*interp); }
};

TEST_F(BoxSequenceTest, TheMergesSkipQuestionIsAnsweredBeforeTheCloseQuestionIsAskedAndTheMergeGoesOn) {
  struct Case {
    const char* close_answer;
    bool window_stays;
  };
  for (const Case c : {Case{"cancel", true}, Case{"ok", false}}) {
    SCOPED_TRACE(c.close_answer);
    fresh_window();
    testing::use_real_message_boxes(*interp);
    const fs::path src = dir / "源";
    const fs::path save = dir / "结果";
    fs::remove_all(src);
    fs::remove_all(save);
    fs::create_directories(save);
    testing::make_books(src, R"({
      "1.xlsx": [{"title": "Sheet1", "rows": [["a", 1], ["b", 2]]}],
      "3.xlsx": [{"title": "Sheet1", "rows": [["c", 3]]}]
    })");
    write_file(src / platform::path_from_utf8("2 损坏.xlsx"), "这不是一个工作簿");
    ui->sVarLblSrcFolder.set(platform::path_to_utf8(src));
    ui->sVarLblSaveFolder.set(platform::path_to_utf8(save));
    ui->set_merge_job([](jobs::JobWindow& w, const merge::MergeRequest& request, std::stop_token stop) {
      merge::run_merge(w, request, std::move(stop));
    });

    std::string yes_label, no_label, shown_after_close;
    ScriptedUser user(*interp);
    user.then(
        "the skip question", [&] { return open_box().find(merge::kUnreadableQuestion) != std::string::npos; },
        [&] {
          yes_label = testing::message_box_button(*interp, "yes");
          no_label = testing::message_box_button(*interp, "no");
          close_window();
        });
    user.then(
        "the close request made", [] { return true; }, [&] { shown_after_close = open_box(); });
    user.answer(std::string(merge::kUnreadableQuestion), "yes");
    // Answered, the merge goes on at once and ends while the close question is open.
    user.then(
        "the merge ended under the close question", [&] { return !ui->job_running() && open_box() == kCloseQuestion; },
        [] {});
    user.answer(std::string(kCloseQuestion), c.close_answer);
    click(*interp, ui->btnMerge.path());
    ASSERT_TRUE(pump_until(
        *interp, [&] { return user.done() && !ui->job_running(); }, 30s))
        << user.waiting_for();

    EXPECT_EQ(yes_label, "是");
    EXPECT_EQ(no_label, "否");
    EXPECT_NE(shown_after_close.find(merge::kUnreadableQuestion), std::string::npos)
        << "the close question waits behind the open question: " << shown_after_close;
    EXPECT_NE(shown_after_close.find("2 损坏.xlsx"), std::string::npos) << shown_after_close;
    EXPECT_EQ(interp->main_window_exists(), c.window_stays);
    // The answer 是 went to the merge: it skipped the damaged file and saved the rest.
    if (c.window_stays) {
      EXPECT_TRUE(ui->sVarLblShowFilePath.get().starts_with(" 成功合并2个xlsx文件")) << ui->sVarLblShowFilePath.get();
    }
    EXPECT_EQ(testing::dump_book(save / platform::path_from_utf8("合并结果.xlsx")),
              (std::vector<std::string>{"#sheet 数据合并结果", R"(["a",1])", R"(["b",2])", R"(["c",3])"}));
  }
}

TEST_F(BoxSequenceTest, AJobsBoxWaitsBehindTheCloseQuestionAndGetsItsOwnAnswer) {
  struct Case {
    const char* what;
    jobs::MessageBox kind;
    std::string text;
    const char* close_answer;
    const char* job_button;
    bool job_answer;
    bool window_stays;  // after the job's box is closed
    bool stop_asked;    // the job was told to stop when its box was answered
  };
  // A question that waits when the close is confirmed no longer matters: the stopping job
  // gets No without it being shown (job_button empty). A message is still shown.
  const Case cases[] = {
      {"save failure, close cancelled", jobs::MessageBox::Error, std::string(merge::kSaveFailed), "cancel", "ok", true,
       true, false},
      {"save failure, close confirmed", jobs::MessageBox::Error, std::string(merge::kSaveFailed), "ok", "ok", true,
       false, true},
      {"question, close cancelled", jobs::MessageBox::YesNo, "/源/2.xlsx\n无法正确打开该文件,是否跳过并继续？",
       "cancel", "no", false, true, false},
      {"question, close confirmed", jobs::MessageBox::YesNo, "/源/2.xlsx\n无法正确打开该文件,是否跳过并继续？", "ok",
       "", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_window();
    testing::use_real_message_boxes(*interp);
    show_existing_folders();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> job_answer{!c.job_answer};
    std::atomic<bool> stop_asked{false};
    ui->set_merge_job([&, released](jobs::JobWindow& w, const merge::MergeRequest&, std::stop_token stop) {
      released.wait();
      job_answer = w.show_message(c.kind, "Err Message:", c.text);
      stop_asked = stop.stop_requested();
    });
    click(*interp, ui->btnMerge.path());
    ASSERT_TRUE(ui->job_running());

    std::string shown_with_job_box_waiting;
    bool window_while_job_box_open = false;
    ScriptedUser user(*interp);
    // The close question opens at once: the next steps run inside its wait.
    user.then(
        "close", [] { return true; }, [&] { close_window(); });
    user.then(
        "the close question", [&] { return open_box() == kCloseQuestion; }, [&] { release.set_value(); });
    user.then(
        "the job's box posted", [&] { return ui->job_window().boxes().waiting() == 1; },
        [&] { shown_with_job_box_waiting = open_box(); });
    user.answer(std::string(kCloseQuestion), c.close_answer);
    const bool job_box_shown = std::string_view(c.job_button) != "";
    if (job_box_shown) {
      user.then(
          "the job's box", [&] { return open_box() == c.text; },
          [&] {
            window_while_job_box_open = interp->main_window_exists();
            click(*interp, std::string(".__tk__messagebox.") + c.job_button);
          });
    } else {
      // Should the question be shown all the same, the user waits here in vain and then
      // closes it, so that the case fails instead of waiting for ever.
      user.then(
          "the job answered without its box", [&] { return !ui->job_running(); }, [] {});
    }
    ASSERT_TRUE(pump_until(
        *interp, [&] { return user.done() && !ui->job_running(); }, 30s))
        << user.waiting_for();

    EXPECT_EQ(shown_with_job_box_waiting, kCloseQuestion) << "the job's box did not replace the close question";
    EXPECT_EQ(window_while_job_box_open, job_box_shown);
    EXPECT_EQ(job_answer.load(), c.job_answer) << "the job got the answer to its own box";
    EXPECT_EQ(stop_asked.load(), c.stop_asked);
    EXPECT_EQ(interp->main_window_exists(), c.window_stays);
  }
}

// The folder chooser is one of the boxes: a job's message that comes while it is open
// waits until a folder has been chosen.
TEST_F(BoxSequenceTest, AJobsBoxWaitsWhileTheFolderChooserIsOpen) {
  show_existing_folders();
  // A chooser that stays open until the user picks a folder, as the real one does.
  interp->eval_script(
      "set ::chooser_open 0\n"
      "proc ::tk_chooseDirectory {args} {\n"
      "  set ::chooser_open 1; vwait ::chooser_answer; set ::chooser_open 0; return $::chooser_answer\n"
      "}\n");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> answered{false};
  ui->set_merge_job([&, released](jobs::JobWindow& w, const merge::MergeRequest&, std::stop_token) {
    released.wait();
    answered = w.show_message(jobs::MessageBox::Info, "Message:", "第2个文件已跳过");
  });
  click(*interp, ui->btnMerge.path());
  std::string shown_while_choosing = "?";
  const std::string chosen = platform::path_to_utf8(dir / "源");
  ScriptedUser user(*interp);
  user.then(
      "open the chooser", [] { return true; }, [&] { click(*interp, ui->lblSrcFolder.path()); });
  user.then(
      "the chooser open", [&] { return interp->eval_script("set ::chooser_open") == "1"; },
      [&] { release.set_value(); });
  user.then(
      "the job's box posted (waiting, or shown over the chooser)",
      [&] { return ui->job_window().boxes().waiting() == 1 || !open_box().empty(); },
      [&] {
        shown_while_choosing = open_box();
        interp->eval({"set", "::chooser_answer", chosen});
      });
  user.answer("第2个文件已跳过", "ok");
  ASSERT_TRUE(pump_until(
      *interp, [&] { return user.done() && !ui->job_running(); }, 30s))
      << user.waiting_for();
  EXPECT_EQ(shown_while_choosing, "") << "no box over the open chooser";
  EXPECT_EQ(ui->sVarLblSrcFolder.get(), chosen);
  EXPECT_TRUE(answered.load());
}

// The note is one of the boxes: a job's message that comes while it is open waits until
// the note is closed, and a second request for the note while it is open opens no second
// one over it.
TEST_F(BoxSequenceTest, AJobsBoxWaitsWhileTheNoteIsOpen) {
  testing::use_real_note_box(*interp);
  show_existing_folders();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> answered{false};
  ui->set_merge_job([&, released](jobs::JobWindow& w, const merge::MergeRequest&, std::stop_token) {
    released.wait();
    answered = w.show_message(jobs::MessageBox::Info, "Message:", "第2个文件已跳过");
  });
  click(*interp, ui->btnMerge.path());
  std::string box_while_note = "?";
  std::size_t waiting_behind_note = 0;
  ScriptedUser user(*interp);
  user.then(
      "open the note", [] { return true; }, [&] { click(*interp, ui->lblExplain.path()); });
  user.then(
      "the note", [&] { return !testing::open_note(*interp).empty(); }, [&] { release.set_value(); });
  user.then(
      "the job's box posted", [&] { return ui->job_window().boxes().waiting() == 1; },
      [&] {
        ui->on_lblExplain_click(tk::Event{ui->lblExplain.path()});
        box_while_note = open_box();
        waiting_behind_note = ui->job_window().boxes().waiting();
        click(*interp, std::string(kNoteDialog) + ".ok");
      });
  user.answer("第2个文件已跳过", "ok");
  // The note asked for again while it was open comes after the job's box.
  user.then(
      "the note again", [&] { return !testing::open_note(*interp).empty(); },
      [&] { click(*interp, std::string(kNoteDialog) + ".ok"); });
  user.then(
      "the note closed", [&] { return testing::open_note(*interp).empty(); }, [] {});
  ASSERT_TRUE(pump_until(
      *interp, [&] { return user.done() && !ui->job_running(); }, 30s))
      << user.waiting_for();
  EXPECT_EQ(box_while_note, "") << "no box over the open note";
  EXPECT_EQ(waiting_behind_note, 2u) << "the job's box and the second note wait their turn";
  EXPECT_TRUE(answered.load());
  EXPECT_FALSE(ui->job_window().boxes().busy());
}

// The window closed while the note is open (no job running: it goes at once) takes the
// note with it, and the wait of the click that opened the note ends.
TEST_F(BoxSequenceTest, ClosingTheWindowWhileTheNoteIsOpenEndsTheNoteToo) {
  testing::use_real_note_box(*interp);
  ScriptedUser user(*interp);
  user.then(
      "the note", [&] { return !testing::open_note(*interp).empty(); }, [&] { close_window(); });
  ui->on_lblExplain_click(tk::Event{ui->lblExplain.path()});
  EXPECT_TRUE(user.done()) << user.waiting_for();
  EXPECT_FALSE(interp->main_window_exists());
  EXPECT_FALSE(ui->job_window().boxes().busy());
}

TEST_F(BoxSequenceTest, QuestionsFromTwoThreadsAreShownInTurnEachWithItsOwnAnswer) {
  jobs::JobWindow& w = ui->job_window();
  std::atomic<bool> first_posted{false};
  auto first = std::async(std::launch::async, [&] {
    first_posted = true;
    return w.show_message(jobs::MessageBox::YesNo, "Message:", "问题一");
  });
  std::string open_while_second_waits;
  std::future<bool> second;
  ScriptedUser user(*interp);
  user.then(
      "the first question", [&] { return open_box() == "问题一"; },
      [&] {
        second = std::async(std::launch::async,
                            [&] { return w.show_message(jobs::MessageBox::OkCancel, "Message:", "问题二"); });
      });
  user.then(
      "the second question waiting", [&] { return ui->job_window().boxes().waiting() == 1; },
      [&] { open_while_second_waits = open_box(); });
  user.answer("问题一", "yes");
  user.answer("问题二", "cancel");
  ASSERT_TRUE(pump_until(
      *interp, [&] { return user.done(); }, 30s))
      << user.waiting_for();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(open_while_second_waits, "问题一");
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(open_box(), "");
}

// ---- Job buttons ------------------------------------------------------------------

TEST_F(MainWindowTest, SecondClicksWhileAJobRunsGetTheBusyMessageAndStartNothing) {
  show_existing_folders();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> merges{0};
  std::atomic<int> conversions{0};
  // Counts before it waits, so a second start would show even while the first job is held.
  ui->set_merge_job([released, &merges](jobs::JobWindow&, const merge::MergeRequest&, std::stop_token) {
    ++merges;
    released.wait();
  });
  ui->set_conversion_job(
      [&conversions](jobs::JobWindow&, const convert::ConversionRequest&, std::stop_token) { ++conversions; });

  // The first click starts the job. The next two and the conversion button meet the busy flag,
  // which makes three boxes.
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
  // Pumped until the flag is free, so the click that follows is not refused as well.
  ASSERT_TRUE(pump_until_idle());
  EXPECT_EQ(merges.load(), 1);
  EXPECT_EQ(conversions.load(), 0);

  // Idle again: the next click starts a job.
  ui->btnXlsToXlsx.invoke();
  ASSERT_TRUE(pump_until(*interp, [&] { return conversions.load() == 1 && !ui->job_running(); }));
  // Still three: starting a job while idle shows no message.
  EXPECT_EQ(message_boxes().size(), 3u);
}

TEST_F(MainWindowTest, ButtonWithoutAJobDoesNothing) {
  // With valid folders the missing job is the only reason why nothing happens.
  show_existing_folders();
  click(*interp, ui->btnMerge.path());
  ui->btnXlsToXlsx.invoke();
  // The flag must not be left set, or every later click would get the busy message.
  EXPECT_FALSE(ui->job_running());
  EXPECT_TRUE(message_boxes().empty());
}

TEST_F(MainWindowTest, RefusedOptionsAreShownOnTheTkThreadAndStartNoJob) {
  struct Case {
    const char* what;
    bool conversion;
    std::function<void(MainWindow&)> arrange;
    const char* icon;
    const char* message;
  };
  const Case cases[] = {
      {"merge: no source folder chosen", false,
       [](MainWindow& ui) { ui.sVarLblSrcFolder.set(std::string(kSrcFolderPrompt)); }, "error",
       "源文件夹路径不存在,请选选择文件夹!"},
      {"merge: source folder gone", false, [](MainWindow& ui) { ui.sVarLblSrcFolder.set("/no/such/源文件夹"); },
       "error", "源文件夹路径不存在,请选选择文件夹!"},
      {"merge: both missing, the source is named", false,
       [](MainWindow& ui) {
         ui.sVarLblSrcFolder.set(std::string(kSrcFolderPrompt));
         ui.sVarLblSaveFolder.set(std::string(kSaveFolderPrompt));
       },
       "error", "源文件夹路径不存在,请选选择文件夹!"},
      {"merge: no save folder chosen", false,
       [](MainWindow& ui) { ui.sVarLblSaveFolder.set(std::string(kSaveFolderPrompt)); }, "error",
       "保存文件夹路径不存在,请选选择文件夹!"},
      {"merge: sheet name with a slash", false, [](MainWindow& ui) { ui.entryShtName.set_text("一月/二月"); }, "info",
       "指定工作表名称包含非法字符(:\\/?[])"},
      {"conversion: no source folder chosen", true,
       [](MainWindow& ui) { ui.sVarLblSrcFolder.set(std::string(kSrcFolderPrompt)); }, "info",
       "源文件夹路径不存在,请选选择文件夹!"},
      {"conversion: no save folder chosen", true,
       [](MainWindow& ui) { ui.sVarLblSaveFolder.set(std::string(kSaveFolderPrompt)); }, "info",
       "保存文件夹路径不存在,请选选择文件夹!"},
  };
  std::atomic<int> jobs_started{0};
  ui->set_merge_job([&](jobs::JobWindow&, const merge::MergeRequest&, std::stop_token) { ++jobs_started; });
  ui->set_conversion_job([&](jobs::JobWindow&, const convert::ConversionRequest&, std::stop_token) { ++jobs_started; });
  const auto tk_thread = std::this_thread::get_id();
  std::vector<bool> shown_on_tk_thread;
  dialogs->on_call = [&](const DialogCall&) { shown_on_tk_thread.push_back(std::this_thread::get_id() == tk_thread); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show_existing_folders();
    ui->entryShtName.set_text("");
    dialogs->calls.clear();
    shown_on_tk_thread.clear();
    c.arrange(*ui);
    if (c.conversion) {
      ui->btnXlsToXlsx.invoke();
    } else {
      click(*interp, ui->btnMerge.path());
    }
    // Shown before the click's handler returned: no event had to be pumped for it.
    auto boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-title"), "Err Message:");
    EXPECT_EQ(boxes[0].option("-icon"), c.icon);
    EXPECT_EQ(boxes[0].option("-message"), c.message);
    EXPECT_EQ(shown_on_tk_thread, std::vector<bool>{true});
    EXPECT_FALSE(ui->job_running()) << "the busy flag is free again";
  }
  // Nothing was started, also not later.
  interp->update();
  EXPECT_EQ(jobs_started.load(), 0);

  // With the options right, the same buttons start their jobs.
  show_existing_folders();
  ui->entryShtName.set_text("");
  click(*interp, ui->btnMerge.path());
  ASSERT_TRUE(pump_until(*interp, [&] { return jobs_started.load() == 1 && !ui->job_running(); }));
  ui->btnXlsToXlsx.invoke();
  ASSERT_TRUE(pump_until(*interp, [&] { return jobs_started.load() == 2 && !ui->job_running(); }));
}

TEST_F(MainWindowTest, TheJobGetsWhatTheWindowShowedAtTheClickAndUsesTheWindowFromItsThread) {
  show_existing_folders();
  const std::string source = ui->sVarLblSrcFolder.get();
  const std::string save = ui->sVarLblSaveFolder.get();
  ui->sVarSelSht.set(kNthSheet);
  ui->sboxShtNum.set_text(" 12 ");
  ui->bVarAddSheetNameCol.set(true);
  ui->bVarSheetHeader.set(true);  // the count stays at the shown "1"
  ui->bVarMergeTransverse.set(true);
  ui->bVarAlignByHeader.set(true);  // ticked before, now disabled: not taken side by side
  ui->bVarAddRowNumber.set(true);
  ui->bVarReport.set(true);
  dialogs->answers = {"cancel", "yes"};

  struct Seen {
    std::optional<merge::MergeRequest> request;
    bool ok = true, yes = false, on_tk_thread = true, progress_seen = false;
  };
  Seen seen;
  const auto tk_thread = std::this_thread::get_id();
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::atomic<bool> done{false};
  std::atomic<bool> progress_set{false};
  std::atomic<bool> progress_seen{false};
  ui->set_merge_job([&, going](jobs::JobWindow& w, const merge::MergeRequest& request, std::stop_token) {
    // The window changes before the job looks at its request: the request stays as it was.
    going.wait();
    seen.on_tk_thread = std::this_thread::get_id() == tk_thread;
    seen.request = request;
    w.set_status("/源/a [1].xlsx");
    w.show_update_notice("发现新版本");
    w.set_progress(3, 10);
    progress_set = true;
    seen.progress_seen = eventually([&] { return progress_seen.load(); }, 10s);
    seen.ok = w.show_message(jobs::MessageBox::OkCancel, "Message:", "继续?");
    seen.yes = w.show_message(jobs::MessageBox::YesNo, "Message:", "重启?");
    done = true;
  });
  click(*interp, ui->btnMerge.path());
  ui->sVarLblSrcFolder.set("/后来/改了");
  ui->sboxShtNum.set_text("7");
  ui->bVarAddSheetNameCol.set(false);
  go.set_value();

  // The bar while the job runs.
  ASSERT_TRUE(pump_until(*interp, [&] { return progress_set.load(); }));
  EXPECT_EQ(ui->pbarProgress.cget("value"), "3");
  EXPECT_EQ(ui->pbarProgress.cget("maximum"), "10");
  progress_seen = true;
  ASSERT_TRUE(pump_until(*interp, [&] { return done.load() && !ui->job_running(); }));
  EXPECT_TRUE(seen.progress_seen);
  EXPECT_FALSE(seen.on_tk_thread);
  ASSERT_TRUE(seen.request.has_value());
  const merge::MergeRequest& request = *seen.request;
  EXPECT_EQ(platform::path_to_utf8(request.source_folder), source);
  EXPECT_EQ(platform::path_to_utf8(request.save_folder), save);
  EXPECT_EQ(request.sheets, merge::SheetChoice::Nth);
  EXPECT_EQ(request.sheet_number, 12);
  EXPECT_EQ(request.cells, merge::CellChoice::UsedRange);
  EXPECT_EQ(request.header_rows, 1);
  EXPECT_TRUE(request.add_sheet_name_column);
  EXPECT_FALSE(request.add_file_name_column);
  EXPECT_EQ(request.layout, merge::Layout::Transverse);
  EXPECT_FALSE(request.align_by_header);
  EXPECT_TRUE(request.add_row_number_column);
  EXPECT_FALSE(request.file_name_with_folder);
  EXPECT_TRUE(request.report);
  EXPECT_FALSE(seen.ok);
  EXPECT_TRUE(seen.yes);
  EXPECT_EQ(ui->sVarLblShowFilePath.get(), "/源/a [1].xlsx");
  EXPECT_EQ(ui->lblSerExplain.cget("text"), "发现新版本");
  EXPECT_EQ(ui->lblSerExplain.cget("foreground"), "red");
  auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].option("-type"), "okcancel");
  EXPECT_EQ(boxes[1].option("-type"), "yesno");
  // Idle again: the end of the job has emptied the bar.
  EXPECT_EQ(ui->pbarProgress.cget("value"), "0");
}

TEST_F(MainWindowTest, TheConversionJobGetsBothFoldersAsShown) {
  show_existing_folders();
  std::optional<convert::ConversionRequest> seen;
  std::atomic<bool> done{false};
  ui->set_conversion_job([&](jobs::JobWindow&, const convert::ConversionRequest& request, std::stop_token) {
    seen = request;
    done = true;
  });
  ui->btnXlsToXlsx.invoke();
  ASSERT_TRUE(pump_until(*interp, [&] { return done.load() && !ui->job_running(); }));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(platform::path_to_utf8(seen->source_folder), platform::path_to_utf8(dir / "源"));
  EXPECT_EQ(platform::path_to_utf8(seen->save_folder), platform::path_to_utf8(dir / "结果"));
}

TEST_F(MainWindowTest, UnhandledJobFailureIsShownAndTheFlagIsReset) {
  show_existing_folders();
  // The job throws on its own thread; the exception has to be caught there and reach the user as a
  // box instead of ending the program.
  ui->set_merge_job(
      [](jobs::JobWindow&, const merge::MergeRequest&, std::stop_token) { throw std::runtime_error("磁盘已满"); });
  click(*interp, ui->btnMerge.path());
  ASSERT_TRUE(pump_until_idle());
  auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "Err Message:");
  EXPECT_EQ(boxes[0].option("-icon"), "error");
  // Searched for, not compared, so the box may put other words around the exception's text.
  EXPECT_NE(boxes[0].option("-message").find("磁盘已满"), std::string::npos);
}

TEST_F(MainWindowTest, AfterTheWindowIsGoneEveryAccessFailsAtOnce) {
  // Taken before the window goes. The MainWindow object lives on, so the reference stays valid and
  // only the Tk window behind it is missing.
  jobs::JobWindow& w = ui->job_window();
  interp->destroy_main_window();
  EXPECT_THROW(w.set_status("x"), jobs::WindowGone);  // on the Tk thread
  auto start = std::chrono::steady_clock::now();
  // The Tk thread serves no events from here on, so a call that queued itself and waited would
  // hang and fail the wait below.
  auto worker = std::async(std::launch::async, [&] {
    EXPECT_THROW(w.set_status("x"), jobs::WindowGone);
    // Both kinds are tried, a plain notice and a question: neither may wait for an answer that
    // cannot come.
    EXPECT_THROW(w.show_message(jobs::MessageBox::Info, "Message:", "x"), jobs::WindowGone);
    EXPECT_THROW(w.show_message(jobs::MessageBox::YesNo, "Message:", "x"), jobs::WindowGone);
    EXPECT_THROW(w.set_progress(1, 2), jobs::WindowGone);
    EXPECT_THROW(w.show_update_notice("发现新版本"), jobs::WindowGone);
  });
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
  // The limit covers all five calls together, so none of them may sit out a timeout of its own.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(message_boxes().empty());
}

}  // namespace
}  // namespace tabulor::ui
