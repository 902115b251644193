/*
 * Checks the main window by building it in a live Tk interpreter on an X display and asking Tk
 * itself what it shows. The fixture gives each test a new interpreter and a window of fixed size,
 * and processes pending events before the test starts. The frame under test is a subclass whose
 * handlers append to a list instead of doing their work, so simulated clicks can be compared with
 * an expected sequence. The other tests read variables, widget options and geometry, both through
 * the frame's members and through raw Tcl commands, so that the two views must agree.
 */
#include "ui/my_frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/tk_window.h"

namespace tabulor::ui {
namespace {

// Records which handler ran, with the header option's value at that moment.
class RecordingFrame : public MyFrame {
 public:
  using MyFrame::MyFrame;
  // Entries stand in the order the handlers ran: the handler's name, for some followed by a space
  // and a value read at that moment.
  std::vector<std::string> calls;

  // The overrides do not call the base class, so a click here only leaves an entry and none of the
  // base handler's work is run.
  void on_lblSrcFolder_click(const tk::Event&) override { calls.push_back("on_lblSrcFolder_click"); }
  void on_lblSaveFolder_click(const tk::Event&) override { calls.push_back("on_lblSaveFolder_click"); }
  void on_lblExplain_click(const tk::Event&) override { calls.push_back("on_lblExplain_click"); }
  void on_btnMerge_click(const tk::Event&) override { calls.push_back("on_btnMerge_click"); }
  void on_btnXlsToXlsx_click() override { calls.push_back("on_btnXlsToXlsx_click"); }
  void on_rbtnSelSht_click(const tk::Event& e) override {
    // The event carries the path of the clicked widget, and its label is read back through Tcl, so
    // the entry tells which radio button of the group was hit.
    calls.push_back("on_rbtnSelSht_click " + interp().eval({e.widget, "cget", "-text"}));
  }
  void on_rbtnSelCell_click(const tk::Event& e) override {
    calls.push_back("on_rbtnSelCell_click " + interp().eval({e.widget, "cget", "-text"}));
  }
  void on_cbtnSheetHeader_click(const tk::Event&) override {
    // The variable is read inside the handler, so the entry shows whether the toggle came first.
    // That is not a given in Tk: a binding on the widget itself runs by default before the class
    // binding that does the toggling.
    calls.push_back(std::string("on_cbtnSheetHeader_click ") + (bVarSheetHeader.get() ? "1" : "0"));
  }
  void on_cbtnRangesCol_click() override {
    calls.push_back(std::string("on_cbtnRangesCol_click ") + (bVarRangesCol.get() ? "1" : "0"));
  }
  void on_cbtnMergeTransverse_click() override {
    calls.push_back(std::string("on_cbtnMergeTransverse_click ") + (bVarMergeTransverse.get() ? "1" : "0"));
  }
};

class MyFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion leaves SetUp at once and the test body is skipped, but TearDown still
    // runs; resetting the two null pointers there does nothing.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need an X display (Xvfb)";
    interp = tk::Interp::create("ui_tests", "TabulorTest");
    frame = std::make_unique<RecordingFrame>(*interp);
    // The size must stay equal to the limits in layout_faults, which measures against 960 x 394.
    frame->geometry("960x394+0+0");
    // Tk maps and lays out windows while handling events, so without this the tests would click on
    // and measure widgets that have no final place yet.
    interp->update();
  }
  void TearDown() override {
    // The frame was built on *interp, so it has to go while the interpreter still exists.
    frame.reset();
    interp.reset();
  }

  void click(const tk::Widget& w) { testing::click(*interp, w.path()); }

  // Declared before frame because members are destroyed in reverse order, which keeps the
  // interpreter alive longest here too.
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<RecordingFrame> frame;
};

