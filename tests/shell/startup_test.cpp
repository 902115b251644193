#include "shell/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "companion/loader.h"
#include "jobs/job_runner.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shell/geometry.h"
#include "support/eventually.h"
#include "support/temp_folder.h"
#include "support/tk_window.h"
#include "ui/main_window.h"

namespace tabulor::shell {
namespace {

using namespace std::chrono_literals;
using tabulor::testing::click;
using tabulor::testing::DialogCall;
using tabulor::testing::DialogDoubles;
using tabulor::testing::kLineBreak;
using tabulor::testing::pump_until;
using tabulor::testing::read_file;
using tabulor::testing::shown_folder;
using tabulor::testing::TempFolder;
using tabulor::testing::wait_for_stop;
using tabulor::testing::write_file;
namespace fs = std::filesystem;

// Start-up of the program from a private program folder: images/ beside a program path
// that does not exist as a file (only its folder counts), the companion library from the
// build's program folder, the version check replaced by a counter.
class StartupTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need an X display (Xvfb)";
    use_program_folder(program.path());
    options.version_timer_callback = [this](std::stop_token) { ++timer_calls; };
    options.on_tk_started = [this](tk::Interp& interp) { dialogs = std::make_unique<DialogDoubles>(interp); };
  }
  void TearDown() override {
    // The application stops and joins its timer and any job before Tk ends; the dialog
    // doubles it may call go after it.
    app.reset();
    dialogs.reset();
  }

  // Must follow any change to the options or the settings file. If Application::start throws, the
  // assignment never happens and app keeps its former value. The update call lets Tk handle
  // pending events, so the window is mapped before a test looks at it.
  void start() {
    std::unique_ptr<tk::Interp> interp;
    app = Application::start(options, interp);
    app->interp().update();
  }
  // The old application goes first, then its doubles, as in TearDown; the hook in the options then
  // makes new doubles for the new interpreter. Answers and recorded calls of the first run are
  // lost.
  void restart() {
    app.reset();
    dialogs.reset();
    start();
  }
  // A program folder with its images, started as <folder>/Tabulor.
  void use_program_folder(const fs::path& folder) {
    program_folder = folder;
    fs::create_directories(folder / "images");
    for (const char* name : {"ovk.ico", "ovk.png"}) {
      fs::copy_file(fs::path(TABULOR_PROGRAM_DIR) / "images" / name, folder / "images" / name,
                    fs::copy_options::overwrite_existing);
    }
    // The file named here is never created. The library folder is set back to the build's folder
    // on each call, which undoes what an earlier failure case may have put there.
    options.arguments = {tabulor::platform::path_to_utf8(folder / "Tabulor")};
    options.library_folder = TABULOR_PROGRAM_DIR;
    options.executable = folder / "Tabulor";
  }
  // Worked out from program_folder at each call, so it follows a later use_program_folder.
  fs::path settings() const { return program_folder / "Tabulor.ovk"; }

  TempFolder program;
  // Equal to program.path() until a failure test switches to a folder of its own.
  fs::path program_folder;
  StartupOptions options;
  // Atomic because the version check may count on another thread than the one that reads it.
  std::atomic<int> timer_calls{0};
  std::unique_ptr<DialogDoubles> dialogs;
  // Declared after the doubles, the options and the counter, so it is also destroyed before them
  // if TearDown has not emptied it.
  std::unique_ptr<Application> app;
};

