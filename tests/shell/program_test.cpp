// The real program, run from a copy of the program folder under the X server: the
// window as another program sees it, a folder chosen through the real chooser dialog, and
// the window closed by the window manager's request while a merge runs.
#include <gtest/gtest.h>

// POSIX only: processes, signals and the X tools of a Linux host.
#ifndef _WIN32

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"
#include "support/eventually.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tabulor::testing::eventually;
using tabulor::testing::read_file;
using tabulor::testing::shell_quote;

// Output of a shell command (the X tools), trailing line break removed.
std::string capture(const std::string& command) {
  std::string out = tabulor::testing::run_command(command).output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// An X server of this test's own: other tests run at the same time on the shared display
// and open windows with the same title at the same place.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// What a window manager sends when the user clicks a window's close button: the
// WM_DELETE_WINDOW protocol message. False when it could not be sent.
bool request_close(const std::string& display, const std::string& window_id) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  const Window window = std::stoul(window_id);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(dpy, window, False, NoEventMask, &event);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return sent != 0;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_.name().c_str(), 1);  // for the program and the X tools
    program_ = root_ / "程序 folder";
    fs::copy(TABULOR_PROGRAM_DIR, program_, fs::copy_options::recursive);
    // The chooser opens on the working directory; its Chinese name is what gets chosen.
    work_ = root_ / "月报 数据";
    fs::create_directories(work_);
  }
  void TearDown() override { stop(); }

  // Starts the copied program with its full path as argv[0] and a working directory of
  // its own, and waits for its window; returns the X window id.
  // by_bare_name: started as "Tabulor", found on the PATH, as a user types it in a shell.
  std::string start(bool by_bare_name = false) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (chdir(work_.c_str()) != 0) _exit(126);
      const std::string exe = (program_ / "Tabulor").string();
      if (by_bare_name) {
        const char* path = std::getenv("PATH");
        setenv("PATH", (program_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        execlp("Tabulor", "Tabulor", static_cast<char*>(nullptr));
      } else {
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    std::string id;
    eventually(
        [&] {
          // The window class comes from the program's name; only the top-level has a title.
          id = capture(
              "xdotool search --classname '^Tabulor$' getwindowname %@ 2>/dev/null | "
              "grep -q Plicata && xdotool search --name '^Plicata3.2$' 2>/dev/null | head -1");
          return !id.empty();
        },
        10s);
    return id;
  }
  // The exit status once the program has ended within the limit; -1 otherwise.
  int wait_for_exit(std::chrono::milliseconds limit) {
    int code = -1;
    eventually(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          pid_ = -1;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return code;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // The window's upper-left corner on the screen.
  std::pair<int, int> origin_of(const std::string& id) {
    const std::string x = capture("xwininfo -id " + id + " | awk '/Absolute upper-left X/ {print $4}'");
    const std::string y = capture("xwininfo -id " + id + " | awk '/Absolute upper-left Y/ {print $4}'");
    return {std::stoi(x), std::stoi(y)};
  }
  void click_at(int x, int y) {
    capture("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }

  PrivateDisplay display_;
  tabulor::testing::TempFolder root_;
  fs::path program_, work_;
  pid_t pid_ = -1;
};

TEST_F(ProgramTest, WindowShowsTitleAndGeometryAndAChosenFolderIsStoredInGbk) {
  const std::string id = start();
  ASSERT_FALSE(id.empty()) << "no window titled Plicata3.2 appeared";
  EXPECT_EQ(capture("xdotool getwindowname " + id), "Plicata3.2");
  const std::string info = capture("xwininfo -id " + id);
  EXPECT_NE(info.find("Absolute upper-left X:  480"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  96"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 960"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 394"), std::string::npos) << info;
  EXPECT_FALSE(fs::exists(program_ / "Tabulor.ovk"));
  EXPECT_FALSE(fs::exists(work_ / "Tabulor.ovk")) << "nothing is written to the working directory";

  // Click the source-folder path box and accept the folder the real chooser proposes: the
  // working directory. (Typing Chinese through synthetic key events drops characters.)
  const fs::path chosen = work_;
  const auto [x, y] = origin_of(id);
  click_at(x + 500, y + 46);
  std::string dialog;
  eventually(
      [&] {
        // The chooser is the one titled top-level besides the main window.
        dialog = capture(
            "xdotool search --name . 2>/dev/null | while read w; do "
            "n=$(xdotool getwindowname $w 2>/dev/null); "
            "[ -n \"$n\" ] && [ \"$n\" != Plicata3.2 ] && echo $w; done | head -1");
        return !dialog.empty();
      },
      10s);
  ASSERT_FALSE(dialog.empty()) << "the folder chooser did not open";
  // Without a window manager the keyboard follows the pointer: point at the dialog.
  const auto [dx, dy] = origin_of(dialog);
  capture("xdotool mousemove " + std::to_string(dx + 40) + " " + std::to_string(dy + 40));
  // Return confirms the proposed folder (a first Return may only open it in the dialog).
  const auto dialog_open = [&] {
    return capture("xwininfo -id " + dialog + " 2>/dev/null | grep -c 'Map State: IsViewable'") == "1";
  };
  for (int i = 0; i < 4 && dialog_open(); ++i) {
    capture("xdotool key Return");
    eventually([&] { return !dialog_open(); }, 300ms);
  }

  const fs::path settings = program_ / "Tabulor.ovk";
  const std::string expected = "srcpath=" + *tabulor::platform::utf8_to_gbk(chosen.string()) + "\n";
  EXPECT_TRUE(eventually([&] { return read_file(settings) == expected; }, 5s)) << read_file(settings);
  stop();

  // A restart comes up with the stored folder (its label is checked in-process; here the
  // program must start again with the file in place).
  ASSERT_FALSE(start().empty());
}

// Started by bare name from a working directory of its own, the program finds its icon and
// its settings beside the program file, and shows the folders stored there.
TEST_F(ProgramTest, StartedByBareNameThroughThePathFindsItsFiles) {
  tabulor::testing::write_file(program_ / "Tabulor.ovk",
                               "srcpath=" + *tabulor::platform::utf8_to_gbk("/数据/源") + "\n");
  const std::string id = start(/*by_bare_name=*/true);
  ASSERT_FALSE(id.empty()) << "no window titled Plicata3.2 appeared";
  // Shown, and no start-up error box instead.
  EXPECT_TRUE(
      eventually([&] { return capture("xwininfo -id " + id + " | grep -c 'Map State: IsViewable'") == "1"; }, 5s))
      << capture("xwininfo -id " + id);
  EXPECT_EQ(capture("xdotool search --name '^Err Message:$' 2>/dev/null | head -1"), "");
  EXPECT_EQ(wait_for_exit(300ms), -1) << "the program ended instead of running";
  EXPECT_FALSE(fs::exists(work_ / "Tabulor.ovk"));
}

TEST_F(ProgramTest, ClosingTheWindowDuringAMergeEndsTheProgramAndLeavesNoTemporaryFile) {
  // A large folder: one workbook of 20000 rows made by openpyxl, and 2000 hard links to it.
  // A whole merge takes many seconds, so the close surely comes while it runs.
  const fs::path source = root_ / "源 数据";
  const fs::path save = root_ / "结果";
  fs::create_directories(source);
  fs::create_directories(save);
  const fs::path first = source / "book_0.xlsx";
  const std::string make_book =
      "import sys, openpyxl\n"
      "wb = openpyxl.Workbook(write_only=True)\n"
      "ws = wb.create_sheet('数据')\n"
      "for r in range(20000):\n"
      "    ws.append([r, 'text %d' % r, r * 1.5, 'more words here', r % 7, 'x' * 10, r, r])\n"
      "wb.save(sys.argv[1])\n";
  ASSERT_EQ(tabulor::testing::run_command("/usr/bin/python3 -c " + shell_quote(std::string_view(make_book)) + " " +
                                          shell_quote(first))
                .exit_code,
            0);
  for (int i = 1; i < 2000; ++i) fs::create_hard_link(first, source / ("book_" + std::to_string(i) + ".xlsx"));
  // The folders as the program stores them, so the window shows them at start-up.
  tabulor::testing::write_file(program_ / "Tabulor.ovk",
                               "srcpath=" + *tabulor::platform::utf8_to_gbk(source.string()) + "\n" +
                                   "savepath=" + *tabulor::platform::utf8_to_gbk(save.string()) + "\n");

  const std::string id = start();
  ASSERT_FALSE(id.empty()) << "no window titled Plicata3.2 appeared";
  // The merge button, the first of the job buttons below the options.
  const auto [x, y] = origin_of(id);
  click_at(x + 79, y + 329);
  // The result is built in a temporary file in the save folder: the merge is under way.
  ASSERT_TRUE(eventually([&] { return !fs::is_empty(save); }, 20s)) << "the merge did not start";

  ASSERT_TRUE(request_close(display_.name(), id));
  std::string question;
  eventually(
      [&] {
        question = capture("xdotool search --name '^Message:$' 2>/dev/null | head -1");
        return !question.empty();
      },
      10s);
  ASSERT_FALSE(question.empty()) << "the close question did not appear";
  // OK is the default button.
  capture("xdotool windowfocus --sync " + question);
  capture("xdotool key Return");

  EXPECT_EQ(wait_for_exit(10s), 0) << "the program did not end with status 0 in time";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(save)) left.push_back(tabulor::platform::path_to_utf8(entry.path()));
  EXPECT_TRUE(left.empty()) << "left in the save folder: " << (left.empty() ? "" : left.front());
}

}  // namespace

#else

TEST(ShellProgramOnWindows, NotRunHere) {
  GTEST_SKIP() << "starts the Linux program under Xvfb with fork/exec and drives it with xdotool; run-checks starts "
                  "Tabulor.exe under Wine and checks its window";
}

#endif
