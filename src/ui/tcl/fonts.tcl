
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
