// Runs a piece of code on the Tk thread from any thread and waits for its result.
//
// A call from another thread is queued as an event on the Tk thread's Tcl event queue and
// the caller blocks until the Tk thread has run it (modal dialogs inside the code keep the
// caller waiting until they are answered). A call made on the Tk thread itself runs inline,
// so handlers that use the same code path cannot deadlock. Once the main window is gone,
// every call throws Gone at once, and calls still queued are dropped, which frees their
// waiting callers with Gone as well.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tabulor::tk {

class Dispatcher {
 public:
  // Must be constructed on the Tk thread.
  Dispatcher();
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  bool on_tk_thread() const;
  bool is_shut_down() const;
  // The calls other threads have queued that wait for the Tk thread now (a call being run
  // is no longer queued). On the Tk thread; for tests and diagnostics.
  std::size_t queued_calls() const;

  // Runs fn on the Tk thread and returns its result; exceptions thrown by fn reach the
  // caller. Throws Gone when the window is gone before or while the call waits.
  template <class F>
  auto call(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      run(std::function<void()>([&fn] { fn(); }));
    } else {
      std::optional<R> result;
      run(std::function<void()>([&fn, &result] { result.emplace(fn()); }));
      return std::move(*result);
    }
  }

  // Queues fn to run on the Tk thread and returns at once, without waiting for it (on the
  // Tk thread too: it runs from the event loop). fn is dropped unrun, and destroyed, when
  // the window goes first; what it owns is then released, which frees a caller waiting on
  // something fn holds. Exceptions fn throws are dropped. Throws Gone when shut down.
  void post(std::function<void()> fn);

  // Refuses every later call and drops the queued ones. Runs on the Tk thread; called when
  // the main window is destroyed. Idempotent.
  void shut_down();

  struct Task;  // one queued call (internal)

 private:
  void run(std::function<void()> fn);
  // Queues task on the Tk thread's event queue; throws Gone when shut down.
  void queue(std::unique_ptr<Task> task);

  mutable std::mutex mutex_;  // orders queueing against shut_down
  bool shut_down_ = false;
  void* tk_thread_;  // Tcl_ThreadId of the Tk thread
};

}  // namespace tabulor::tk