TEST_F(StartupTest, WindowHasTitleGeometryPromptsAndAGrayNoticeLabel) {
  start();
  ui::MainWindow& ui = app->window();
  EXPECT_EQ(ui.title(), "Plicata3.2");
  const int sw = ui.winfo_screenwidth();
  const int sh = ui.winfo_screenheight();
  EXPECT_EQ(app->interp().eval({"wm", "geometry", "."}), window_geometry(sw, sh));
  // On this screen the numbers can be worked out by hand: (1920 - 960) / 2 = 480, and (1080 - 500)
  // / 6 = 96.67, truncated to 96. The free height is taken against 500, not against the window's
  // 394. On other screens only the comparison with window_geometry applies.
  if (sw == 1920 && sh == 1080) {
    EXPECT_EQ(app->interp().eval({"wm", "geometry", "."}), "960x394+480+96");
  }
  EXPECT_EQ(app->interp().eval({"winfo", "ismapped", "."}), "1");
  EXPECT_EQ(ui.sVarLblSrcFolder.get(), "点击选择excel文件所在文件夹");
  EXPECT_EQ(ui.sVarLblSaveFolder.get(), "点击选择合并后保存路径");
  EXPECT_EQ(ui.lblSerExplain.cget("fg"), "gray");
  EXPECT_EQ(ui.lblSerExplain.cget("text"), "");
  EXPECT_EQ(ui.sVarLblShowFilePath.get(), "");
  EXPECT_FALSE(ui.job_running());
  EXPECT_FALSE(fs::exists(settings())) << "a missing settings file is not created at start-up";
  EXPECT_EQ(platform::path_to_utf8(app->settings_file()), platform::path_to_utf8(program.path() / "Tabulor.ovk"));
}

// Where each mapped widget of the window is: its path, and its left, top, width and height
// in pixels from the window's top left corner.
struct WidgetBox {
  std::string path;
  int x, y, width, height, reqwidth, reqheight;
};
std::vector<WidgetBox> widget_boxes(tk::Interp& interp) {
  std::vector<WidgetBox> boxes;
  const int root_x = std::stoi(interp.eval({"winfo", "rootx", "."}));
  const int root_y = std::stoi(interp.eval({"winfo", "rooty", "."}));
  std::vector<std::string> todo = {"."};
  while (!todo.empty()) {
    const std::string w = todo.back();
    todo.pop_back();
    std::istringstream children(interp.eval({"winfo", "children", w}));
    for (std::string c; children >> c;) todo.push_back(c);
    if (w == "." || interp.eval({"winfo", "ismapped", w}) != "1") continue;
    auto num = [&](const char* what) { return std::stoi(interp.eval({"winfo", what, w})); };
    boxes.push_back({w, num("rootx") - root_x, num("rooty") - root_y, num("width"), num("height"), num("reqwidth"),
                     num("reqheight")});
  }
  std::sort(boxes.begin(), boxes.end(), [](const WidgetBox& a, const WidgetBox& b) { return a.path < b.path; });
  return boxes;
}

