/*
 * Drives a real Tk interpreter from C++ and reads each effect back through Tcl, the file system or
 * a second program, so that values are checked on both sides of the binding. The fixture gives
 * every test its own interpreter, so procs, variables and widgets defined in one are unknown to
 * the next. Handlers are lambdas over the test's locals; they run on the test's own thread inside
 * the eval that triggers them, so their effects can be checked without locks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/run_command.h"
#include "support/temp_folder.h"
#include "tk/dispatcher.h"
#include "tk/widgets.h"
#include "tk_fixture.h"

namespace tabulor::tk {
namespace {

using testing::TkTest;
namespace fs = std::filesystem;

using namespace std::string_literals;

// Texts that a script-pasting binding would break or mangle: Tcl syntax, Chinese, a NUL
// byte and a character outside the BMP (Tcl keeps these differently inside).
const std::vector<std::string> kAwkwardTexts = {
    "",
    "plain",
    "D:\\data\\in",
    "$env(HOME) [exit] {unbalanced",
    "a \"quoted\" word; ${x}",
    "点击选择excel文件所在文件夹",
    "nul\0inside"s,
    "emoji 😀 and 𠀀",
    "line\nbreak\ttab",
};

TEST_F(TkTest, TextsCrossUnchangedAsVariablesAndCommandWords) {
  interp->eval_script("proc echo {x} { return $x }");
  // The list and llength pair also covers the empty text: list turns it into {}, one element,
  // where llength of the bare text would give 0.
  for (const std::string& text : kAwkwardTexts) {
    SCOPED_TRACE(text);
    interp->set_var("v", text);
    EXPECT_EQ(interp->get_var("v"), text);
    EXPECT_EQ(interp->eval({"echo", text}), text);
    // Tcl sees one word with the right number of characters, not a parsed script.
    EXPECT_EQ(interp->eval({"llength", interp->eval({"list", text})}), "1");
  }
  // The s suffix keeps all three characters; a length of 1 would mean that the text was cut at the
  // NUL.
  EXPECT_EQ(interp->eval({"string", "length", "a\0b"s}), "3");
}

TEST_F(TkTest, CommandCallbackReceivesWordsAndReportsExceptionsAsTclErrors) {
  std::vector<std::string> seen;
  interp->create_command("::probe", [&](const std::vector<std::string>& args) {
    seen = args;
    // args starts after the command's own name, so a call without arguments gives an empty vector
    // and args[0] needs the check before it.
    if (!args.empty() && args[0] == "fail") throw std::runtime_error("失败了");
    return std::string("结果");
  });
  EXPECT_EQ(interp->eval({"::probe", "一", "[two]", "$three"}), "结果");
  EXPECT_EQ(seen, (std::vector<std::string>{"一", "[two]", "$three"}));
  try {
    interp->eval({"::probe", "fail"});
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("失败了"), std::string::npos) << e.what();
  }
  // Seen from Tcl, the message must be exactly the exception's text; the C++ side above only
  // requires that what() contains it.
  EXPECT_EQ(interp->eval_script("catch {::probe fail} msg; set msg"), "失败了");
}

TEST_F(TkTest, BooleanVariablesAcceptEveryTclSpelling) {
  struct Case {
    const char* text;
    bool value;
  };
  for (Case c : {Case{"1", true}, Case{"0", false}, Case{"true", true}, Case{"no", false}, Case{"on", true},
                 Case{"off", false}}) {
    interp->set_var("b", c.text);
    EXPECT_EQ(interp->get_bool_var("b"), c.value) << c.text;
  }
  interp->set_var("b", "maybe");
  EXPECT_THROW(interp->get_bool_var("b"), Error);
  EXPECT_THROW(interp->get_var("no_such_variable"), Error);
  // Constructing the variable already writes its initial value to Tcl, as 1 for true.
  BoolVar flag(*interp, "flag", true);
  EXPECT_EQ(interp->get_var("flag"), "1");
  flag.set(false);
  EXPECT_FALSE(flag.get());
}

TEST_F(TkTest, FileNamesWithChineseReachTheFileSystemAsUtf8) {
  tabulor::testing::TempFolder dir;
  const std::string target = platform::path_to_utf8(dir / "数据 [1]");
  // In a script the space would split this name and the brackets would run a command; as one word
  // it is taken literally. glob returns a Tcl list, hence the braces around the name below.
  interp->eval({"file", "mkdir", target});
  EXPECT_TRUE(fs::is_directory(dir / "数据 [1]"));
  // And back: Tcl lists the folder under the same name.
  EXPECT_EQ(interp->eval({"glob", "-directory", dir.str(), "-tails", "*"}), "{数据 [1]}");
}

TEST_F(TkTest, WidgetOptionsStateAndTextOnThemedAndClassicWidgets) {
  interp->eval({"ttk::label", ".l", "-text", "提示"});
  interp->eval({"ttk::entry", ".e"});
  interp->eval({"entry", ".ce"});
  Widget label(*interp, ".l");
  Widget entry(*interp, ".e");
  Widget classic(*interp, ".ce");

  // Themed labels have no -fg option, so the short name must reach Tk as -foreground. Names work
  // with or without the leading dash.
  label.configure("fg", "gray");
  EXPECT_EQ(label.cget("foreground"), "gray");
  label.configure("text", "新的 {文字}");
  EXPECT_EQ(label.cget("-text"), "新的 {文字}");

  for (const Widget* w : {&entry, &classic}) {
    SCOPED_TRACE(w->path());
    EXPECT_FALSE(w->disabled());
    w->configure("state", "disabled");
    EXPECT_TRUE(w->disabled());
    w->set_text("Sheet 1");  // a disabled entry can still be filled by the program
    EXPECT_EQ(w->text(), "Sheet 1");
    // Tk ignores insert and delete on a disabled entry, so filling it must not leave it enabled as
    // a side effect.
    EXPECT_TRUE(w->disabled());
    w->configure("state", "normal");
    EXPECT_FALSE(w->disabled());
  }
  EXPECT_THROW(label.configure("no-such-option", "x"), Error);
}

TEST_F(TkTest, BindingsCommandsAndProtocolsCallTheirHandlers) {
  interp->eval({"ttk::button", ".b", "-text", "合并"});
  interp->eval({"pack", ".b"});
  std::vector<std::string> clicked;
  int commands = 0;
  int closes = 0;
  interp->bind(".b", "<Button-1>", [&](const Event& e) { clicked.push_back(e.widget); });
  interp->set_command(".b", [&] { ++commands; });
  interp->protocol(".", "WM_DELETE_WINDOW", [&] { ++closes; });
  interp->update();

  // Only a press is generated, which runs the binding but not the button's command; the single
  // count in commands comes from invoke.
  interp->eval({"event", "generate", ".b", "<Button-1>", "-x", "2", "-y", "2"});
  interp->eval({".b", "invoke"});
  // Runs the registered close script at global level, as Tk would, without needing a window
  // manager.
  interp->eval_script("uplevel #0 [wm protocol . WM_DELETE_WINDOW]");
  EXPECT_EQ(clicked, std::vector<std::string>{".b"});
  EXPECT_EQ(commands, 1);
  EXPECT_EQ(closes, 1);
}

TEST_F(TkTest, TclExitDestroysTheWindowInsteadOfEndingTheProcess) {
  ASSERT_TRUE(interp->main_window_exists());
  interp->eval({"exit"});
  EXPECT_FALSE(interp->main_window_exists());
  EXPECT_TRUE(interp->dispatcher()->is_shut_down());
  interp->destroy_main_window();  // harmless once gone
}

TEST_F(TkTest, MainLoopReturnsWhenTheWindowIsDestroyed) {
  // The timer must be set before main_loop, which blocks until the window is gone.
  interp->eval_script("after 20 {destroy .}");
  interp->main_loop();
  EXPECT_FALSE(interp->main_window_exists());
}

// Tk's send would let any program on the same X display run scripts in ours: the command
// is gone, the program is not on the display's list of Tk applications, and a script sent
// to its name does not run.
TEST_F(TkTest, NoOtherProgramCanRunScriptsInTheInterpreter) {
  EXPECT_EQ(interp->eval_script("info commands ::send"), "");
  if (interp->eval_script("tk windowingsystem") != "x11") GTEST_SKIP() << "send exists only on X11";
  const std::string name = interp->eval_script("tk appname");
  // The send is -async because this thread waits for wish and serves no events meanwhile: a
  // synchronous send that was accepted would never get its reply. catch prints 1 when send fails,
  // 0 when it is accepted.
  const std::string script =
      "wm withdraw .\n"
      "puts [winfo interps]\n"
      "puts [catch {send -async " +
      interp->eval({"list", name}) +
      " {set ::tabulor_sent 1}}]\n"
      "exit\n";
  const auto result = tabulor::testing::run_command(
      "printf '%s' " + tabulor::testing::shell_quote(std::string_view(script)) + " | wish");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::istringstream lines(result.output);
  std::string interps, send_failed;
  std::getline(lines, interps);
  std::getline(lines, send_failed);
  // lsearch gives -1 when no element equals the whole name, so a longer name that merely contains
  // it does not count.
  EXPECT_EQ(interp->eval({"lsearch", "-exact", interps, name}), "-1") << interps;
  EXPECT_EQ(send_failed, "1") << "send to " << name << " was accepted";
  // Serves events for about 200 ms (20 rounds of 10 ms), so that a script that did arrive would
  // have run before the check.
  for (int i = 0; i < 20; ++i) {
    interp->eval_script("after 10 {set ::tabulor_tick 1}; vwait ::tabulor_tick");
  }
  EXPECT_EQ(interp->eval_script("info exists ::tabulor_sent"), "0");
}

}  // namespace
}  // namespace tabulor::tk
