// The standard streams: a console is written in UTF-16 through WriteConsoleW, anything
// else (a file, a pipe) gets the UTF-8 bytes. The console's control events are turned
// into a stop of the job by a handler that the system calls on a thread of its own.
#include "platform/console.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <windows.h>

namespace tabulor::platform {

namespace {

HANDLE handle_of(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// UTF-8 to UTF-16; a byte that is not UTF-8 becomes U+FFFD.
std::wstring wide_text(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

bool write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = wide_text(text);
  // Older consoles refuse a write of more than 64 KiB at once: pieces of 8,192 units,
  // never cut between the two halves of a surrogate pair.
  constexpr std::size_t kPiece = 8192;
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t n = std::min(kPiece, wide.size() - at);
    if (at + n < wide.size() && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] <= 0xDBFF) --n;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(n), &written, nullptr) || written == 0)
      return false;
    at += written;
  }
  return true;
}

bool write_bytes(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!WriteFile(file, text.data(), n, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// What the control handler shares with the object that installed it. The system gives
// the handler no argument, so this lives for the whole process; only atomics are touched
// from both sides. source is set before the handler is installed and cleared only after
// it is removed and every call of it has left (inside), so a call never sees it change.
struct HandlerState {
  std::atomic<bool> active{false};
  std::atomic<int> inside{0};
  std::atomic<bool> interrupted{false};
  std::atomic<bool> job_ended{false};
  std::stop_source source{std::nostopstate};
};

HandlerState handler_state;

BOOL WINAPI on_console_event(DWORD event) {
  HandlerState& s = handler_state;
  s.inside.fetch_add(1);
  if (!s.active.load()) {
    s.inside.fetch_sub(1);
    return FALSE;  // the next handler (the system's: end the process) acts
  }
  s.interrupted.store(true);
  s.source.request_stop();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends as soon as this returns: first the job ends and cleans up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!s.job_ended.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  s.inside.fetch_sub(1);
  return TRUE;
}

}  // namespace

bool write_text(StandardStream stream, std::string_view text) {
  const HANDLE handle = handle_of(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  return is_console(handle) ? write_console(handle, text) : write_bytes(handle, text);
}

bool is_terminal(StandardStream stream) { return is_console(handle_of(stream)); }

struct StopOnInterrupt::State {};

StopOnInterrupt::StopOnInterrupt(std::stop_source stop) : state_(std::make_unique<State>()) {
  HandlerState& s = handler_state;
  s.source = std::move(stop);
  s.interrupted.store(false);
  s.job_ended.store(false);
  s.active.store(true);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopOnInterrupt::~StopOnInterrupt() {
  HandlerState& s = handler_state;
  s.job_ended.store(true);
  SetConsoleCtrlHandler(on_console_event, FALSE);
  s.active.store(false);
  // A call that came before it was removed leaves at once now that the job has ended.
  while (s.inside.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.source = std::stop_source(std::nostopstate);
}

bool StopOnInterrupt::interrupted() const { return handler_state.interrupted.load(); }

}  // namespace tabulor::platform
