
namespace eval ::tabulor {}
# Places the withdrawn top-level w with its middle on the main window's middle, and shows
# it. `wm geometry` places a window's frame, the title bar and borders included, while the
# sizes Tk knows are those of the inside; the frame's offset is taken to be the main
# window's own. The whole dialog stays on the screen. When the main window is not shown,
# the dialog is centred on the screen.
proc ::tabulor::place_on_main {w} {
  update idletasks
  set width [winfo reqwidth $w]
  set height [winfo reqheight $w]
  set dx 0
  set dy 0
  if {[winfo ismapped .]} {
    set x [expr {[winfo rootx .] + ([winfo width .] - $width) / 2}]
    set y [expr {[winfo rooty .] + ([winfo height .] - $height) / 2}]
    if {[regexp {^\d+x\d+\+(-?\d+)\+(-?\d+)$} [wm geometry .] -> fx fy]} {
      set dx [expr {[winfo rootx .] - $fx}]
      set dy [expr {[winfo rooty .] - $fy}]
    }
  } else {
    set x [expr {[winfo vrootx $w] + ([winfo vrootwidth $w] - $width) / 2}]
    set y [expr {[winfo vrooty $w] + ([winfo vrootheight $w] - $height) / 2}]
  }
  set x [expr {max($x - $dx, [winfo vrootx $w])}]
  set y [expr {max($y - $dy, [winfo vrooty $w])}]
  set x [expr {min($x, max([winfo vrootx $w], [winfo vrootx $w] + [winfo vrootwidth $w] - $width - 2 * $dx))}]
  set y [expr {min($y, max([winfo vrooty $w], [winfo vrooty $w] + [winfo vrootheight $w] - $height - $dy - $dx))}]
  wm geometry $w +$x+$y
  wm deiconify $w
}
proc ::tabulor::note_box {args} {
  array set opt {-title {} -message {}}
  array set opt $args
  set w .tabulorNote
  destroy $w
  set ::tabulor::note_answer {}
  toplevel $w -class TabulorNote
  wm withdraw $w
  wm title $w $opt(-title)
  wm resizable $w 0 0
  wm iconname $w $opt(-title)
  if {[winfo viewable .]} { wm transient $w . }
  if {[tk windowingsystem] eq "x11"} { wm attributes $w -type dialog }
  # The close button of the title bar answers as OK does.
  wm protocol $w WM_DELETE_WINDOW [list $w.ok invoke]

  ttk::frame $w.body -padding {4m 4m 4m 3m}
  pack $w.body -fill both -expand 1
  ttk::label $w.icon -image ::tk::icons::information
  ttk::label $w.text -text $opt(-message) -justify left -anchor nw -font TkCaptionFont -wraplength 0
  ttk::button $w.ok -text 确定 -default active -command [list set ::tabulor::note_answer ok]
  grid $w.icon $w.text -in $w.body -sticky nw
  grid configure $w.text -padx {3m 0}
  grid $w.ok -in $w.body -row 1 -column 0 -columnspan 2 -pady {4m 0}

  # Return, Enter and Escape answer from anywhere in the dialog; Space presses the button,
  # which holds the focus (and the dialog itself, should the focus be there).
  foreach key {<Key-Return> <Key-KP_Enter> <Key-Escape>} { bind $w $key [list $w.ok invoke] }
  bind $w <Key-space> [list apply {{w target} { if {$target eq $w} { $w.ok invoke } }} $w %W]
  # Destroyed with the main window: the wait below ends without an answer.
  bind $w.text <Destroy> {set ::tabulor::note_answer {}}

  update idletasks
  set room [expr {[winfo vrootwidth $w] - ([winfo reqwidth $w] - [winfo reqwidth $w.text])}]
  if {[winfo reqwidth $w.text] > $room} { $w.text configure -wraplength $room }
  ::tabulor::place_on_main $w
  ::tk::SetFocusGrab $w $w.ok
  vwait ::tabulor::note_answer
  set answer $::tabulor::note_answer
  if {[winfo exists $w]} { ::tk::RestoreFocusGrab $w $w.ok }
  return $answer
}
