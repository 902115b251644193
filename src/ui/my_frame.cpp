#include "ui/my_frame.h"

#include <string>
#include <utility>

#include "platform/paths.h"
#include "platform/program_files.h"

namespace tabulor::ui {

namespace {

// Widget paths. Every widget lives in a themed frame that fills the main window.
constexpr const char* kFolders = ".f.folders";
constexpr const char* kSheets = ".f.sheets";
constexpr const char* kCells = ".f.cells";
constexpr const char* kOptions = ".f.options";
constexpr const char* kActions = ".f.actions";
constexpr const char* kStatus = ".f.status";

std::string path_in(const char* parent, const char* name) { return std::string(parent) + "." + name; }

// Font and theme set-up. The first CJK family present draws the Chinese texts with Chinese
// glyph forms; a family that is absent would silently fall back to another one.
// The window is laid out for 96 dpi and grows with the density the program was given
// (set_display_density; 96 unless told otherwise): point sizes follow `tk scaling`, and
// every distance of the layout is written in pixels at 96 dpi and goes through
// ::tabulor::px. So at 144 dpi the window is laid out as at 96, one and a half times the
// size, and the server's own density (which would clip the fixed window at 192 dpi) is
// never used.
constexpr const char* kFontScript = R"tcl(
namespace eval ::tabulor {}
if {![info exists ::tabulor::dpi]} { set ::tabulor::dpi 96 }
tk scaling [expr {$::tabulor::dpi / 72.0}]
proc ::tabulor::px {args} { lmap n $args { expr {round($n * $::tabulor::dpi / 96.0)} } }
set ::tabulor_font_family {}
set families [font families]
foreach f {"Microsoft YaHei" "Noto Sans CJK SC" "Source Han Sans SC" "WenQuanYi Micro Hei" "Droid Sans Fallback"} {
  if {[lsearch -exact $families $f] >= 0} { set ::tabulor_font_family $f; break }
}
if {$::tabulor_font_family eq {}} { set ::tabulor_font_family [font actual TkDefaultFont -family] }
foreach name {TkDefaultFont TkTextFont TkHeadingFont TkMenuFont TkCaptionFont TkTooltipFont TkIconFont TkSmallCaptionFont} {
  font configure $name -family $::tabulor_font_family -size 10
}
font configure TkHeadingFont -weight bold
# The message boxes' texts, in the plain weight of the rest of the window.
font configure TkCaptionFont -weight normal
foreach {name options} {
  TabulorLinkFont {-size 10 -underline 1}
  TabulorButtonFont {-size 10 -weight bold}
  TabulorHintFont {-size 9}
} {
  if {$name ni [font names]} { font create $name -family $::tabulor_font_family {*}$options }
}
# Message boxes wide enough that a long path in them is not broken.
option add *Dialog.msg.wrapLength 6i userDefault
# Answer buttons of the standard dialogs in Chinese, like the rest of the window. Tk's own
# Chinese catalogue labels Yes and No as 确定 and 取消, which reads as OK and Cancel: a
# question is answered 是 or 否, as on Windows.
catch {
  package require msgcat
  ::msgcat::mclocale zh_cn
  namespace eval ::tk {
    ::msgcat::mcset zh_cn "&Yes" "&是"
    ::msgcat::mcset zh_cn "&No" "&否"
    ::msgcat::mcset zh_cn "Yes" "是"
    ::msgcat::mcset zh_cn "No" "否"
  }
}
)tcl";

constexpr const char* kThemeScript = R"tcl(
if {"vista" in [ttk::style theme names]} { ttk::style theme use vista } else { ttk::style theme use clam }
# The theme's own distances are pixels at 96 dpi too: at another density they grow with the
# layout's, before the window's styles below set theirs.
if {$::tabulor::dpi != 96} {
  foreach style {. TButton TCheckbutton TRadiobutton TEntry TSpinbox TCombobox TLabel TLabelframe TProgressbar} {
    foreach option {-padding -indicatormargin -labelmargins -borderwidth -arrowsize} {
      set value [ttk::style configure $style $option]
      if {$value ne "" && [string is list $value] && [lsearch -not -regexp $value {^[0-9]+$}] < 0} {
        ttk::style configure $style $option [::tabulor::px {*}$value]
      }
    }
  }
}
set bg #f4f5f7
ttk::style configure . -background $bg
ttk::style configure TFrame -background $bg
ttk::style configure TLabelframe -background $bg -padding [::tabulor::px 10 0 10 4] -labeloutside false -labelmargins [::tabulor::px 10 0 6 0] -bordercolor #c3c8d0
ttk::style map TEntry -fieldbackground [list disabled #eceef1]
ttk::style map TSpinbox -fieldbackground [list disabled #eceef1]
ttk::style configure TLabelframe.Label -background $bg -foreground #2b4a7a -font TkHeadingFont
ttk::style configure TLabel -background $bg
ttk::style configure TRadiobutton -background $bg
ttk::style configure TCheckbutton -background $bg
ttk::style map TRadiobutton -background [list active $bg]
ttk::style map TCheckbutton -background [list active $bg]
ttk::style configure Path.TLabel -background white -foreground #1a1a1a -relief solid -borderwidth [::tabulor::px 1] -padding [::tabulor::px 8 2]
ttk::style configure Link.TLabel -foreground #1f5fbf -font TabulorLinkFont
# The clickable labels show when they have the keyboard focus.
ttk::style map Path.TLabel -background [list focus #e6efff]
ttk::style map Link.TLabel -background [list focus #e6efff]
ttk::style configure Hint.TLabel -foreground #6b7280 -font TabulorHintFont
ttk::style configure Status.TLabel -foreground #1a1a1a
ttk::style configure Horizontal.TProgressbar -background #4a7fd0 -troughcolor #e3e6ea -bordercolor #c3c8d0 -lightcolor #6b98dd -darkcolor #3f6fba
ttk::style configure Job.TButton -font TabulorButtonFont -padding [::tabulor::px 18 3]
. configure -background $bg
)tcl";

// Long paths in the folder boxes and the status line: the box shows the end of the text,
// its start replaced by an ellipsis, since the last folders and the file name are what
// tells one path from another; resting the pointer on it shows the whole text. The boxes
// follow their variables (whoever sets them) and their own width.
constexpr const char* kPathScript = R"tcl(
namespace eval ::tabulor {}
proc ::tabulor::room_of {label} {
  set style [$label cget -style]
  if {$style eq ""} { set style [winfo class $label] }
  set pad [ttk::style lookup $style -padding]
  set left [lindex [concat $pad 0] 0]
  set right [expr {[llength $pad] >= 3 ? [lindex $pad 2] : $left}]
  set border [ttk::style lookup $style -borderwidth]
  if {![string is integer -strict $border]} { set border 0 }
  return [expr {[winfo width $label] - $left - $right - 2 * $border - 2}]
}
proc ::tabulor::font_of {label} {
  set style [$label cget -style]
  if {$style eq ""} { set style [winfo class $label] }
  set font [ttk::style lookup $style -font]
  if {$font eq ""} { set font TkDefaultFont }
  return $font
}
# The whole text a box stands for: its variable's text, and after it the note, if any.
# Shortened, the note loses its start, and the variable's text stays whole in front of it.
set ::tabulor::note() {}
proc ::tabulor::whole_text {label var} {
  set text [set ::$var]
  if {[info exists ::tabulor::note($label)] && $::tabulor::note($label) ne ""} { append text "　　" $::tabulor::note($label) }
  return $text
}
proc ::tabulor::fit_end {label var args} {
  if {![winfo exists $label]} return
  set text [::tabulor::whole_text $label $var]
  set room [::tabulor::room_of $label]
  set font [::tabulor::font_of $label]
  if {[winfo width $label] <= 1 || [font measure $font $text] <= $room} {
    $label configure -text $text
    return
  }
  set keep ""
  set tail $text
  if {[info exists ::tabulor::note($label)] && $::tabulor::note($label) ne ""} {
    set keep "[set ::$var]　　"
    set tail $::tabulor::note($label)
  }
  # The longest end that fits after the ellipsis.
  set lo 0
  set hi [string length $tail]
  while {$lo < $hi} {
    set mid [expr {($lo + $hi) / 2}]
    if {[font measure $font "$keep…[string range $tail $mid end]"] <= $room} { set hi $mid } else { set lo [expr {$mid + 1}] }
  }
  $label configure -text "$keep…[string range $tail $lo end]"
}
# A new text ends the note that belonged to the old one.
proc ::tabulor::on_write {label var args} {
  set ::tabulor::note($label) {}
  ::tabulor::fit_end $label $var
}
proc ::tabulor::note_of {label} {
  if {[info exists ::tabulor::note($label)]} { return $::tabulor::note($label) }
  return {}
}
proc ::tabulor::set_note {label var note} {
  set ::tabulor::note($label) $note
  ::tabulor::fit_end $label $var
}
proc ::tabulor::show_end {label var} {
  trace add variable ::$var write [list ::tabulor::on_write $label $var]
  bind $label <Configure> [list ::tabulor::fit_end $label $var]
  bind $label <Enter> [list ::tabulor::tip_later $label $var]
  bind $label <Leave> ::tabulor::tip_hide
  bind $label <ButtonPress> +::tabulor::tip_hide
  bind $label <KeyPress> +::tabulor::tip_hide
  ::tabulor::fit_end $label $var
}
set ::tabulor::tip_pending {}
proc ::tabulor::tip_later {label var} {
  ::tabulor::tip_hide
  set ::tabulor::tip_pending [after 300 [list ::tabulor::tip_show $label $var]]
}
# The whole text below the box, while it is shown shortened.
proc ::tabulor::tip_show {label var} {
  ::tabulor::tip_hide
  if {![winfo exists $label]} return
  set text [::tabulor::whole_text $label $var]
  if {[$label cget -text] eq $text} return
  set tip .tabulorTip
  toplevel $tip -background #6b7280 -borderwidth 0
  wm overrideredirect $tip 1
  label $tip.text -text $text -background #fffbe6 -foreground #1a1a1a -font TkTooltipFont -justify left \
      -padx [::tabulor::px 6] -pady [::tabulor::px 3]
  pack $tip.text -padx [::tabulor::px 1] -pady [::tabulor::px 1]
  # Its right end under the box's, and all of it on the screen.
  update idletasks
  set width [winfo reqwidth $tip]
  set x [expr {[winfo rootx $label] + [winfo width $label] - $width}]
  set x [expr {max(0, min($x, [winfo screenwidth $label] - $width))}]
  wm geometry $tip +$x+[expr {[winfo rooty $label] + [winfo height $label] + [::tabulor::px 2]}]
}
proc ::tabulor::tip_hide {args} {
  after cancel $::tabulor::tip_pending
  set ::tabulor::tip_pending {}
  destroy .tabulorTip
}
)tcl";

constexpr const char* kLayoutScript = R"tcl(
ttk::frame .f -padding [::tabulor::px 14 4 14 6]
pack .f -fill both -expand 1
grid columnconfigure .f 0 -weight 1

# Folders: click a path box to choose.
ttk::labelframe .f.folders -text " 文件夹（单击路径选择） "
ttk::label .f.folders.srcCaption -text "Excel文件所在文件夹："
ttk::label .f.folders.lblSrcFolder -style Path.TLabel -cursor hand2 -anchor w -width 1
ttk::label .f.folders.saveCaption -text "合并结果保存文件夹："
ttk::label .f.folders.lblSaveFolder -style Path.TLabel -cursor hand2 -anchor w -width 1
grid .f.folders.srcCaption .f.folders.lblSrcFolder -sticky w -pady [::tabulor::px 2 1]
grid .f.folders.saveCaption .f.folders.lblSaveFolder -sticky w -pady [::tabulor::px 3 1]
grid configure .f.folders.lblSrcFolder .f.folders.lblSaveFolder -sticky ew
grid columnconfigure .f.folders 1 -weight 1

# Which sheets of each workbook.
ttk::labelframe .f.sheets -text " 合并哪些Sheet "
ttk::radiobutton .f.sheets.rbtnAllSht -text 所有Sheet -value 所有Sheet -variable sVarSelSht
ttk::radiobutton .f.sheets.rbtnNthSht -text 指定第N个Sheet -value 指定第N个Sheet -variable sVarSelSht
ttk::label .f.sheets.nCaption -text "N ="
ttk::spinbox .f.sheets.sboxShtNum -from 1 -to 9999 -increment 1 -width 6
ttk::radiobutton .f.sheets.rbtnNamedSht -text 指定名称Sheet -value 指定名称Sheet -variable sVarSelSht
ttk::entry .f.sheets.entryShtName -width 26
grid .f.sheets.rbtnAllSht .f.sheets.rbtnNthSht .f.sheets.nCaption .f.sheets.sboxShtNum \
     .f.sheets.rbtnNamedSht .f.sheets.entryShtName -sticky w
grid configure .f.sheets.rbtnNthSht .f.sheets.rbtnNamedSht -padx [::tabulor::px 36 4]
grid configure .f.sheets.nCaption -padx [::tabulor::px 0 4]

# Which cells of each sheet.
ttk::labelframe .f.cells -text " 合并哪些单元格 "
ttk::radiobutton .f.cells.rbtnAllCells -text 所有已使用单元格 -value 所有已使用单元格 -variable sVarCellSel
ttk::radiobutton .f.cells.rbtnCellRanges -text 单元格区域 -value 单元格区域 -variable sVarCellSel
ttk::entry .f.cells.entryCellRange -width 36
ttk::label .f.cells.hint -text "例如 A1:C3,E:F,2:40（多个区域用逗号分隔）" -style Hint.TLabel
grid .f.cells.rbtnAllCells .f.cells.rbtnCellRanges .f.cells.entryCellRange .f.cells.hint -sticky w
grid configure .f.cells.rbtnCellRanges -padx [::tabulor::px 36 4]
grid configure .f.cells.hint -padx [::tabulor::px 10 0]

# How the rows are laid out.
ttk::labelframe .f.options -text " 合并方式 "
ttk::checkbutton .f.options.cbtnAddFileNameCol -text 添加文件名列 -variable bVarAddFileNameCol
ttk::checkbutton .f.options.cbtnAddSheetNameCol -text 添加Sheet名列 -variable bVarAddSheetNameCol
ttk::checkbutton .f.options.cbtnSheetHeader -text "有表头（只保留一份），表头行数" -variable bVarSheetHeader
ttk::spinbox .f.options.sboxSheetHeader -from 1 -to 9999 -increment 1 -width 5 -textvariable sVarSheetHeaderNum
ttk::checkbutton .f.options.cbtnRangesCol -text 每个Sheet合并为一行 -variable bVarRangesCol
ttk::checkbutton .f.options.cbtnMergeTransverse -text 横向合并（左右并排） -variable bVarMergeTransverse
grid .f.options.cbtnAddFileNameCol .f.options.cbtnAddSheetNameCol .f.options.cbtnSheetHeader \
     .f.options.sboxSheetHeader .f.options.cbtnRangesCol .f.options.cbtnMergeTransverse -sticky w
grid configure .f.options.cbtnAddSheetNameCol .f.options.cbtnSheetHeader \
     .f.options.cbtnRangesCol .f.options.cbtnMergeTransverse -padx [::tabulor::px 24 0]
grid configure .f.options.sboxSheetHeader -padx [::tabulor::px 4 0]
# Depends on the header rows, so it stands under their check button.
ttk::checkbutton .f.options.cbtnAlignByHeader -text 按表头名称对齐列 -variable bVarAlignByHeader
grid x x .f.options.cbtnAlignByHeader -sticky w -padx [::tabulor::px 24 0] -columnspan 2

# The two jobs, the notice of the version check and the usage notes.
ttk::frame .f.actions
ttk::button .f.actions.btnMerge -text 开始合并 -style Job.TButton
ttk::button .f.actions.btnXlsToXlsx -text xls批量转xlsx -style Job.TButton
ttk::label .f.actions.lblSerExplain -text "" -anchor e
ttk::label .f.actions.lblExplain -text 必读说明 -style Link.TLabel -cursor hand2
grid .f.actions.btnMerge .f.actions.btnXlsToXlsx .f.actions.lblSerExplain .f.actions.lblExplain -sticky w
grid configure .f.actions.btnXlsToXlsx -padx [::tabulor::px 12 0]
grid configure .f.actions.lblSerExplain -sticky ew -padx [::tabulor::px 12 12]
grid columnconfigure .f.actions 2 -weight 1

# Status line and progress of the running job.
ttk::frame .f.status
ttk::label .f.status.caption -text "状态："
ttk::label .f.status.lblShowFilePath -style Status.TLabel -anchor w -width 1
ttk::progressbar .f.status.pbarProgress -mode determinate -orient horizontal -length [::tabulor::px 200] -maximum 1 -value 0
grid .f.status.caption .f.status.lblShowFilePath .f.status.pbarProgress -sticky w
grid configure .f.status.lblShowFilePath -sticky ew
grid configure .f.status.pbarProgress -padx [::tabulor::px 12 0]
grid columnconfigure .f.status 1 -weight 1

grid .f.folders -sticky ew -pady [::tabulor::px 0 4]
grid .f.sheets -sticky ew -pady [::tabulor::px 4]
grid .f.cells -sticky ew -pady [::tabulor::px 4]
grid .f.options -sticky ew -pady [::tabulor::px 4]
grid .f.actions -sticky ew -pady [::tabulor::px 6 4]
grid .f.status -sticky ew -pady [::tabulor::px 4 0]
)tcl";

}  // namespace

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
      btnMerge(interp, path_in(kActions, "btnMerge")),
      btnXlsToXlsx(interp, path_in(kActions, "btnXlsToXlsx")),
      pbarProgress(interp, path_in(kStatus, "pbarProgress")),
      interp_(&interp) {
  set_up_fonts_and_theme();
  build();
  bind_handlers();
}

void set_display_density(tk::Interp& interp, int dpi) {
  if (dpi <= 0) dpi = 96;
  interp.eval({"namespace", "eval", "::tabulor", ""});
  interp.eval({"set", "::tabulor::dpi", std::to_string(dpi)});
}

std::string use_chinese_text(tk::Interp& interp) {
  interp.eval_script(kFontScript);
  return interp.get_var("::tabulor_font_family");
}

void MyFrame::set_up_fonts_and_theme() {
  font_family_ = use_chinese_text(*interp_);
  interp_->eval_script(kThemeScript);
}

void MyFrame::build() {
  interp_->eval_script(kPathScript);
  interp_->eval_script(kLayoutScript);
  for (const auto& [label, var] : {std::pair{&lblSrcFolder, &sVarLblSrcFolder}, std::pair{&lblSaveFolder, &sVarLblSaveFolder},
                                   std::pair{&lblShowFilePath, &sVarLblShowFilePath}}) {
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
    label->configure("takefocus", "1");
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
      in.eval({"bind", w->path(), sequence, "ttk::button::activate %W; break"});
    }
  }
  for (const tk::Widget* w : {&rbtnAllSht, &rbtnNthSht, &rbtnNamedSht}) {
    in.set_command(w->path(), [this, path = w->path()] { on_rbtnSelSht_click(tk::Event{path}); });
  }
  for (const tk::Widget* w : {&rbtnAllCells, &rbtnCellRanges}) {
    in.set_command(w->path(), [this, path = w->path()] { on_rbtnSelCell_click(tk::Event{path}); });
  }
  in.set_command(cbtnSheetHeader.path(),
                 [this] { on_cbtnSheetHeader_click(tk::Event{cbtnSheetHeader.path()}); });
  in.set_command(cbtnRangesCol.path(), [this] { on_cbtnRangesCol_click(); });
  in.set_command(cbtnMergeTransverse.path(), [this] { on_cbtnMergeTransverse_click(); });
}

