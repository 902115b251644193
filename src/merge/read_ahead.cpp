#include "merge/read_ahead.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "merge/merge_endings.h"
#include "merge/merge_texts.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "xlsx/error.h"

namespace tabulor::merge {
namespace {

// Bytes a workbook is reckoned to take while it is read, per byte of its file, and per
// cell once its rows have been noted.
constexpr std::uint64_t kHeldPerFileByte = 8;
constexpr std::uint64_t kHeldPerCell = 40;
// The part of the read-ahead's budget that pieces of formatted rows may take.
constexpr std::uint64_t kPiecesShare = 8;

// Starts count threads running work, for a pool of reading threads. When one cannot be
// started, stop ends and joins those already running, and the answer is false.
template <typename Work, typename Stop>
bool start_threads(std::vector<std::thread>& threads, std::size_t count, const Work& work, const Stop& stop) {
  threads.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work);
  } catch (...) {
    stop();
    return false;
  }
  return true;
}

std::uint64_t file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = platform::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// HeaderReader

HeaderReader::HeaderReader(const std::vector<std::filesystem::path>& paths, const MergeRequest& request,
                           unsigned workers, std::size_t window, ReadMode mode, const std::stop_token& stop)
    : paths_(paths),
      request_(request),
      mode_(mode),
      window_(std::max<std::size_t>(window, 1)),
      stop_(stop),
      slots_(paths.size()) {
  if (workers <= 1) return;
  started_ = start_threads(
      threads_, std::min<std::size_t>(workers, paths.size()), [this] { work(); }, [this] { stop_and_join(); });
}

HeaderReader::~HeaderReader() { stop_and_join(); }

PreparedBook HeaderReader::take(std::size_t index) {
  if (threads_.empty()) return prepare_book(paths_[index], request_, mode_);
  jobs::WaitPoint::Lock lock = wait_.lock();
  if (ready_.wait(
          lock, [&] { return slots_[index].has_value(); }, stop_) != jobs::WaitEnd::Ready)
    throw StopRequested{};
  PreparedBook book = std::move(*slots_[index]);
  slots_[index].reset();
  taken_ = index + 1;
  space_.wake_all();
  return book;
}

void HeaderReader::work() {
  while (true) {
    std::size_t index;
    {
      jobs::WaitPoint::Lock lock = wait_.lock();
      space_.wait(lock, [&] { return next_ >= paths_.size() || next_ < taken_ + window_; });
      if (wait_.stop_requested(lock) || next_ >= paths_.size()) return;
      index = next_++;
    }
    PreparedBook book = prepare_book(paths_[index], request_, mode_);
    jobs::WaitPoint::Lock lock = wait_.lock();
    if (wait_.stop_requested(lock)) return;
    slots_[index] = std::move(book);
    ready_.wake_all();
  }
}

