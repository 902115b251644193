// The standard streams of the command-line tools and the interrupts that stop their jobs.
// The Windows console (wide output, Ctrl-C) is checked by the Windows checks, under Wine
// with a real console (tests/windows/console_probe.cpp).
#include "platform/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>

#include "support/eventually.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace tabulor::platform {
namespace {

using tabulor::testing::read_file;

#ifndef _WIN32
// Points the descriptor at another file for the life of the object.
class Redirect {
 public:
  Redirect(int fd, int to) : fd_(fd), saved_(dup(fd)) { dup2(to, fd); }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

TEST(StandardStreams, ATerminalIsToldFromAFile) {
  tabulor::testing::TempFolder folder;
  const int file = open((folder.path() / "out.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  for (const StandardStream stream : {StandardStream::Output, StandardStream::Error}) {
    const int fd = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    {
      const Redirect to_file(fd, file);
      EXPECT_FALSE(is_terminal(stream));
    }
    {
      const Redirect to_terminal(fd, terminal);
      EXPECT_TRUE(is_terminal(stream));
    }
  }
  close(terminal);
  close(master);
  close(file);
}

// Redirected, the text arrives byte for byte: Chinese as UTF-8, a byte that is not UTF-8
// (a file name's) as it was, the progress bar's carriage return, and a text larger than
// a pipe's buffer whole.
TEST(StandardStreams, RedirectedTextArrivesAsItsBytes) {
  tabulor::testing::TempFolder folder;
  const std::string text = "合并结果 \xff\r[###...] 1/3\n" + std::string(200'000, 'x') + "\n";
  for (const StandardStream stream : {StandardStream::Output, StandardStream::Error}) {
    const auto file_path = folder.path() / (stream == StandardStream::Output ? "out.txt" : "err.txt");
    const int file = open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    {
      const Redirect to_file(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO, file);
      EXPECT_TRUE(write_text(stream, text));
    }
    close(file);
    EXPECT_EQ(read_file(file_path), text);
  }
}

// Each stop signal, sent to the process, requests the stop instead of ending the process;
// the object gone, the process's signal mask is as it was.
TEST(StopOnInterrupt, EachStopSignalRequestsTheStopAndLeavesTheProcessRunning) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::stop_source stop;
    {
      const StopOnInterrupt interrupts(stop);
      EXPECT_FALSE(interrupts.interrupted());
      ASSERT_EQ(kill(getpid(), signal_number), 0);
      EXPECT_TRUE(testing::eventually([&] { return stop.stop_requested(); }));
      EXPECT_TRUE(interrupts.interrupted());
    }
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, signal_number), sigismember(&before, signal_number));
  }
}

// Without an interrupt nothing is requested, and the object goes quietly.
TEST(StopOnInterrupt, NoInterruptNoStop) {
  std::stop_source stop;
  {
    const StopOnInterrupt interrupts(stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(interrupts.interrupted());
  }
  EXPECT_FALSE(stop.stop_requested());
}
#endif

}  // namespace
}  // namespace tabulor::platform