void MyFrame::set_status_note(std::string_view note) {
  interp_->eval({"::tabulor::set_note", lblShowFilePath.path(), sVarLblShowFilePath.name(), note});
}

std::string MyFrame::status_note() const {
  return interp_->eval({"::tabulor::note_of", lblShowFilePath.path()});
}

void MyFrame::set_progress(std::size_t done, std::size_t total) {
  if (total == 0) {
    pbarProgress.configure("maximum", "1");
    pbarProgress.configure("value", "0");
    return;
  }
  if (done > total) done = total;
  pbarProgress.configure("maximum", std::to_string(total));
  pbarProgress.configure("value", std::to_string(done));
}

void MyFrame::title(std::string_view text) { interp_->eval({"wm", "title", ".", text}); }
std::string MyFrame::title() const { return interp_->eval({"wm", "title", "."}); }
void MyFrame::geometry(std::string_view text) { interp_->eval({"wm", "geometry", ".", text}); }
int MyFrame::winfo_screenwidth() const { return std::stoi(interp_->eval({"winfo", "screenwidth", "."})); }
int MyFrame::winfo_screenheight() const { return std::stoi(interp_->eval({"winfo", "screenheight", "."})); }

void MyFrame::iconbitmap(const std::filesystem::path& ico_file) {
  if constexpr (platform::kWindowIconFromIco) {
    interp_->eval({"wm", "iconbitmap", ".", "-default", platform::path_to_utf8(ico_file)});
  } else {
    std::filesystem::path png = ico_file;
    png.replace_extension(".png");
    std::string image = interp_->eval({"image", "create", "photo", "-file", platform::path_to_utf8(png)});
    interp_->eval({"wm", "iconphoto", ".", "-default", image});
  }
}

void MyFrame::protocol(const std::string& name, std::function<void()> handler) {
  interp_->protocol(".", name, std::move(handler));
}

void MyFrame::mainloop() { interp_->main_loop(); }
void MyFrame::destroy() { interp_->destroy_main_window(); }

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
