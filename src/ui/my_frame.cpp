/*
 * Builds the main window by running Tcl scripts in the interpreter, then drives it through C++
 * objects that refer to Tk variables and widgets by name. Construction follows a fixed order:
 * fonts and theme, then layout and starting widget states, then the event bindings, which need the
 * widgets to exist. User events travel from Tk through lambdas to the on_..._click methods. The
 * other methods pass short commands to Tcl for the status note, progress bar, title, geometry and
 * icon, so they too need the interpreter to be alive.
 */
#include "ui/my_frame.h"

#include <string>
#include <utility>

#include "platform/paths.h"
#include "platform/program_files.h"
#include "ui/tcl_scripts.h"

namespace tabulor::ui {

namespace {

// Widget paths. Every widget lives in a themed frame that fills the main window.
constexpr const char* kFolders = ".f.folders";
constexpr const char* kSheets = ".f.sheets";
constexpr const char* kCells = ".f.cells";
constexpr const char* kOptions = ".f.options";
constexpr const char* kActions = ".f.actions";
constexpr const char* kStatus = ".f.status";

// Tk separates the levels of a widget path with dots, so path_in(".f.sheets", "sboxShtNum") gives
// ".f.sheets.sboxShtNum".
std::string path_in(const char* parent, const char* name) { return std::string(parent) + "." + name; }

}  // namespace

// The initialisers only name the widgets: the layout script that makes them runs later, in
// build(). A path here must therefore match the one in that script. The frame keeps just the
// address of interp, so the interpreter has to outlive it.
MyFrame::MyFrame(tk::Interp& interp)
    : sVarLblSrcFolder(interp, "sVarLblSrcFolder"),
      sVarLblSaveFolder(interp, "sVarLblSaveFolder"),
      sVarLblShowFilePath(interp, "sVarLblShowFilePath"),
      sVarSelSht(interp, "sVarSelSht", kAllSheets),
      sVarCellSel(interp, "sVarCellSel", kAllUsedCells),
      sVarSheetHeaderNum(interp, "sVarSheetHeaderNum", "1"),
      bVarAddFileNameCol(interp, "bVarAddFileNameCol"),
      bVarAddSheetNameCol(interp, "bVarAddSheetNameCol"),
      bVarSheetHeader(interp, "bVarSheetHeader"),
      bVarRangesCol(interp, "bVarRangesCol"),
      bVarMergeTransverse(interp, "bVarMergeTransverse"),
      bVarAlignByHeader(interp, "bVarAlignByHeader"),
      bVarAllKinds(interp, "bVarAllKinds"),
      bVarAddRowNumber(interp, "bVarAddRowNumber"),
      bVarFileNameWithFolder(interp, "bVarFileNameWithFolder"),
      bVarReport(interp, "bVarReport"),
      lblSrcFolder(interp, path_in(kFolders, "lblSrcFolder")),
      lblSaveFolder(interp, path_in(kFolders, "lblSaveFolder")),
      lblExplain(interp, path_in(kActions, "lblExplain")),
      lblShowFilePath(interp, path_in(kStatus, "lblShowFilePath")),
      lblSerExplain(interp, path_in(kActions, "lblSerExplain")),
      rbtnAllSht(interp, path_in(kSheets, "rbtnAllSht")),
      rbtnNthSht(interp, path_in(kSheets, "rbtnNthSht")),
      rbtnNamedSht(interp, path_in(kSheets, "rbtnNamedSht")),
      rbtnAllCells(interp, path_in(kCells, "rbtnAllCells")),
      rbtnCellRanges(interp, path_in(kCells, "rbtnCellRanges")),
      sboxShtNum(interp, path_in(kSheets, "sboxShtNum")),
      entryShtName(interp, path_in(kSheets, "entryShtName")),
      entryCellRange(interp, path_in(kCells, "entryCellRange")),
      cbtnAddFileNameCol(interp, path_in(kOptions, "cbtnAddFileNameCol")),
      cbtnAddSheetNameCol(interp, path_in(kOptions, "cbtnAddSheetNameCol")),
      cbtnSheetHeader(interp, path_in(kOptions, "cbtnSheetHeader")),
      sboxSheetHeader(interp, path_in(kOptions, "sboxSheetHeader")),
      cbtnRangesCol(interp, path_in(kOptions, "cbtnRangesCol")),
      cbtnMergeTransverse(interp, path_in(kOptions, "cbtnMergeTransverse")),
      cbtnAlignByHeader(interp, path_in(kOptions, "cbtnAlignByHeader")),
      cbtnAllKinds(interp, path_in(kOptions, "cbtnAllKinds")),
      cbtnAddRowNumber(interp, path_in(kOptions, "cbtnAddRowNumber")),
      cbtnFileNameWithFolder(interp, path_in(kOptions, "cbtnFileNameWithFolder")),
      cbtnReport(interp, path_in(kOptions, "cbtnReport")),
      btnMerge(interp, path_in(kActions, "btnMerge")),
      btnXlsToXlsx(interp, path_in(kActions, "btnXlsToXlsx")),
      pbarProgress(interp, path_in(kStatus, "pbarProgress")),
      interp_(&interp) {
  // build() configures widgets and bind_handlers() attaches commands to them, so neither can run
  // before the layout script has made them; fonts and styles are set up first, so that the layout
  // can draw on them.
  set_up_fonts_and_theme();
  build();
  bind_handlers();
}

// Leaves the density in a Tcl variable. It has to be called before a MyFrame is constructed,
// because the constructor runs the font script, which also sets up the density.
void set_display_density(tk::Interp& interp, int dpi) {
  // A zero or negative value falls back to 96, the density at which the layout's distances are
  // written.
  if (dpi <= 0) dpi = 96;
  // An empty body creates the namespace if it is missing and changes nothing if it exists. Without
  // it the next command would fail, as Tcl does not set a variable in an unknown namespace.
  interp.eval({"namespace", "eval", "::tabulor", ""});
  interp.eval({"set", "::tabulor::dpi", std::to_string(dpi)});
}

// The font script leaves the name of the family in a global Tcl variable, which is read back here;
// reading it before the script has run would find nothing set by it.
std::string use_chinese_text(tk::Interp& interp) {
  interp.eval_script(tcl::kFontScript);
  return interp.get_var("::tabulor_font_family");
}

void MyFrame::set_up_fonts_and_theme() {
  font_family_ = use_chinese_text(*interp_);
  interp_->eval_script(tcl::kThemeScript);
}

void MyFrame::build() {
  // The path script goes first: it supplies the handling of long paths that the loop below
  // attaches to the three labels.
  interp_->eval_script(tcl::kPathScript);
  interp_->eval_script(tcl::kLayoutScript);
  for (const auto& [label, var] :
       {std::pair{&lblSrcFolder, &sVarLblSrcFolder}, std::pair{&lblSaveFolder, &sVarLblSaveFolder},
        std::pair{&lblShowFilePath, &sVarLblShowFilePath}}) {
    // The variable is passed by name, not by value, so that the Tcl side can follow later changes
    // to it.
    interp_->eval({"::tabulor::show_end", label->path(), var->name()});
  }
  // Initial values: every sheet, every used cell, one header row, N = 1; the inputs that
  // belong to the options not chosen are disabled to match.
  sboxShtNum.set_text("1");
  sboxShtNum.configure("state", DISABLED);
  entryShtName.configure("state", DISABLED);
  entryCellRange.configure("state", DISABLED);
  sboxSheetHeader.configure("state", DISABLED);
  cbtnAlignByHeader.configure("state", DISABLED);  // no header yet
  // The window cannot be made smaller than its controls need: none of them is hidden.
  interp_->eval_script("update idletasks; wm minsize . [winfo reqwidth .] [winfo reqheight .]");
}

// The lambdas capture this, so the frame must neither move nor be destroyed while Tk can still
// deliver events to them.
void MyFrame::bind_handlers() {
  tk::Interp& in = *interp_;
  // The clickable labels act on a click, and, since they take the keyboard focus in
  // turn with the other controls, on Return and Space as well.
  const std::pair<const tk::Widget*, std::function<void(const tk::Event&)>> labels[] = {
      {&lblSrcFolder, [this](const tk::Event& e) { on_lblSrcFolder_click(e); }},
      {&lblSaveFolder, [this](const tk::Event& e) { on_lblSaveFolder_click(e); }},
      {&lblExplain, [this](const tk::Event& e) { on_lblExplain_click(e); }},
  };
  for (const auto& [label, handler] : labels) {
    // Tab traversal passes over a plain label by default; without this the key bindings below
    // could not be reached from the keyboard.
    label->configure("takefocus", "1");
    // The Enter key of the numeric keypad has its own keysym, so binding Return alone would miss
    // it.
    for (const char* sequence : {"<Button-1>", "<Key-Return>", "<Key-KP_Enter>", "<Key-space>"}) {
      in.bind(label->path(), sequence, handler);
    }
  }
  // Buttons, radio and check buttons act through their command: after the change, when
  // the mouse is released over them (pressing and moving off cancels), and on Space, so
  // the enabled inputs always match what is selected however it was selected.
  in.set_command(btnMerge.path(), [this] { on_btnMerge_click(tk::Event{btnMerge.path()}); });
  in.set_command(btnXlsToXlsx.path(), [this] { on_btnXlsToXlsx_click(); });
  for (const tk::Widget* w : {&btnMerge, &btnXlsToXlsx}) {
    // Return as well as Space presses the focused job button.
    for (const char* sequence : {"<Key-Return>", "<Key-KP_Enter>"}) {
      // Tk replaces %W with the path of the focused button, and activating it runs the command set
      // above, so the key ends in the same handler as a click. Bindings on the widget run before
      // those of its class; break stops the later ones from handling the key as well.
      in.eval({"bind", w->path(), sequence, "ttk::button::activate %W; break"});
    }
  }
  for (const tk::Widget* w : {&rbtnAllSht, &rbtnNthSht, &rbtnNamedSht}) {
    // A command brings no Tk event with it, so one is made from the widget's path, which lets the
    // shared handler tell which button was chosen. The closure holds its own copy of the path,
    // since w is gone when the command runs.
    in.set_command(w->path(), [this, path = w->path()] { on_rbtnSelSht_click(tk::Event{path}); });
  }
  for (const tk::Widget* w : {&rbtnAllCells, &rbtnCellRanges}) {
    in.set_command(w->path(), [this, path = w->path()] { on_rbtnSelCell_click(tk::Event{path}); });
  }
  in.set_command(cbtnSheetHeader.path(), [this] { on_cbtnSheetHeader_click(tk::Event{cbtnSheetHeader.path()}); });
  in.set_command(cbtnRangesCol.path(), [this] { on_cbtnRangesCol_click(); });
  in.set_command(cbtnMergeTransverse.path(), [this] { on_cbtnMergeTransverse_click(); });
}

// The label and its variable are both named in the call, and the note and the aside stay separate
// arguments, so the script can treat the two texts differently.
void MyFrame::set_status_note(std::string_view note, std::string_view aside) {
  interp_->eval({"::tabulor::set_note", lblShowFilePath.path(), sVarLblShowFilePath.name(), note, aside});
}

// No copy of the note is kept in C++; it is asked of the Tcl side by the label's path.
std::string MyFrame::status_note() const { return interp_->eval({"::tabulor::note_of", lblShowFilePath.path()}); }

// The bar's range is the total itself, not a percentage: 3 of 12 sets maximum 12 and value 3. A
// total of zero has no meaningful share, so it is drawn as 0 of 1, an empty bar.
void MyFrame::set_progress(std::size_t done, std::size_t total) {
  if (total == 0) {
    pbarProgress.configure("maximum", "1");
    pbarProgress.configure("value", "0");
    return;
  }
  // A count past the end shows a full bar: 12 of 10 becomes 10 of 10.
  if (done > total) done = total;
  pbarProgress.configure("maximum", std::to_string(total));
  pbarProgress.configure("value", std::to_string(done));
}

void MyFrame::title(std::string_view text) { interp_->eval({"wm", "title", ".", text}); }
std::string MyFrame::title() const { return interp_->eval({"wm", "title", "."}); }
void MyFrame::geometry(std::string_view text) { interp_->eval({"wm", "geometry", ".", text}); }
// Tk answers in pixels as decimal text; stoi throws if the answer is not a number.
int MyFrame::winfo_screenwidth() const { return std::stoi(interp_->eval({"winfo", "screenwidth", "."})); }
int MyFrame::winfo_screenheight() const { return std::stoi(interp_->eval({"winfo", "screenheight", "."})); }

// The platform constant picks the branch at compile time. In both, -default extends the icon to
// windows opened later, not just the main one.
void MyFrame::iconbitmap(const std::filesystem::path& ico_file) {
  if constexpr (platform::kWindowIconFromIco) {
    interp_->eval({"wm", "iconbitmap", ".", "-default", platform::path_to_utf8(ico_file)});
  } else {
    // The PNG is expected beside the icon file under the same stem: app.ico leads to app.png.
    std::filesystem::path png = ico_file;
    png.replace_extension(".png");
    // Tcl returns the name it generated for the image, and iconphoto takes that name, not a file.
    std::string image = interp_->eval({"image", "create", "photo", "-file", platform::path_to_utf8(png)});
    interp_->eval({"wm", "iconphoto", ".", "-default", image});
  }
}

// Once WM_DELETE_WINDOW has a handler, Tk no longer closes the window by itself, so that handler
// has to lead to destroy() when the window should go.
void MyFrame::protocol(const std::string& name, std::function<void()> handler) {
  interp_->protocol(".", name, std::move(handler));
}

void MyFrame::mainloop() { interp_->main_loop(); }
void MyFrame::destroy() { interp_->destroy_main_window(); }

// With these bodies a click does nothing beyond what Tk does on its own, such as moving a radio
// button's selection.
void MyFrame::on_lblSrcFolder_click(const tk::Event&) {}
void MyFrame::on_lblSaveFolder_click(const tk::Event&) {}
void MyFrame::on_lblExplain_click(const tk::Event&) {}
void MyFrame::on_btnMerge_click(const tk::Event&) {}
void MyFrame::on_btnXlsToXlsx_click() {}
void MyFrame::on_rbtnSelSht_click(const tk::Event&) {}
void MyFrame::on_rbtnSelCell_click(const tk::Event&) {}
void MyFrame::on_cbtnSheetHeader_click(const tk::Event&) {}
void MyFrame::on_cbtnRangesCol_click() {}
void MyFrame::on_cbtnMergeTransverse_click() {}

}  // namespace tabulor::ui