// At a higher density the window is the 96-dpi one grown by dpi / 96: its size, its font
// scaling, and the place of every widget, none of them outside the window or squeezed
// below the size it asks for.
TEST_F(StartupTest, WindowGrowsWithTheDisplayDensityAndKeepsItsLayout) {
  options.display_dpi = 96;
  start();
  const std::vector<WidgetBox> base = widget_boxes(app->interp());
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(app->interp().eval({"winfo", "width", "."}), "960");
  EXPECT_EQ(app->interp().eval({"winfo", "height", "."}), "394");

  struct Case {
    int dpi;
    int width, height;
  };
  for (const Case& c : {Case{120, 1200, 493}, Case{144, 1440, 591}, Case{192, 1920, 788}}) {
    SCOPED_TRACE(c.dpi);
    options.display_dpi = c.dpi;
    restart();
    tk::Interp& interp = app->interp();
    const int sw = app->window().winfo_screenwidth();
    const int sh = app->window().winfo_screenheight();
    EXPECT_EQ(interp.eval({"wm", "geometry", "."}), window_geometry(sw, sh, c.dpi));
    EXPECT_EQ(interp.eval({"winfo", "width", "."}), std::to_string(c.width));
    EXPECT_EQ(interp.eval({"winfo", "height", "."}), std::to_string(c.height));
    EXPECT_NEAR(std::stod(interp.eval({"tk", "scaling"})), c.dpi / 72.0, 0.01);

    const double factor = c.dpi / 96.0;
    const std::vector<WidgetBox> boxes = widget_boxes(interp);
    ASSERT_EQ(boxes.size(), base.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const WidgetBox& b = boxes[i];
      const WidgetBox& at96 = base[i];
      ASSERT_EQ(b.path, at96.path);
      EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.width <= c.width && b.y + b.height <= c.height)
          << b.path << " outside the window at " << b.x << "," << b.y << " " << b.width << "x" << b.height;
      EXPECT_TRUE(b.width >= b.reqwidth && b.height >= b.reqheight)
          << b.path << " squeezed: " << b.width << "x" << b.height << " of " << b.reqwidth << "x" << b.reqheight;
      // A widget spans what the 96-dpi one spans, grown, and its middle is where that one's
      // is, grown. Not exactly: fonts come in whole pixels, and the theme's elements keep
      // a few pixels of their own, which add up along a row and down the window (on X11 a
      // text box is its line of text and 6 pixels, the progress bar 18 pixels high at any
      // density; under Wine a check box is 13 pixels wide at any density, 65 pixels less
      // than twice their row at 192 dpi): within 4 % of the window's width and 5 % of its
      // height. Without the scaled fonts and distances it would be hundreds of pixels.
      EXPECT_NEAR(b.x, at96.x * factor, 0.04 * c.width) << b.path;
      EXPECT_NEAR(b.x + b.width, (at96.x + at96.width) * factor, 0.04 * c.width) << b.path;
      EXPECT_NEAR(b.y + b.height / 2.0, (at96.y + at96.height / 2.0) * factor, 0.05 * c.height) << b.path;
    }
  }
}

