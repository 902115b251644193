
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
# The whole text a box stands for: its variable's text, and after it the note and its
# aside, if any.
set ::tabulor::note() {}
set ::tabulor::aside() {}
proc ::tabulor::note_part {part label} {
  upvar #0 ::tabulor::$part parts
  if {[info exists parts($label)]} { return $parts($label) }
  return {}
}
proc ::tabulor::whole_text {label var} {
  set text [set ::$var]
  set note [::tabulor::note_part note $label][::tabulor::note_part aside $label]
  if {$note ne ""} { append text "　　" $note }
  return $text
}
# The end of tail that fits after keep and an ellipsis, in room.
proc ::tabulor::shortened {font room keep tail} {
  set lo 0
  set hi [string length $tail]
  while {$lo < $hi} {
    set mid [expr {($lo + $hi) / 2}]
    if {[font measure $font "$keep…[string range $tail $mid end]"] <= $room} { set hi $mid } else { set lo [expr {$mid + 1}] }
  }
  return "$keep…[string range $tail $lo end]"
}
# Shortened, a box with a note keeps its variable's text whole in front and the note in
# view: the aside goes first (it stays in the tooltip), then the note loses the start of
# what follows its first word ("已保存到 …/合并结果.xlsx"). Without a note the text loses
# its start.
proc ::tabulor::fit_end {label var args} {
  if {![winfo exists $label]} return
  set text [::tabulor::whole_text $label $var]
  set room [::tabulor::room_of $label]
  set font [::tabulor::font_of $label]
  if {[winfo width $label] <= 1 || [font measure $font $text] <= $room} {
    $label configure -text $text
    return
  }
  set note [::tabulor::note_part note $label]
  if {$note eq ""} {
    $label configure -text [::tabulor::shortened $font $room "" $text]
    return
  }
  set keep "[set ::$var]　　"
  if {[font measure $font $keep$note] <= $room} {
    $label configure -text $keep$note
    return
  }
  set space [string first " " $note]
  append keep [string range $note 0 $space]
  $label configure -text [::tabulor::shortened $font $room $keep [string range $note [expr {$space + 1}] end]]
}
# A new text ends the note that belonged to the old one.
proc ::tabulor::on_write {label var args} {
  set ::tabulor::note($label) {}
  set ::tabulor::aside($label) {}
  ::tabulor::fit_end $label $var
}
proc ::tabulor::note_of {label} { return [::tabulor::note_part note $label][::tabulor::note_part aside $label] }
proc ::tabulor::set_note {label var note aside} {
  set ::tabulor::note($label) $note
  set ::tabulor::aside($label) $aside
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
