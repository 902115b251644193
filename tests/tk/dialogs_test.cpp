#include "tk/dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tk_fixture.h"

namespace tabulor::tk {
namespace {

using testing::TkTest;

// Stand-ins for the standard dialogs, defined in the interpreter: they record their
// arguments and return the next scripted answer.
void install_dialog_doubles(Interp& interp) {
  interp.eval_script(R"tcl(
    set ::calls {}
    set ::answers {}
    proc tk_messageBox {args} {
      lappend ::calls [linsert $args 0 tk_messageBox]
      set a [lindex $::answers 0]; set ::answers [lrange $::answers 1 end]; return $a
    }
    proc tk_chooseDirectory {args} {
      lappend ::calls [linsert $args 0 tk_chooseDirectory]
      set a [lindex $::answers 0]; set ::answers [lrange $::answers 1 end]; return $a
    }
  )tcl");
}

TEST_F(TkTest, MessageBoxesPassTypeIconTitleAndMessageAndMapTheAnswer) {
  install_dialog_doubles(*interp);
  interp->set_var("answers", "ok ok ok cancel yes no");
  show_info(*interp, "Message:", "有处理任务未完成,如需强行停止,请重启软件!");
  show_error(*interp, "Err Message:", "源文件夹路径不存在 [x] $y");
  EXPECT_TRUE(ask_ok_cancel(*interp, "Message:", "确定?"));
  EXPECT_FALSE(ask_ok_cancel(*interp, "Message:", "确定?"));
  EXPECT_TRUE(ask_yes_no(*interp, "Message:", "重启?"));
  EXPECT_FALSE(ask_yes_no(*interp, "Message:", "重启?"));

  EXPECT_EQ(interp->eval({"lindex", interp->get_var("calls"), "0"}),
            "tk_messageBox -type ok -icon info -title Message: -message "
            "有处理任务未完成,如需强行停止,请重启软件!");
  // The message is one word, its brackets and dollar untouched.
  EXPECT_EQ(interp->eval_script("lindex $::calls 1 end"), "源文件夹路径不存在 [x] $y");
  EXPECT_EQ(interp->eval_script("lrange [lindex $::calls 1] 1 4"), "-type ok -icon error");
  EXPECT_EQ(interp->eval_script("lrange [lindex $::calls 2] 1 4"), "-type okcancel -icon question");
  EXPECT_EQ(interp->eval_script("lrange [lindex $::calls 4] 1 4"), "-type yesno -icon question");
}

// A long path in a message is broken after its separators into lines of the width at most;
// a run without separators at the width; spaces, line breaks and short runs stay as they are.
TEST(MessageText, LongRunsBreakAfterTheirSeparators) {
  struct Case {
    const char* message;
    std::size_t width;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"无法读取该文件夹,是否跳过并继续？\n短 /a/b", 20, "无法读取该文件夹,是否跳过并继续？\n短 /a/b"},
      {"“/数据/二〇二三年/报表/很长的名字.xlsx”已损坏", 10, "“/数据/\n二〇二三年/报表/\n很长的名字.xlsx\n”已损坏"},
      {"C:\\用户\\甲乙丙丁\\文件夹 x", 10, "C:\\用户\\\n甲乙丙丁\\文件夹 x"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"ab/cdefghijkl", 4, "ab/\ncdef\nghij\nkl"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_long_runs(c.message, c.width), c.shown) << c.message;
}

TEST_F(TkTest, FolderChooserHasNoOptionsAndReturnsEmptyOnCancel) {
  install_dialog_doubles(*interp);
  interp->eval({"lappend", "answers", "/数据/in put", ""});
  EXPECT_EQ(choose_directory(*interp), "/数据/in put");
  EXPECT_EQ(choose_directory(*interp), "");
  EXPECT_EQ(interp->eval_script("lindex $::calls 0"), "tk_chooseDirectory");
}

TEST_F(TkTest, RealMessageBoxIsAnsweredThroughItsButtons) {
#ifdef _WIN32
  GTEST_SKIP() << "the dialog found and pressed here is Tk's own X11 one; on Windows tk_messageBox is the "
                  "system's dialog, which waits for a person";
#endif
  // The real dialog under the X server: answered by a script that presses its button once
  // it is mapped, so the binding's own arguments are accepted by Tk.
  interp->eval_script(R"tcl(
    proc press {} {
      foreach w [winfo children .] {
        if {[winfo class $w] eq "Dialog" && [winfo ismapped $w]} {
          $w.cancel invoke; return
        }
      }
      after 20 press
    }
    after 20 press
  )tcl");
  EXPECT_FALSE(ask_ok_cancel(*interp, "Message:", "修改工作正在进行,确定退出吗?"));
}

}  // namespace
}  // namespace tabulor::tk
