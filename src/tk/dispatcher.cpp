#include "tk/dispatcher.h"

#include <tcl.h>

#include <exception>
#include <memory>
#include <utility>

#include "tk/interp.h"

namespace tabulor::tk {

// The queued closure is the only owner of the promise its caller waits on: running it
// fulfils the promise, dropping it (at shutdown) breaks the promise and frees the caller.
struct Dispatcher::Task {
  std::function<void()> fn;
  std::promise<void> done;

  void execute() {
    try {
      fn();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  }
};

namespace {

struct CallEvent {
  Tcl_Event header;  // first member: Tcl sees a Tcl_Event*
  Dispatcher* owner;
  Dispatcher::Task* task;
};

int call_event_proc(Tcl_Event* event, int flags) {
  // Only the full event loop runs our calls: `update idletasks` and the like must not run
  // worker code in the middle of a redraw.
  if ((flags & TCL_FILE_EVENTS) == 0) return 0;
  auto* call = reinterpret_cast<CallEvent*>(event);
  std::unique_ptr<Dispatcher::Task> task(call->task);
  call->task = nullptr;
  if (task) task->execute();
  return 1;
}

int drop_own_events(Tcl_Event* event, ClientData owner) {
  if (event->proc != call_event_proc) return 0;
  auto* call = reinterpret_cast<CallEvent*>(event);
  if (call->owner != owner) return 0;
  delete call->task;  // breaks the promise: the waiting caller gets Gone
  call->task = nullptr;
  return 1;
}

// Counts this dispatcher's calls in the queue and keeps every event.
int count_own_events(Tcl_Event* event, ClientData data) {
  auto* counting = static_cast<std::pair<const void*, std::size_t>*>(data);
  if (event->proc == call_event_proc && reinterpret_cast<CallEvent*>(event)->owner == counting->first) {
    ++counting->second;
  }
  return 0;
}

}  // namespace

std::size_t Dispatcher::queued_calls() const {
  std::pair<const void*, std::size_t> counting{this, 0};
  Tcl_DeleteEvents(count_own_events, &counting);
  return counting.second;
}

Dispatcher::Dispatcher() : tk_thread_(Tcl_GetCurrentThread()) {
  // Touch this thread's event queue once now, so that its lazily created mutex exists
  // before any worker queues an event (avoids a race inside libtcl).
  Tcl_DeleteEvents(drop_own_events, this);
}

Dispatcher::~Dispatcher() { shut_down(); }

bool Dispatcher::on_tk_thread() const { return Tcl_GetCurrentThread() == static_cast<Tcl_ThreadId>(tk_thread_); }

bool Dispatcher::is_shut_down() const {
  std::lock_guard lock(mutex_);
  return shut_down_;
}

void Dispatcher::shut_down() {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  shut_down_ = true;
  if (on_tk_thread()) Tcl_DeleteEvents(drop_own_events, this);
}

void Dispatcher::queue(std::unique_ptr<Task> task) {
  std::lock_guard lock(mutex_);
  if (shut_down_) throw Gone();
  auto* event = reinterpret_cast<CallEvent*>(ckalloc(sizeof(CallEvent)));
  event->header.proc = call_event_proc;
  event->header.nextPtr = nullptr;
  event->owner = this;
  event->task = task.release();
  auto thread = static_cast<Tcl_ThreadId>(tk_thread_);
  Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
  // Without the alert a sleeping notifier may not notice the new event for a long time.
  Tcl_ThreadAlert(thread);
}

void Dispatcher::post(std::function<void()> fn) {
  auto task = std::make_unique<Task>();
  task->fn = std::move(fn);
  queue(std::move(task));
}

void Dispatcher::run(std::function<void()> fn) {
  if (on_tk_thread()) {
    if (is_shut_down()) throw Gone();
    fn();
    return;
  }
  auto task = std::make_unique<Task>();
  task->fn = std::move(fn);
  std::future<void> done = task->done.get_future();
  queue(std::move(task));
  try {
    done.get();
  } catch (const std::future_error&) {
    throw Gone();  // dropped unrun at shutdown
  }
}

}  // namespace tabulor::tk