TEST_F(MyFrameTest, EveryAttributeTheProgramUsesExistsUnderItsName) {
  // The Tk variables are global ones of these names, and the widgets are found by their
  // names in the window.
  const std::pair<const char*, std::string> variables[] = {
      {"sVarLblSrcFolder", frame->sVarLblSrcFolder.name()},
      {"sVarLblSaveFolder", frame->sVarLblSaveFolder.name()},
      {"sVarLblShowFilePath", frame->sVarLblShowFilePath.name()},
      {"sVarSelSht", frame->sVarSelSht.name()},
      {"sVarCellSel", frame->sVarCellSel.name()},
      {"sVarSheetHeaderNum", frame->sVarSheetHeaderNum.name()},
      {"bVarAddFileNameCol", frame->bVarAddFileNameCol.name()},
      {"bVarAddSheetNameCol", frame->bVarAddSheetNameCol.name()},
      {"bVarSheetHeader", frame->bVarSheetHeader.name()},
      {"bVarRangesCol", frame->bVarRangesCol.name()},
      {"bVarMergeTransverse", frame->bVarMergeTransverse.name()},
      {"bVarAlignByHeader", frame->bVarAlignByHeader.name()},
      {"bVarAllKinds", frame->bVarAllKinds.name()},
      {"bVarAddRowNumber", frame->bVarAddRowNumber.name()},
      {"bVarFileNameWithFolder", frame->bVarFileNameWithFolder.name()},
      {"bVarReport", frame->bVarReport.name()},
  };
  for (const auto& [name, variable] : variables) {
    EXPECT_EQ(variable, name);
    // The leading "::" makes Tcl look in the global namespace whatever namespace is current.
    EXPECT_EQ(interp->eval({"info", "exists", std::string("::") + name}), "1") << name;
  }
  const std::pair<const char*, const tk::Widget*> widgets[] = {
      {"sboxShtNum", &frame->sboxShtNum},
      {"entryShtName", &frame->entryShtName},
      {"entryCellRange", &frame->entryCellRange},
      {"sboxSheetHeader", &frame->sboxSheetHeader},
      {"cbtnRangesCol", &frame->cbtnRangesCol},
      {"cbtnMergeTransverse", &frame->cbtnMergeTransverse},
      {"cbtnAlignByHeader", &frame->cbtnAlignByHeader},
      {"cbtnAllKinds", &frame->cbtnAllKinds},
      {"cbtnAddRowNumber", &frame->cbtnAddRowNumber},
      {"cbtnFileNameWithFolder", &frame->cbtnFileNameWithFolder},
      {"cbtnReport", &frame->cbtnReport},
      {"lblSerExplain", &frame->lblSerExplain},
      {"lblShowFilePath", &frame->lblShowFilePath},
      {"btnMerge", &frame->btnMerge},
      {"btnXlsToXlsx", &frame->btnXlsToXlsx},
  };
  for (const auto& [name, widget] : widgets) {
    EXPECT_EQ(testing::widget_path(*interp, name), widget->path()) << name;
    EXPECT_EQ(interp->eval({"winfo", "exists", widget->path()}), "1") << name;
  }
  // An unknown name gives an empty path, so the matches above cannot come from a lookup that
  // accepts anything.
  EXPECT_EQ(testing::widget_path(*interp, "noSuchWidget"), "");
  // The check buttons and the spin box use the variables the program reads.
  EXPECT_EQ(frame->cbtnRangesCol.cget("variable"), "bVarRangesCol");
  EXPECT_EQ(frame->cbtnMergeTransverse.cget("variable"), "bVarMergeTransverse");
  EXPECT_EQ(frame->cbtnAlignByHeader.cget("variable"), "bVarAlignByHeader");
  EXPECT_EQ(frame->cbtnAlignByHeader.cget("text"), "按表头名称对齐列");
  EXPECT_EQ(frame->cbtnAllKinds.cget("variable"), "bVarAllKinds");
  EXPECT_EQ(frame->cbtnAllKinds.cget("text"), "同时合并xls/xlsm/csv");
  // The braced list needs tuples of one type, so the three buttons must share a widget class to
  // stand in this loop.
  for (const auto& [button, variable, text] :
       {std::tuple{&frame->cbtnAddRowNumber, "bVarAddRowNumber", "添加原行号列"},
        std::tuple{&frame->cbtnFileNameWithFolder, "bVarFileNameWithFolder", "文件名含子文件夹"},
        std::tuple{&frame->cbtnReport, "bVarReport", "生成合并清单"}}) {
    EXPECT_EQ(button->cget("variable"), variable);
    EXPECT_EQ(button->cget("text"), text);
  }
  EXPECT_EQ(frame->sboxSheetHeader.cget("textvariable"), "sVarSheetHeaderNum");
}

