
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
