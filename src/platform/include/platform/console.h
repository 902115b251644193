// What a command-line program writes to its standard streams, and the requests to
// interrupt it (Ctrl-C and its kin) turned into a stop of its job.
#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

namespace tabulor::platform {

enum class StandardStream { Output, Error };

// Writes UTF-8 text to standard output or standard error at once (nothing is buffered).
// On a Windows console the text goes through the console's wide-character interface
// (WriteConsoleW), so Chinese shows right whatever the console's code page; redirected
// to a file or a pipe, and on other systems, the UTF-8 bytes are written as they are.
// False when the stream cannot be written (closed, or its reader gone).
bool write_text(StandardStream stream, std::string_view text);

// Whether the stream goes to a terminal (a console on Windows) rather than to a file, a
// pipe or the null device.
bool is_terminal(StandardStream stream);

// The exit status of a program whose job an interrupt stopped: 128 + SIGINT, as shells
// report a program ended by Ctrl-C.
inline constexpr int kInterruptedExitStatus = 130;

// While it exists, the requests to interrupt the program do not end it: each requests a
// stop of the job through stop, as the window's stop button does, and the job ends at its
// next stop point with its temporary files removed. The requests are Ctrl-C, Ctrl-Break
// and closing the console, logging off or shutting down on Windows (SetConsoleCtrlHandler);
// SIGINT, SIGTERM and SIGHUP elsewhere.
//
// POSIX: the signals are blocked in the constructing thread and taken by a thread of its
// own (sigwait), so no signal handler runs; make it before the program starts any other
// thread, which then inherits the blocked signals. Programs it starts get them unblocked
// (start_process, and the spreadsheet application's start, reset the mask).
// Windows: the system calls the control handler on a thread of its own; for Ctrl-C and
// Ctrl-Break the handler requests the stop and returns. Closing the console ends the
// process as soon as the handler returns, so there the handler waits, up to 20 s (the
// system's own limit at shutdown), until the job has ended (destruction of this object).
//
// One at a time per process. Destroy it once the job has returned.
class StopOnInterrupt {
 public:
  explicit StopOnInterrupt(std::stop_source stop);
  ~StopOnInterrupt();
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

  // Whether an interrupt has come (and the stop been requested).
  bool interrupted() const;

 private:
  struct State;  // the system's own: posix/console.cpp, win/console.cpp
  std::unique_ptr<State> state_;
};

}  // namespace tabulor::platform