TEST_F(MyFrameTest, InitialValuesAndStatesMatch) {
  EXPECT_EQ(frame->sVarSelSht.get(), "所有Sheet");
  EXPECT_EQ(frame->sVarCellSel.get(), "所有已使用单元格");
  EXPECT_EQ(frame->sVarSheetHeaderNum.get(), "1");
  EXPECT_EQ(frame->sboxShtNum.text(), "1");
  EXPECT_EQ(frame->sboxSheetHeader.text(), "1");
  EXPECT_EQ(frame->entryShtName.text(), "");
  EXPECT_EQ(frame->entryCellRange.text(), "");
  EXPECT_EQ(frame->lblSerExplain.cget("text"), "");
  EXPECT_EQ(frame->sVarLblShowFilePath.get(), "");
  for (tk::BoolVar* b :
       {&frame->bVarAddFileNameCol, &frame->bVarAddSheetNameCol, &frame->bVarSheetHeader, &frame->bVarRangesCol,
        &frame->bVarMergeTransverse, &frame->bVarAlignByHeader, &frame->bVarAllKinds, &frame->bVarAddRowNumber,
        &frame->bVarFileNameWithFolder, &frame->bVarReport}) {
    EXPECT_FALSE(b->get()) << b->name();
  }
  // These inputs are disabled in the starting state, where the "all" choices are selected and the
  // header option is off.
  EXPECT_TRUE(frame->sboxShtNum.disabled());
  EXPECT_TRUE(frame->entryShtName.disabled());
  EXPECT_TRUE(frame->entryCellRange.disabled());
  EXPECT_TRUE(frame->sboxSheetHeader.disabled());
  EXPECT_FALSE(frame->cbtnRangesCol.disabled());
  EXPECT_FALSE(frame->cbtnMergeTransverse.disabled());
  EXPECT_TRUE(frame->cbtnAlignByHeader.disabled());  // no header yet
  // The radio buttons' texts are their values.
  for (const tk::Widget* w :
       {&frame->rbtnAllSht, &frame->rbtnNthSht, &frame->rbtnNamedSht, &frame->rbtnAllCells, &frame->rbtnCellRanges}) {
    EXPECT_EQ(w->cget("text"), w->cget("value")) << w->path();
  }
  // As text and value are equal, rewording a label also changes the string its variable yields
  // after a click, which the click test compares.
  EXPECT_EQ(frame->rbtnNthSht.cget("text"), "指定第N个Sheet");
  EXPECT_EQ(frame->rbtnCellRanges.cget("text"), "单元格区域");
  // The progress bar is empty while idle.
  EXPECT_EQ(frame->pbarProgress.cget("value"), "0");
}

TEST_F(MyFrameTest, ClicksReachTheHandlersAfterTheToggle) {
  click(frame->lblSrcFolder);
  click(frame->lblSaveFolder);
  click(frame->lblExplain);
  click(frame->btnMerge);
  click(frame->btnXlsToXlsx);
  click(frame->rbtnNamedSht);
  click(frame->rbtnCellRanges);
  click(frame->cbtnSheetHeader);
  click(frame->cbtnRangesCol);
  click(frame->cbtnMergeTransverse);
  // Ten clicks must give exactly these ten entries in this order; a handler that ran twice for one
  // click would fail the comparison.
  const std::vector<std::string> expected = {
      "on_lblSrcFolder_click",
      "on_lblSaveFolder_click",
      "on_lblExplain_click",
      "on_btnMerge_click",
      "on_btnXlsToXlsx_click",
      "on_rbtnSelSht_click 指定名称Sheet",
      "on_rbtnSelCell_click 单元格区域",
      "on_cbtnSheetHeader_click 1",      // after the toggle
      "on_cbtnRangesCol_click 1",        // after the toggle
      "on_cbtnMergeTransverse_click 1",  // after the toggle
  };
  EXPECT_EQ(frame->calls, expected);
  // The recording handlers set no variable, so these values come from the widgets' own reaction to
  // the click.
  EXPECT_TRUE(frame->bVarSheetHeader.get()) << "the click still toggles the variable";
  EXPECT_EQ(frame->sVarSelSht.get(), "指定名称Sheet");
  EXPECT_EQ(frame->sVarCellSel.get(), "单元格区域");
}

// Every widget lies inside the 960 x 394 window and gets at least the size it asks for,
// so no text is cut off.
std::string layout_faults(tk::Interp& interp) {
  // Gets one line for each fault, so an empty result means the layout is good. A widget that is
  // both outside and squeezed gets two lines.
  std::ostringstream faults;
  // Paths still to visit, used as a stack: the walk starts at the main window and adds the
  // children of each widget it takes off.
  std::vector<std::string> todo = {"."};
  while (!todo.empty()) {
    std::string w = todo.back();
    todo.pop_back();
    std::istringstream children(interp.eval({"winfo", "children", w}));
    // Tcl returns the children as a list, and splitting it at blanks works as long as no widget
    // name contains one.
    for (std::string c; children >> c;) todo.push_back(c);
    // The children are queued before this test, so those of a skipped widget are still visited.
    if (w == "." || interp.eval({"winfo", "ismapped", w}) != "1") continue;
    auto num = [&](const char* what) { return std::stoi(interp.eval({"winfo", what, w})); };
    // Tk gives screen coordinates; subtracting the main window's origin makes them relative to it.
    // A widget at 150 in a window at 50 has x = 100.
    const int x = num("rootx") - std::stoi(interp.eval({"winfo", "rootx", "."}));
    const int y = num("rooty") - std::stoi(interp.eval({"winfo", "rooty", "."}));
    const int width = num("width"), height = num("height");
    // Touching the edge is allowed: x = 900 with width 60 ends at 960 and passes, width 61 does
    // not.
    if (x < 0 || y < 0 || x + width > 960 || y + height > 394) {
      faults << w << " outside the window at " << x << "," << y << " " << width << "x" << height << "\n";
    }
    if (width < num("reqwidth") || height < num("reqheight")) {
      faults << w << " squeezed: " << width << "x" << height << " of " << num("reqwidth") << "x" << num("reqheight")
             << "\n";
    }
  }
  return faults.str();
}

