// The standard streams as plain bytes, and the stop signals taken by a thread that waits
// for them with sigwait while every other thread has them blocked.
#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace tabulor::platform {

namespace {

int descriptor_of(StandardStream stream) { return stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO; }

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

bool write_text(StandardStream stream, std::string_view text) {
  const int fd = descriptor_of(stream);
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool is_terminal(StandardStream stream) { return isatty(descriptor_of(stream)) != 0; }

struct StopOnInterrupt::State {
  std::stop_source stop;
  sigset_t signals = stop_signals();
  sigset_t previous_mask{};
  std::atomic<bool> interrupted{false};
  std::atomic<bool> quitting{false};
  std::thread taker;

  // Takes the stop signals one by one; each requests the stop. The destructor wakes it
  // with one of them after setting quitting.
  void take_signals() {
    for (;;) {
      int signal_number = 0;
      if (sigwait(&signals, &signal_number) != 0) continue;
      if (quitting.load()) return;
      interrupted.store(true);
      stop.request_stop();
    }
  }
};

StopOnInterrupt::StopOnInterrupt(std::stop_source stop) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.stop = std::move(stop);
  pthread_sigmask(SIG_BLOCK, &s.signals, &s.previous_mask);
  try {
    s.taker = std::thread([&s] { s.take_signals(); });
  } catch (const std::system_error&) {
    // No thread to take the signals (the system has no room for one): they keep their
    // usual course and end the program, as they would without this object; the job runs.
    pthread_sigmask(SIG_SETMASK, &s.previous_mask, nullptr);
  }
}

StopOnInterrupt::~StopOnInterrupt() {
  State& s = *state_;
  if (!s.taker.joinable()) return;
  s.quitting.store(true);
  pthread_kill(s.taker.native_handle(), SIGTERM);
  s.taker.join();
  // A stop signal that came after the job ended now takes its usual course.
  pthread_sigmask(SIG_SETMASK, &s.previous_mask, nullptr);
}

bool StopOnInterrupt::interrupted() const { return state_->interrupted.load(); }

}  // namespace tabulor::platform
