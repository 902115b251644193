// The real program, run from a copy of the program folder under the X server: the
// window as another program sees it, and a folder chosen through the real chooser dialog.
#include <gtest/gtest.h>

// POSIX only: processes, signals and the X tools of a Linux host.
#ifndef _WIN32

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "platform/text.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Output of a shell command (the X tools), trailing line break removed.
std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_.name().c_str(), 1);  // for the program and the X tools
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("tabulor_program_" + std::to_string(rd()) + std::to_string(rd()));
    program_ = root_ / tabulor::platform::path_from_utf8("程序 folder");
    fs::create_directories(root_);
    fs::copy(TABULOR_PROGRAM_DIR, program_, fs::copy_options::recursive);
    // The chooser opens on the working directory; its Chinese name is what gets chosen.
    work_ = root_ / tabulor::platform::path_from_utf8("月报 数据");
    fs::create_directories(work_);
  }
  void TearDown() override {
    stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Starts the copied program with its full path as argv[0] and a working directory of
  // its own, and waits for its window; returns the X window id.
  std::string start() {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (chdir(work_.c_str()) != 0) _exit(126);
      const std::string exe = (program_ / "Tabulor").string();
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string id;
    for (int i = 0; i < 200 && id.empty(); ++i) {
      std::this_thread::sleep_for(50ms);
      // The window class comes from the program's name; only the top-level has a title.
      id = capture("xdotool search --classname '^Tabulor$' getwindowname %@ 2>/dev/null | "
                   "grep -q Plicata && xdotool search --name '^Plicata3.2$' 2>/dev/null | head -1");
    }
    return id;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  PrivateDisplay display_;
  fs::path root_, program_, work_;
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
  const std::string origin_x = capture("xwininfo -id " + id + " | awk '/Absolute upper-left X/ {print $4}'");
  const std::string origin_y = capture("xwininfo -id " + id + " | awk '/Absolute upper-left Y/ {print $4}'");
  const int x = std::stoi(origin_x) + 500;
  const int y = std::stoi(origin_y) + 46;
  capture("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  std::string dialog;
  for (int i = 0; i < 100 && dialog.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    // The chooser is the one titled top-level besides the main window.
    dialog = capture("xdotool search --name . 2>/dev/null | while read w; do "
                     "n=$(xdotool getwindowname $w 2>/dev/null); "
                     "[ -n \"$n\" ] && [ \"$n\" != Plicata3.2 ] && echo $w; done | head -1");
  }
  ASSERT_FALSE(dialog.empty()) << "the folder chooser did not open";
  // Without a window manager the keyboard follows the pointer: point at the dialog.
  const std::string dx = capture("xwininfo -id " + dialog + " | awk '/Absolute upper-left X/ {print $4}'");
  const std::string dy = capture("xwininfo -id " + dialog + " | awk '/Absolute upper-left Y/ {print $4}'");
  capture("xdotool mousemove " + std::to_string(std::stoi(dx) + 40) + " " + std::to_string(std::stoi(dy) + 40));
  // Return confirms the proposed folder (a first Return may only open it in the dialog).
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(300ms);
    if (capture("xwininfo -id " + dialog + " 2>/dev/null | grep -c 'Map State: IsViewable'") != "1") break;
    capture("xdotool key Return");
  }

  const fs::path settings = program_ / "Tabulor.ovk";
  std::string bytes;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(50ms);
    bytes = read_bytes(settings);
    if (!bytes.empty()) break;
  }
  EXPECT_EQ(bytes, "srcpath=" + *tabulor::platform::utf8_to_gbk(chosen.string()) + "\n");
  stop();

  // A restart comes up with the stored folder (its label is checked in-process; here the
  // program must start again with the file in place).
  ASSERT_FALSE(start().empty());
}

}  // namespace

#else

TEST(ShellProgramOnWindows, NotRunHere) {
  GTEST_SKIP() << "starts the Linux program under Xvfb with fork/exec and drives it with xdotool; run-checks starts Tabulor.exe under Wine and checks its window";
}

#endif