TEST_F(MyFrameTest, LayoutFitsTheFixedWindowAlsoWithLongTexts) {
  EXPECT_EQ(layout_faults(*interp), "");
  // Long folders and status texts must not push the other widgets out of the window.
  const std::string long_path =
      "/" + std::string(40, 'x') + "/很长的文件夹名称很长的文件夹名称/" + std::string(200, 'y');
  // The path has 259 characters, so even at 4 pixels each it would need 1036, more than the
  // window's 960.
  frame->sVarLblSrcFolder.set(long_path);
  frame->sVarLblSaveFolder.set(long_path);
  frame->sVarLblShowFilePath.set(long_path + "/第1个工作簿.xlsx");
  frame->lblSerExplain.configure("text", "发现新版本,如无自动升级,请登录官网下载!");
  // Tk recomputes the geometry only when it handles events, so the measurements below need this
  // first.
  interp->update();
  std::string faults = layout_faults(*interp);
  // The long texts themselves are cut at the window's edge by design; nothing else may be.
  for (const char* allowed : {"lblSrcFolder", "lblSaveFolder", "lblShowFilePath"}) {
    std::istringstream lines(faults);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      // Each pass drops the lines that contain one allowed name and hands the rest to the next
      // pass. The match is on the whole line, so both kinds of fault are forgiven for that label.
      if (line.find(allowed) == std::string::npos) kept += line + "\n";
    }
    faults = kept;
  }
  EXPECT_EQ(faults, "");
  // layout_faults skips unmapped widgets, so a progress bar dropped for lack of room would go
  // unnoticed without this check.
  EXPECT_EQ(interp->eval({"winfo", "ismapped", frame->pbarProgress.path()}), "1");
}

TEST_F(MyFrameTest, TextsUseAChineseFontThatIsPresent) {
  // "font actual" reports the family Tk really uses after any substitution, not the one that was
  // asked for.
  const std::string family = interp->eval({"font", "actual", "TkDefaultFont", "-family"});
  EXPECT_TRUE(family == "Microsoft YaHei" || family == "Noto Sans CJK SC" || family == "Source Han Sans SC" ||
              family == "WenQuanYi Micro Hei" || family == "Droid Sans Fallback")
      << "no CJK font found; got " << family;
  for (const char* font : {"TkDefaultFont", "TkTextFont", "TkHeadingFont", "TkCaptionFont"}) {
    EXPECT_EQ(interp->eval({"font", "actual", font, "-family"}), family) << font;
  }
}

TEST_F(MyFrameTest, ProgressBarShowsDoneOfTotal) {
  struct Case {
    std::size_t done, total;
    const char* value;
    const char* maximum;
  };
  // Beyond the plain cases, 12 of 10 is capped at 10, and a total of 0 gives value 0 with maximum
  // 1, even with 4 done.
  for (Case c : {Case{0, 5, "0", "5"}, Case{3, 10, "3", "10"}, Case{10, 10, "10", "10"}, Case{12, 10, "10", "10"},
                 Case{4, 0, "0", "1"}}) {
    frame->set_progress(c.done, c.total);
    EXPECT_EQ(frame->pbarProgress.cget("value"), c.value) << c.done << "/" << c.total;
    EXPECT_EQ(frame->pbarProgress.cget("maximum"), c.maximum) << c.done << "/" << c.total;
  }
}

TEST_F(MyFrameTest, MainWindowOperations) {
  frame->title("Plicata3.2");
  EXPECT_EQ(frame->title(), "Plicata3.2");
  EXPECT_GT(frame->winfo_screenwidth(), 0);
  EXPECT_GT(frame->winfo_screenheight(), 0);
  EXPECT_NO_THROW(frame->iconbitmap(std::filesystem::path(TABULOR_SOURCE_DIR) / "images" / "ovk.ico"));
  EXPECT_THROW(frame->iconbitmap("/no/such/images/ovk.ico"), tk::Error);
  // Comes last because the calls above need the window. TearDown then deletes a frame whose window
  // is already gone, so its destructor has to cope with that.
  frame->destroy();
  EXPECT_FALSE(interp->main_window_exists());
}

}  // namespace
}  // namespace tabulor::ui