TEST_F(StartupTest, StoredFoldersAreShownAsTheyAreEvenWhenMissing) {
  struct Case {
    std::string file;
    std::string src, save;
  };
  // The rows cover CRLF line breaks, a last line without a break, an empty value that falls back
  // to the prompt, a GBK path with no srcpath entry, and a leading blank that stays part of the
  // value while the second srcpath is ignored.
  const Case cases[] = {
      {"srcpath=D:\\data\\in\r\nsavepath=D:\\data\\out\r\n", "D:\\data\\in", "D:\\data\\out"},
      {"srcpath=D:\\data\\in\nsavepath=D:\\data\\out", "D:\\data\\in", "D:\\data\\out"},
      {"srcpath=/gone/away\nsavepath=\n", "/gone/away", "点击选择合并后保存路径"},
      {"savepath=" + *platform::utf8_to_gbk("/数据/结果") + "\r\n", "点击选择excel文件所在文件夹", "/数据/结果"},
      {"srcpath= /x\nsrcpath=/second\n", " /x", "点击选择合并后保存路径"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Written before the start, because the labels are compared right after it with no further
    // event that could refresh them.
    write_file(settings(), c.file);
    if (first) {
      start();
      first = false;
    } else {
      restart();
    }
    EXPECT_EQ(app->window().sVarLblSrcFolder.get(), c.src);
    EXPECT_EQ(app->window().sVarLblSaveFolder.get(), c.save);
  }
}

TEST_F(StartupTest, ChosenFolderIsShownAgainAfterARestart) {
  start();
  dialogs->answers = {"/数据/月报"};
  click(app->interp(), app->window().lblSrcFolder.path());
  // Compared as bytes: the path is stored in GBK, and no savepath line appears because no save
  // folder was chosen. That is why the save label shows its prompt again after the restart.
  EXPECT_EQ(read_file(settings()), "srcpath=" + *platform::utf8_to_gbk(shown_folder("/数据/月报")) + kLineBreak);
  restart();
  EXPECT_EQ(app->window().sVarLblSrcFolder.get(), shown_folder("/数据/月报"));
  EXPECT_EQ(app->window().sVarLblSaveFolder.get(), "点击选择合并后保存路径");
}

// A settings file damaged by something else never stops the program: an entry that is
// not GBK, or that decodes to no folder's name, leaves its label with the prompt, and the
// next folder choice writes a file that is GBK text throughout.
TEST_F(StartupTest, ADamagedSettingsEntryShowsThePromptAndTheNextChoiceMendsTheFile) {
  const std::string kept = "savepath=" + *platform::utf8_to_gbk("/数据/结果") + "\n";
  const std::string cases[] = {
      "srcpath=/\xca\n",          // a two-byte character cut short by the line break
      "srcpath=/a\xff\n",         // a lone high byte
      "srcpath=/a\x01\x1b[2J\n",  // decodes, but no folder is named so
      "srcpath=/\xca\xfd\xbe",    // cut short by the end of the file
  };
  bool first = true;
  for (const std::string& damaged : cases) {
    SCOPED_TRACE(damaged);
    write_file(settings(), kept + damaged);
    if (first) {
      start();
      first = false;
    } else {
      restart();
    }
    EXPECT_EQ(app->window().sVarLblSrcFolder.get(), "点击选择excel文件所在文件夹");
    EXPECT_EQ(app->window().sVarLblSaveFolder.get(), "/数据/结果");
    dialogs->answers = {"/数据/月报"};
    click(app->interp(), app->window().lblSrcFolder.path());
    const std::string written = read_file(settings());
    EXPECT_TRUE(platform::gbk_to_utf8(written)) << written;
    EXPECT_NE(written.find(kept), std::string::npos) << written;
    restart();
    EXPECT_EQ(app->window().sVarLblSrcFolder.get(), shown_folder("/数据/月报"));
  }
}

TEST_F(StartupTest, VersionTimerRunsEveryPeriodFromStartUp) {
  start();
  EXPECT_TRUE(app->version_timer().is_running());
  EXPECT_EQ(timer_calls.load(), 0) << "the first call comes one period after the start";
  ASSERT_TRUE(pump_until(
      app->interp(), [&] { return timer_calls.load() >= 1; }, 5s));
}

TEST_F(StartupTest, EndingTheApplicationStopsAVersionCheckAndAJobUnderWayAndWaitsForBoth) {
  std::atomic<bool> check_entered{false}, check_saw_stop{false}, check_returned{false};
  options.version_timer_callback = [&](std::stop_token stop) {
    // The first call finds false and goes on to wait; a later call finds true and returns at once,
    // so the flags below describe the first call alone.
    if (check_entered.exchange(true)) return;
    // A download in progress: only the stop ends it early.
    check_saw_stop = wait_for_stop(stop, 60s);
    check_returned = true;
  };
  start();
  std::optional<jobs::JobRunner::Claim> claim = app->window().job_runner().claim();
  ASSERT_TRUE(claim.has_value());
  std::atomic<bool> job_saw_stop{false}, job_returned{false};
  ASSERT_TRUE(app->window().job_runner().start(std::move(*claim), [&](std::stop_token stop) {
    job_saw_stop = wait_for_stop(stop, 60s);
    job_returned = true;
  }));
  // Without this wait the application could end before the timer's first call, and there would be
  // no running check to stop.
  ASSERT_TRUE(tabulor::testing::eventually([&] { return check_entered.load(); }, 10s));

  const auto begin = std::chrono::steady_clock::now();
  // Both callbacks would sit for up to 60 seconds if no stop reached them, so finishing within 5
  // shows that they were stopped. Each sets its returned flag as its last step; finding both set
  // right after the reset shows that it waited for them.
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(check_returned.load() && check_saw_stop.load()) << "the version check was stopped and waited for";
  EXPECT_TRUE(job_returned.load() && job_saw_stop.load()) << "the job was stopped and waited for";
}

TEST_F(StartupTest, CloseHandlerIsRegisteredForTheWindowManager) {
  start();
  // Busy as while a job runs: the flag is held until the claim is dropped.
  std::optional<jobs::JobRunner::Claim> claim = app->window().job_runner().claim();
  ASSERT_TRUE(claim.has_value());
  dialogs->answers = {"cancel"};
  // The inner command returns the script registered for the close request, and uplevel #0 runs it
  // at global level, so the test exercises the registration itself without needing a window
  // manager.
  app->interp().eval_script("uplevel #0 [wm protocol . WM_DELETE_WINDOW]");
  EXPECT_TRUE(app->interp().main_window_exists());
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].option("-message"), "修改工作正在进行,确定退出吗?");
  // Dropping the claim ends the busy state, so the second request closes the window and the number
  // of recorded dialogs stays at one.
  claim.reset();
  EXPECT_FALSE(app->window().job_running());
  app->interp().eval_script("uplevel #0 [wm protocol . WM_DELETE_WINDOW]");
  EXPECT_FALSE(app->interp().main_window_exists());
  EXPECT_EQ(dialogs->calls.size(), 1u) << "idle: closed without a question";
}

