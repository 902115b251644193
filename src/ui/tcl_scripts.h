// The window's Tcl scripts, each the text of its file in src/ui/tcl/, compiled in at build
// time. The interpreter evaluates them as they are.
#pragma once

namespace tabulor::ui::tcl {

// Font set-up and the density. The first CJK family present draws the Chinese texts with
// Chinese glyph forms; a family that is absent would silently fall back to another one.
// The window is laid out for 96 dpi and grows with the density the program was given
// (set_display_density; 96 unless told otherwise): point sizes follow `tk scaling`, and
// every distance of the layout is written in pixels at 96 dpi and goes through
// ::tabulor::px. So at 144 dpi the window is laid out as at 96, one and a half times the
// size, and the server's own density (which would clip the fixed window at 192 dpi) is
// never used. Also the standard dialogs' Chinese buttons.
extern const char kFontScript[];
// The theme and the styles of the window's widgets.
extern const char kThemeScript[];
// Long paths in the folder boxes and the status line: the box shows the end of the text,
// its start replaced by an ellipsis, since the last folders and the file name are what
// tells one path from another; resting the pointer on it shows the whole text. The boxes
// follow their variables (whoever sets them) and their own width.
extern const char kPathScript[];
// The window's widgets and their grid.
extern const char kLayoutScript[];
// The must-read note's dialog, ::tabulor::note_box. Every size comes from the fonts and
// from distances in millimetres, both of which follow `tk scaling`, so the dialog keeps its
// proportions at any screen density. The text label never wraps: the dialog takes the
// width of the longest line. Only on a screen narrower than that line does it wrap the
// text at the screen's width, rather than cut it off. The focus and grab helpers are Tk's
// own, the ones its message box uses on X11.
extern const char kNoteDialogScript[];

}  // namespace tabulor::ui::tcl
