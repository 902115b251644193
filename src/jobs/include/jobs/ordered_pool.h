// A pool of threads that does the items of one list for a single consumer, which takes
// their results in list order.
//
// - Items are handed out in list order, or in an order given (the largest first, say).
// - A memory budget: before an item begins, what it is reckoned to hold is reserved, and it
//   begins only while the reservations of the items begun and not yet released stay
//   within the budget. The oldest item not yet released (the one the consumer needs next)
//   always begins, however large. A worker may put an item's reservation right once it
//   knows what the item really holds (hold()); the consumer releases an item it is done
//   with (release()).
// - Threads follow the work: the pool starts with one and adds one each time the consumer
//   has to wait while no worker is idle, up to the number allowed; or it starts them all
//   at once when asked (each thread's start is slow and should overlap the others').
// - One stop protocol, on the pool's wait point: request_stop(), the owner's destruction,
//   or a worker that throws (its exception is thrown again to the consumer that waits).
// - A thread the system will not start is an outcome: the pool goes on with those that
//   started, and with none the consumer's own thread does the items it waits for.
//
// The owner keeps the items' state (and the turns of steps taken in list order) under the
// pool's wait point, waits for it through wait(), and calls wake_consumer() after a change
// the consumer may be waiting for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "jobs/wait_point.h"

namespace tabulor::jobs {

// Starts a thread running body; throws (std::system_error) when the system will not.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

struct PoolSettings {
  unsigned threads = 1;            // at most this many threads
  bool all_at_once = false;        // start every thread at once instead of as the work asks
  std::uint64_t budget = 0;        // bound on the reservations of the items in hand; 0: none
  std::vector<std::size_t> order;  // the order the items are handed out in; empty: list order
  ThreadStarter start_thread;      // empty: a plain std::thread
};

class OrderedPool {
 public:
  // The worker that runs an item: 0 .. threads - 1, or kCallerWorker on the consumer's
  // own thread.
  static constexpr unsigned kCallerWorker = ~0u;
  // Does one item on a worker; false when this worker should leave the pool (see retire).
  using Work = std::function<bool(std::size_t item, unsigned worker)>;
  // What an item is reckoned to hold before it begins, in bytes; called under the lock.
  using Reckon = std::function<std::uint64_t(std::size_t item)>;
  // Runs a thread's whole loop (on that thread), for what a worker must set up and end
  // there itself; called with kCallerWorker around the items the consumer does itself.
  using AroundWorker = std::function<void(unsigned worker, const std::function<void()>& loop)>;

  OrderedPool(std::size_t items, PoolSettings settings, Work work, Reckon reckon = {}, AroundWorker around = {});
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;
  // Stops the workers and joins them.
  ~OrderedPool();
  // The same before the destruction, for an owner whose workers use members it destroys
  // first. Called by the owner's thread.
  void stop_and_join();

  // Starts the first thread (or all of them): once the owner is ready for work().
  void start();

  // The lock over the pool's state and whatever of the owner's state it guards.
  WaitPoint& point() { return point_; }

  // The consumer waits, with the lock held, until ready() holds for the item it needs next
  // in list order: true then; false when the pool or token is stopped first. A worker's
  // exception is thrown here. With no thread running, the items are done here first.
  template <typename Ready>
  bool wait(WaitPoint::Lock& lock, std::size_t item, Ready ready, const std::stop_token& token = {}) {
    while (true) {
      if (ready()) return true;
      if (failure_) rethrow_failure();
      if (point_.stop_requested(lock) || token.stop_requested()) return false;
      if (!before_consumer_waits(lock, item, ready)) continue;
      consumer_waiting_ = true;
      consumer_.wait(
          lock, [&] { return ready() || failure_ || woken_; }, token);
      consumer_waiting_ = false;
      woken_ = false;
    }
  }
  // With the lock held: after a change the consumer may wait for.
  void wake_consumer(const WaitPoint::Lock&) {
    if (!consumer_waiting_) return;
    woken_ = true;
    consumer_.wake_one();
  }

  // With the lock held: what item (begun) really holds, in place of its reservation.
  void hold(const WaitPoint::Lock& lock, std::size_t item, std::uint64_t bytes);
  // With the lock held: the consumer is done with item; its reservation goes.
  void release(const WaitPoint::Lock& lock, std::size_t item);

  // With the lock held: worker asks to leave, and then returns false from work(); true
  // when it may (another is still there for the items left), false when it is the last
  // one (or the consumer's own thread).
  bool retire(const WaitPoint::Lock& lock, unsigned worker);
  // With the lock held: a worker hands back an item it took and has not done (it cannot,
  // and is about to leave): the item is handed out next, to another worker.
  void give_back(const WaitPoint::Lock& lock, std::size_t item);
  // With the lock held: the items no worker has taken yet.
  std::size_t untaken(const WaitPoint::Lock&) const { return order_.size() - next_; }
  // With the lock held: threads running their loop.
  std::size_t running(const WaitPoint::Lock&) const { return running_; }

  // Every wait of the pool ends; the workers finish the item in hand (they may look at
  // stopping()) and leave.
  void request_stop();
  bool stopping() const { return stopping_flag_.load(std::memory_order_relaxed); }

  // Threads started so far, for whoever measures the pool.
  std::size_t threads_started();

 private:
  bool before_consumer_waits(WaitPoint::Lock& lock, std::size_t item, const std::function<bool()>& ready);
  [[noreturn]] void rethrow_failure();
  bool may_begin(std::size_t item) const;
  bool start_thread();
  void worker_loop(unsigned worker);
  void run_items(unsigned worker, WaitPoint::Lock& lock, const std::function<bool()>& enough);
  bool run_one(std::size_t item, unsigned worker, WaitPoint::Lock& lock);
  void wake_room_if_worthwhile(const WaitPoint::Lock& lock);

  const std::size_t items_;
  const PoolSettings settings_;
  const Work work_;
  const Reckon reckon_;
  const AroundWorker around_;
  std::vector<std::size_t> order_;  // handout order
  WaitPoint point_;
  WaitPoint::Queue consumer_{point_};  // the consumer waits here
  WaitPoint::Queue room_{point_};      // idle workers wait here for an item that may begin
  std::atomic<bool> stopping_flag_ = false;

  // Under the lock.
  std::size_t next_ = 0;                 // into order_
  std::vector<std::uint64_t> reserved_;  // by item
  std::vector<char> released_;           // by item
  std::size_t oldest_ = 0;               // the oldest item in list order not yet released
  std::uint64_t held_ = 0;               // the reservations of the items begun and not released
  std::size_t running_ = 0;              // threads in their loop
  std::size_t idle_ = 0;                 // of them, waiting for room
  std::vector<char> retired_;            // by worker: it left through retire()
  bool consumer_waiting_ = false, woken_ = false;
  bool start_failed_ = false;
  std::exception_ptr failure_;

  std::vector<std::thread> threads_;  // started and joined by the owner's thread only
};

}  // namespace tabulor::jobs