// Started by bare name, as a program found on the PATH is, from a working directory that
// holds none of its files: the icon and the settings file are those beside the program.
TEST_F(StartupTest, StartedByBareNameFindsItsFilesBesideTheProgramFile) {
  TempFolder elsewhere;
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process. A failure of start is therefore caught and
  // kept as text, so that the directory is restored before an assertion can leave the test and
  // before the temporary folder is removed.
  fs::current_path(elsewhere.path());
  write_file(settings(), "srcpath=" + *platform::utf8_to_gbk("/数据/源") + "\n");
  options.arguments = {"Tabulor"};
  std::string failure;
  try {
    start();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  fs::current_path(before);
  ASSERT_EQ(failure, "") << "start-up failed";
  // Both sides are resolved first, so a symbolic link in the temporary path makes no difference.
  // The old working directory is back by now, so a path relative to the other folder would not
  // match.
  EXPECT_EQ(fs::weakly_canonical(app->settings_file()), fs::weakly_canonical(settings()));
  EXPECT_EQ(app->window().sVarLblSrcFolder.get(), "/数据/源");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "Tabulor.ovk"));
}

// ---- Start-up failures --------------------------------------------------------------

class StartupFailureTest : public StartupTest {
 public:
  // Runs the whole program; returns its exit status and keeps what it printed and showed.
  int run() {
    // Set anew on each run, so the wrapper added below never wraps an earlier wrapper. The calls
    // are copied into shown, which grows from run to run unless the caller clears it.
    options.on_tk_started = [this](tk::Interp& interp) {
      dialogs = std::make_unique<DialogDoubles>(interp);
      dialogs->on_call = [this](const DialogCall& call) { shown.push_back(call); };
    };
    // A started window would wait for the user: close it as soon as the loop runs.
    std::ostringstream err;
    const int status = run_application_closing_at_once(err);
    printed = err.str();
    return status;
  }
  int run_application_closing_at_once(std::ostream& err) {
    auto on_tk = options.on_tk_started;
    options.on_tk_started = [on_tk](tk::Interp& interp) {
      on_tk(interp);
      // Destroying the window here would come before it is built. The idle step waits until the
      // event loop has nothing else to do, and the window goes 50 ms later.
      interp.eval_script("after idle {after 50 {destroy .}}");
    };
    return run_application(options, err);
  }

  std::string printed;
  std::vector<DialogCall> shown;
};

