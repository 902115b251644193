#include "jobs/ordered_pool.h"

#include <algorithm>
#include <utility>

namespace tabulor::jobs {

OrderedPool::OrderedPool(std::size_t items, PoolSettings settings, Work work, Reckon reckon, AroundWorker around)
    : items_(items),
      settings_(std::move(settings)),
      work_(std::move(work)),
      reckon_(std::move(reckon)),
      around_(std::move(around)),
      order_(settings_.order),
      reserved_(items, 0),
      released_(items, 0),
      retired_(settings_.threads, 0) {
  if (order_.size() != items_) {
    order_.resize(items_);
    for (std::size_t i = 0; i < items_; ++i) order_[i] = i;
  }
  threads_.reserve(settings_.threads);
}

OrderedPool::~OrderedPool() { stop_and_join(); }

void OrderedPool::stop_and_join() {
  request_stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void OrderedPool::start() {
  if (items_ == 0 || settings_.threads == 0) return;
  const std::size_t wanted = settings_.all_at_once ? std::min<std::size_t>(settings_.threads, items_) : 1;
  for (std::size_t k = 0; k < wanted; ++k)
    if (!start_thread()) break;
}

void OrderedPool::request_stop() {
  WaitPoint::Lock lock = point_.lock();
  stopping_flag_.store(true, std::memory_order_relaxed);
  point_.request_stop(lock);
}

std::size_t OrderedPool::threads_started() { return threads_.size(); }

void OrderedPool::hold(const WaitPoint::Lock& lock, std::size_t item, std::uint64_t bytes) {
  const std::uint64_t before = reserved_[item];
  held_ = held_ - std::min(held_, before) + bytes;
  reserved_[item] = bytes;
  if (bytes < before) wake_room_if_worthwhile(lock);
}

void OrderedPool::release(const WaitPoint::Lock& lock, std::size_t item) {
  if (released_[item]) return;
  held_ -= std::min(held_, reserved_[item]);
  reserved_[item] = 0;
  released_[item] = 1;
  while (oldest_ < items_ && released_[oldest_]) ++oldest_;
  wake_room_if_worthwhile(lock);
}

void OrderedPool::give_back(const WaitPoint::Lock& lock, std::size_t item) {
  const auto taken_end = order_.begin() + static_cast<std::ptrdiff_t>(next_);
  const auto at = std::find(order_.begin(), taken_end, item);
  if (at == taken_end) return;
  // The others taken keep their places; the item becomes the next to hand out.
  std::rotate(at, at + 1, taken_end);
  --next_;
  held_ -= std::min(held_, reserved_[item]);
  reserved_[item] = 0;
  wake_room_if_worthwhile(lock);
}

bool OrderedPool::retire(const WaitPoint::Lock&, unsigned worker) {
  if (worker == kCallerWorker || worker >= retired_.size() || running_ <= 1) return false;
  retired_[worker] = 1;
  --running_;
  return true;
}

[[noreturn]] void OrderedPool::rethrow_failure() { std::rethrow_exception(failure_); }

bool OrderedPool::may_begin(std::size_t item) const {
  if (settings_.budget == 0 || item == oldest_ || held_ == 0) return true;
  return held_ + (reckon_ ? reckon_(item) : 0) <= settings_.budget;
}

// An idle worker is woken only when the next item may begin and either it is the one the
// consumer needs or half the budget is free: with many small items a worker then goes on
// through a run of them instead of being woken for each one the consumer releases.
void OrderedPool::wake_room_if_worthwhile(const WaitPoint::Lock&) {
  if (idle_ == 0 || next_ >= items_) return;
  const std::size_t item = order_[next_];
  if (!may_begin(item)) return;
  if (item == oldest_ || settings_.budget == 0 || held_ <= settings_.budget / 2) room_.wake_one();
}

// Called by the consumer before it waits: does items itself when no thread runs, or adds
// a thread when every running one is busy. False when the consumer should look again
// before it waits.
bool OrderedPool::before_consumer_waits(WaitPoint::Lock& lock, std::size_t item, const std::function<bool()>& ready) {
  if (next_ >= items_) return true;
  if (running_ == 0) {
    // Every thread failed to start (or none was asked for): this thread does the items
    // up to the one it needs.
    const std::function<bool()> enough = [&] { return ready() || released_[item] != 0; };
    const std::function<void()> loop = [&] { run_items(kCallerWorker, lock, enough); };
    if (around_) {
      lock.unlock();
      around_(kCallerWorker, [&] {
        lock.lock();
        loop();
        lock.unlock();
      });
      lock.lock();
    } else {
      loop();
    }
    return false;
  }
  if (!settings_.all_at_once && !start_failed_ && idle_ == 0 && threads_.size() < settings_.threads) {
    lock.unlock();
    start_thread();
    lock.lock();
    return false;
  }
  return true;
}

bool OrderedPool::start_thread() {
  const auto worker = static_cast<unsigned>(threads_.size());
  {
    WaitPoint::Lock lock = point_.lock();
    if (point_.stop_requested(lock)) return false;
    ++running_;
  }
  try {
    std::function<void()> body = [this, worker] { worker_loop(worker); };
    threads_.push_back(settings_.start_thread ? settings_.start_thread(std::move(body)) : std::thread(std::move(body)));
    return true;
  } catch (...) {
    WaitPoint::Lock lock = point_.lock();
    --running_;
    start_failed_ = true;
    wake_consumer(lock);
    return false;
  }
}

void OrderedPool::worker_loop(unsigned worker) {
  const std::function<void()> loop = [&] {
    WaitPoint::Lock lock = point_.lock();
    run_items(worker, lock, {});
    if (!retired_[worker]) --running_;
    // The consumer does what is left itself when this was the last thread.
    wake_consumer(lock);
  };
  if (around_) {
    around_(worker, loop);
  } else {
    loop();
  }
}

// Does items in handout order until none is left, the pool stops, a worker's work asks it
// to leave or, on the consumer's thread, enough() holds. Workers wait for room; the
// consumer's thread never does (the item it needs always may begin).
void OrderedPool::run_items(unsigned worker, WaitPoint::Lock& lock, const std::function<bool()>& enough) {
  while (!point_.stop_requested(lock) && next_ < items_) {
    if (enough && enough()) return;
    const std::size_t item = order_[next_];
    if (!may_begin(item)) {
      if (enough) return;
      ++idle_;
      room_.wait(lock, [&] { return next_ >= items_ || may_begin(order_[next_]); });
      --idle_;
      continue;
    }
    ++next_;
    reserved_[item] = reckon_ ? reckon_(item) : 0;
    held_ += reserved_[item];
    if (!run_one(item, worker, lock)) return;
  }
}

// Does one item with the lock released; false when the worker leaves (it asked to, or the
// item threw and the pool stops).
bool OrderedPool::run_one(std::size_t item, unsigned worker, WaitPoint::Lock& lock) {
  lock.unlock();
  bool keep = true;
  try {
    keep = work_(item, worker);
  } catch (...) {
    lock.lock();
    if (!failure_) failure_ = std::current_exception();
    stopping_flag_.store(true, std::memory_order_relaxed);
    point_.request_stop(lock);
    return false;
  }
  lock.lock();
  wake_consumer(lock);
  return keep;
}

}  // namespace tabulor::jobs
