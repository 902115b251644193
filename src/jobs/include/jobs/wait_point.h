// The one way threads of this program wait for one another: for a change of the state a
// mutex guards, for a deadline, or for a stop. A wait point is a mutex, condition
// variables over it and a stop flag that request_stop sets under the mutex, and nothing
// else.
//
// Why not the standard library's own means: the Windows build's C++ runtime (mingw-w64's
// libstdc++) implements atomic waits without a futex, and with them std::stop_callback's
// hand-over between threads, std::latch, std::barrier, the semaphores and
// condition_variable_any's waits on a stop token; there a waiter can miss its wake-up and
// sleep for ever. A mutex and a condition variable (winpthreads underneath) do not. A
// std::stop_token handed to a wait is therefore only polled: the wait wakes every
// kStopPollInterval to look at it, and sleeps undisturbed when no token is given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tabulor::jobs {

// How a wait ended.
enum class WaitEnd {
  Ready,     // what was waited for holds
  Stopped,   // a stop was requested, here or on the token, before it held
  TimedOut,  // the deadline passed before it held
};

class WaitPoint {
 public:
  using Clock = std::chrono::steady_clock;
  using Lock = std::unique_lock<std::mutex>;
  // How often a wait looks at a stop token it was given.
  static constexpr std::chrono::milliseconds kStopPollInterval{5};

  // A condition variable over the point's mutex, for waiters woken apart from the others
  // (a reading thread waiting for its workbook's turn, say), so that a change wakes only
  // the threads it concerns. A stop requested on the point wakes every queue. A queue
  // enlists with its point when made and leaves it when destroyed, both under the point's
  // lock: make and destroy it without holding that lock.
  class Queue {
   public:
    explicit Queue(WaitPoint& point) : point_(point) { point_.enlist(*this); }
    ~Queue() { point_.delist(*this); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Waits, with the point's lock held, until ready() holds (checked under the lock).
    template <typename Ready>
    WaitEnd wait(Lock& lock, Ready ready, const std::stop_token& token = {}) {
      return point_.wait_on(changed_, lock, kNoDeadline, ready, token);
    }
    template <typename Ready>
    WaitEnd wait_until(Lock& lock, Clock::time_point deadline, Ready ready, const std::stop_token& token = {}) {
      return point_.wait_on(changed_, lock, deadline, ready, token);
    }
    void wake_one() { changed_.notify_one(); }
    void wake_all() { changed_.notify_all(); }

   private:
    friend class WaitPoint;
    WaitPoint& point_;
    std::condition_variable changed_;
    Queue* next_ = nullptr;  // the point's queues, linked both ways: leaving costs the same
    Queue* prev_ = nullptr;  // with twenty thousand of them (a read-ahead slot each) as with one
  };

  WaitPoint() = default;
  WaitPoint(const WaitPoint&) = delete;
  WaitPoint& operator=(const WaitPoint&) = delete;

  // The lock over the state the waiters look at.
  Lock lock() { return Lock(mutex_); }

  // Sets the stop flag under the mutex and wakes every waiter of every queue. For good:
  // every wait from now on ends Stopped unless what it waits for already holds.
  void request_stop() {
    Lock held(mutex_);
    request_stop(held);
  }
  // The same with the lock held.
  void request_stop(const Lock&) {
    stopped_ = true;
    changed_.notify_all();
    for (Queue* queue = queues_; queue != nullptr; queue = queue->next_) queue->changed_.notify_all();
  }
  bool stop_requested() {
    Lock held(mutex_);
    return stopped_;
  }
  // With the lock held.
  bool stop_requested(const Lock&) const { return stopped_; }

  // Wakes the waiters of the point's own queue after a change of the guarded state; the
  // change is made under the lock, the wake-up may come after it is released.
  void wake_one() { changed_.notify_one(); }
  void wake_all() { changed_.notify_all(); }

  // Waits, with the lock held, until ready() holds (checked under the lock): Ready, or
  // Stopped once a stop is requested here or on token first.
  template <typename Ready>
  WaitEnd wait(Lock& lock, Ready ready, const std::stop_token& token = {}) {
    return wait_on(changed_, lock, kNoDeadline, ready, token);
  }
  // The same with a deadline: TimedOut once it passed first.
  template <typename Ready>
  WaitEnd wait_until(Lock& lock, Clock::time_point deadline, Ready ready, const std::stop_token& token = {}) {
    return wait_on(changed_, lock, deadline, ready, token);
  }
  template <typename Ready>
  WaitEnd wait_for(Lock& lock, Clock::duration limit, Ready ready, const std::stop_token& token = {}) {
    return wait_on(changed_, lock, Clock::now() + limit, ready, token);
  }

  // Lets the time pass unless a stop comes first: TimedOut when it all passed, else
  // Stopped. Takes the lock itself.
  WaitEnd sleep_for(Clock::duration limit, const std::stop_token& token = {}) {
    Lock held(mutex_);
    auto never = [] { return false; };
    return wait_on(changed_, held, Clock::now() + limit, never, token);
  }

 private:
  static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

  template <typename Ready>
  WaitEnd wait_on(std::condition_variable& changed, Lock& lock, Clock::time_point deadline, Ready& ready,
                  const std::stop_token& token) {
    while (true) {
      if (ready()) return WaitEnd::Ready;
      if (stopped_ || token.stop_requested()) return WaitEnd::Stopped;
      const Clock::time_point now = Clock::now();
      if (deadline != kNoDeadline && now >= deadline) return WaitEnd::TimedOut;
      if (token.stop_possible()) {
        changed.wait_until(lock, std::min(deadline, now + kStopPollInterval));
      } else if (deadline != kNoDeadline) {
        changed.wait_until(lock, deadline);
      } else {
        changed.wait(lock);
      }
    }
  }

  void enlist(Queue& queue) {
    Lock held(mutex_);
    queue.prev_ = nullptr;
    queue.next_ = queues_;
    if (queues_ != nullptr) queues_->prev_ = &queue;
    queues_ = &queue;
  }
  void delist(Queue& queue) {
    Lock held(mutex_);
    if (queue.prev_ != nullptr) {
      queue.prev_->next_ = queue.next_;
    } else {
      queues_ = queue.next_;
    }
    if (queue.next_ != nullptr) queue.next_->prev_ = queue.prev_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  Queue* queues_ = nullptr;  // the further queues over mutex_, for request_stop
};

}  // namespace tabulor::jobs