TEST_F(StartupFailureTest, FailuresArePrintedShownAndEndWithStatusOne) {
  struct Case {
    const char* name;
    std::function<void(StartupFailureTest&)> arrange;
    const char* reason_word;  // part of the printed reason
  };
  const std::string library_name = companion::companion_library_name();  // named in the reason
  const Case cases[] = {
      {"settings path is a folder", [](StartupFailureTest& t) { fs::create_directories(t.settings()); }, "设置文件"},
      {"icon missing", [](StartupFailureTest& t) { fs::remove_all(t.program_folder / "images"); }, "ovk"},
      {"companion library missing",
       [](StartupFailureTest& t) { t.options.library_folder = t.program_folder / "images"; }, library_name.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder fresh;
    use_program_folder(fresh.path());
    shown.clear();
    c.arrange(*this);
    EXPECT_EQ(run(), 1);
    EXPECT_NE(printed.find("start-up failed"), std::string::npos) << printed;
    EXPECT_NE(printed.find(c.reason_word), std::string::npos) << printed;
    ASSERT_EQ(shown.size(), 1u) << "one error box once Tk is up";
    EXPECT_EQ(shown[0].option("-title"), "Err Message:");
    EXPECT_EQ(shown[0].option("-icon"), "error");
  }
}

TEST_F(StartupFailureTest, NormalRunEndsWithStatusZeroWhenTheWindowCloses) {
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(printed, "");
}

// The box a failed start-up shows, as the user sees it: Chinese in the window's Chinese
// font, a 确定 button, and the file at fault named once.
TEST_F(StartupFailureTest, TheErrorBoxIsChineseInTheWindowsFontWithTheFileNamedOnce) {
  struct Case {
    const char* name;
    std::function<fs::path(StartupFailureTest&)> arrange;  // returns the file at fault
  };
  const Case cases[] = {
      {"companion library missing",
       [](StartupFailureTest& t) {
         t.options.library_folder = t.program_folder / "images";
         return t.options.library_folder / companion::companion_library_name();
       }},
      {"icon missing",
       [](StartupFailureTest& t) {
         fs::remove_all(t.program_folder / "images");
         return t.program_folder / "images" / "ovk.ico";
       }},
      {"settings path is a folder",
       [](StartupFailureTest& t) {
         fs::create_directories(t.settings());
         return t.settings();
       }},
  };
  struct Seen {
    std::string message, button, family;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder fresh;
    use_program_folder(fresh.path());
    const std::string file = platform::path_to_utf8(c.arrange(*this));
    std::optional<Seen> seen;
    options.on_tk_started = [&](tk::Interp& interp) {
      tabulor::testing::use_real_message_boxes(interp);
      interp.create_command("::test_seen_box", [&](const std::vector<std::string>& words) {
        seen = Seen{words.at(0), words.at(1), words.at(2)};
        return std::string();
      });
      // The user reads the box and clicks its button.
      interp.eval_script(R"tcl(
        proc ::test_answer_box {} {
          set w .__tk__messagebox
          if {[winfo exists $w] && [winfo ismapped $w]} {
            ::test_seen_box [$w.msg cget -text] [$w.ok cget -text] [font actual [$w.msg cget -font] -family]
            foreach e {<Enter> <ButtonPress-1> <ButtonRelease-1>} { event generate $w.ok $e -x 4 -y 4 }
            return
          }
          after 10 ::test_answer_box
        }
        after 10 ::test_answer_box
      )tcl");
      interp.eval_script("after idle {after 5000 {destroy .}}");  // a window that did start
    };
    std::ostringstream err;
    EXPECT_EQ(run_application(options, err), 1);
    ASSERT_TRUE(seen.has_value()) << "no error box was shown";
    EXPECT_EQ(seen->button, "确定");
    // One of the Chinese families the window uses, whichever this machine has.
    const std::vector<std::string> chinese = {"Microsoft YaHei", "Noto Sans CJK SC", "Source Han Sans SC",
                                              "WenQuanYi Micro Hei", "Droid Sans Fallback"};
    EXPECT_NE(std::find(chinese.begin(), chinese.end(), seen->family), chinese.end()) << seen->family;
    EXPECT_TRUE(seen->message.starts_with("软件启动失败")) << seen->message;
    // The box breaks a long path into lines: the file is counted in the text without them.
    std::string unbroken = seen->message;
    std::erase(unbroken, '\n');
    std::size_t count = 0;
    for (std::size_t at = unbroken.find(file); at != std::string::npos; at = unbroken.find(file, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << seen->message;
    for (const char* english : {"couldn't", "No such file", "cannot open"}) {
      EXPECT_EQ(seen->message.find(english), std::string::npos) << seen->message;
    }
  }
}

}  // namespace
}  // namespace tabulor::shell