void HeaderReader::stop_and_join() {
  wait_.request_stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

// ---------------------------------------------------------------------------------------
// ReadAhead

struct ReadAhead::Slot {
  BookWork work;  // the reading thread's, apart from what the flags below hand over
  PreparedBook::State state = PreparedBook::State::Ok;
  std::string reason;     // why it could not be read
  bool read = false;      // state (and its reason) may be read
  bool placed = false;    // work.notes' texts, work.ending may be read
  bool finished = false;  // every piece has been queued
  std::deque<xlsx::RowPiece> pieces;
  std::uint64_t held = 0;       // reckoned bytes of the workbook itself, apart from pieces
  jobs::WaitPoint::Queue turn;  // its reading thread waits here for its turn in list order
  explicit Slot(jobs::WaitPoint& point) : turn(point) {}
};

ReadAhead::ReadAhead(const std::vector<std::filesystem::path>& paths, const MergeRequest& request, xlsx::Writer& writer,
                     std::uint32_t rows_per_sheet, bool format_rows, unsigned workers, std::uint64_t budget,
                     const std::stop_token& stop, const ColumnPlan* plan, MergeOrder before)
    : paths_(paths),
      request_(request),
      plan_(plan),
      writer_(writer),
      rows_per_sheet_(rows_per_sheet),
      format_rows_(format_rows),
      budget_(std::max<std::uint64_t>(budget, 1)),
      stop_token_(stop),
      slots_(paths.size()),
      order_(before) {
  for (auto& slot : slots_) slot = std::make_unique<Slot>(wait_);
  started_ = start_threads(
      threads_, std::min<std::size_t>(workers, paths.size()), [this] { work(); }, [this] { stop_and_join(); });
}

ReadAhead::~ReadAhead() { stop_and_join(); }

PreparedBook::State ReadAhead::begin(std::size_t index, std::string& reason) {
  jobs::WaitPoint::Lock lock = wait_.lock();
  writing_ = index;
  space_.wake_one();
  budget_wait_.wake_all();
  Slot& slot = *slots_[index];
  writer_wait_.wait(lock, [&] { return slot.read; });
  if (!slot.read) stopped();
  reason = slot.reason;
  return slot.state;
}

BookWork ReadAhead::take_whole(std::size_t index) {
  jobs::WaitPoint::Lock lock = wait_.lock();
  Slot& slot = *slots_[index];
  writer_wait_.wait(lock, [&] { return slot.finished; });
  if (!slot.finished) stopped();
  release(slot.held);
  slot.held = 0;
  return std::move(slot.work);
}

const BookWork& ReadAhead::placed(std::size_t index) {
  jobs::WaitPoint::Lock lock = wait_.lock();
  Slot& slot = *slots_[index];
  writer_wait_.wait(lock, [&] { return slot.placed; });
  if (!slot.placed) stopped();
  return slot.work;
}

bool ReadAhead::next_piece(std::size_t index, xlsx::RowPiece& piece) {
  jobs::WaitPoint::Lock lock = wait_.lock();
  Slot& slot = *slots_[index];
  writer_wait_.wait(lock, [&] { return !slot.pieces.empty() || slot.finished; });
  if (slot.pieces.empty()) {
    if (!slot.finished) stopped();
    return false;
  }
  piece = std::move(slot.pieces.front());
  slot.pieces.pop_front();
  const bool was_over = pieces_held_ > pieces_budget();
  pieces_held_ -= std::min<std::uint64_t>(pieces_held_, piece.xml.size());
  if (was_over && pieces_held_ <= pieces_budget()) budget_wait_.wake_all();
  release(piece.xml.size());
  return true;
}

void ReadAhead::done(std::size_t index) {
  jobs::WaitPoint::Lock lock = wait_.lock();
  writer_wait_.wait(lock, [&] { return slots_[index]->finished; });
  if (!slots_[index]->finished) stopped();
  release(slots_[index]->held);
  spent_.push_back(std::move(slots_[index]));
}

// The writer waited in vain: the merge is being stopped, or a reading thread failed.
void ReadAhead::stopped() const {
  if (failure_) throw std::runtime_error(*failure_);
  throw StopRequested{};
}

// Formatted rows ahead of the writer are the least useful to hold: a workbook read
// and noted is smaller than its XML, so they get a part of the budget only.
std::uint64_t ReadAhead::pieces_budget() const { return budget_ / kPiecesShare; }

void ReadAhead::release(std::uint64_t bytes) {
  held_ -= std::min(held_, bytes);
  space_.wake_one();
}

// What workbook index is reckoned to take while it is read.
std::uint64_t ReadAhead::estimate(std::size_t index) {
  if (estimates_.empty()) estimates_.assign(paths_.size(), 0);
  if (estimates_[index] == 0) estimates_[index] = 1 + kHeldPerFileByte * file_bytes(paths_[index]);
  return estimates_[index];
}

bool ReadAhead::may_begin() { return next_ <= writing_ || held_ == 0 || held_ + estimate(next_) <= budget_; }

// Waits for the turn of workbook index in a step taken in list order (done counts the
// workbooks that took it); false when the merge is being stopped.
bool ReadAhead::wait_turn(std::unique_lock<std::mutex>& lock, std::size_t index, const std::size_t& done) {
  slots_[index]->turn.wait(lock, [&] { return done == index; });
  return !wait_.stop_requested(lock);
}

void ReadAhead::pass_turn(std::size_t& done) {
  ++done;
  if (done < slots_.size() && slots_[done]) slots_[done]->turn.wake_one();
}

void ReadAhead::abandon() { wait_.request_stop(); }

void ReadAhead::work() {
  jobs::WaitPoint::Lock lock = wait_.lock();
  while (true) {
    if (!spent_.empty()) {
      std::vector<std::unique_ptr<Slot>> spent;
      spent.swap(spent_);
      lock.unlock();
      spent.clear();
      lock.lock();
    }
    space_.wait(lock, [&] { return next_ >= paths_.size() || may_begin(); });
    if (wait_.stop_requested(lock) || next_ >= paths_.size()) return;
    const std::size_t index = next_++;
    Slot& slot = *slots_[index];
    slot.held = estimate(index);
    held_ += slot.held;
    // Another thread may begin the next workbook too.
    if (next_ < paths_.size()) space_.wake_one();
    lock.unlock();
    try {
      if (!run_book(index, slot)) return;
    } catch (const StopRequested&) {
      abandon();
      return;
    } catch (const xlsx::Error& error) {
      jobs::WaitPoint::Lock guard = wait_.lock();
      failure_ = describe_read_error(error);
      wait_.request_stop(guard);
      return;
    } catch (const std::exception& error) {
      jobs::WaitPoint::Lock guard = wait_.lock();
      failure_ = error.what();
      wait_.request_stop(guard);
      return;
    }
    lock.lock();
  }
}

// Reads, arranges, notes, places and formats one workbook. False when the merge is
// being stopped.
bool ReadAhead::run_book(std::size_t index, Slot& slot) {
  StopPoll poll(stop_token_, &stopping_);
  BookWork& work = slot.work;
  work.prepared = prepare_book(paths_[index], request_, merge_read_mode(request_, plan_ != nullptr));
  jobs::WaitPoint::Lock lock = wait_.lock();
  slot.state = work.prepared.state;
  slot.reason = work.prepared.reason;
  slot.read = true;
  if (index == writing_) writer_wait_.wake_one();
  if (!format_rows_) {
    slot.finished = true;
    if (index == writing_) writer_wait_.wake_one();
    return true;
  }
  if (!wait_turn(lock, index, arranged_)) return false;
  arrange_book(work, request_, paths_[index], order_, plan_, index);
  pass_turn(arranged_);
  lock.unlock();

  note_book(work, request_, paths_[index], poll);

  lock.lock();
  const std::uint64_t parsed = work.notes.cells() * kHeldPerCell;
  held_ += parsed;
  held_ -= std::min(held_, slot.held);
  slot.held = parsed;
  if (!wait_turn(lock, index, placed_)) return false;
  place_book(work, writer_, order_);
  slot.placed = true;
  pass_turn(placed_);
  if (index == writing_) writer_wait_.wake_one();
  lock.unlock();

  format_book(work, request_, paths_[index], rows_per_sheet_, poll, [&](xlsx::RowPiece& piece) {
    jobs::WaitPoint::Lock guard = wait_.lock();
    held_ += piece.xml.size();
    pieces_held_ += piece.xml.size();
    slot.pieces.push_back(std::move(piece));
    piece = xlsx::RowPiece{};
    if (index == writing_) writer_wait_.wake_one();
    // A workbook ahead of the writer waits while the pieces waiting pass the budget;
    // the one the writer is on never waits.
    budget_wait_.wait(guard, [&] { return index <= writing_ || pieces_held_ <= pieces_budget(); });
    if (wait_.stop_requested(guard)) throw StopRequested{};
  });

  lock.lock();
  slot.finished = true;
  release(slot.held);
  slot.held = 0;
  if (index == writing_) writer_wait_.wake_one();
  return true;
}

void ReadAhead::stop_and_join() {
  {
    jobs::WaitPoint::Lock lock = wait_.lock();
    stopping_ = true;
    wait_.request_stop(lock);
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace tabulor::merge
