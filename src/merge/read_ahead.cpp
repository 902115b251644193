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

// Before any workbook of the merge has been read, one is reckoned to hold this much per
// byte of its file (in 1/16ths); from then on, as much as the most the workbooks read so
// far really held per byte of theirs.
constexpr std::uint64_t kFirstHeldPerFileByte16 = 8 * 16;
// The part of the read-ahead's budget that pieces of formatted rows may take.
constexpr std::uint64_t kPiecesShare = 8;

std::uint64_t file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = platform::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// What a workbook read holds: its sheets' values.
std::uint64_t bytes_held(const PreparedBook& book) {
  std::uint64_t bytes = 0;
  for (const PreparedSheet& sheet : book.sheets)
    if (sheet.sheet) bytes += sheet.sheet->bytes_held();
  return bytes;
}

jobs::PoolSettings pool_settings(unsigned workers, std::uint64_t budget) {
  jobs::PoolSettings settings;
  settings.threads = workers;
  settings.budget = budget;
  return settings;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// HeaderReader

// The window ahead is the pool's budget, each workbook reckoned at one.
HeaderReader::HeaderReader(const std::vector<std::filesystem::path>& paths, const MergeRequest& request,
                           unsigned workers, std::size_t window, ReadMode mode, const std::stop_token& stop)
    : paths_(paths),
      request_(request),
      mode_(mode),
      stop_(stop),
      slots_(paths.size()),
      pool_(
          paths.size(), pool_settings(workers <= 1 ? 0 : workers, std::max<std::size_t>(window, 1)),
          [this](std::size_t index, unsigned) {
            PreparedBook book = prepare_book(paths_[index], request_, mode_);
            jobs::WaitPoint::Lock lock = pool_.point().lock();
            slots_[index] = std::move(book);
            pool_.wake_consumer(lock);
            return true;
          },
          [](std::size_t) { return 1; }) {
  pool_.start();
}

PreparedBook HeaderReader::take(std::size_t index) {
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  if (!pool_.wait(
          lock, index, [&] { return slots_[index].has_value(); }, stop_))
    throw StopRequested{};
  PreparedBook book = std::move(*slots_[index]);
  slots_[index].reset();
  pool_.release(lock, index);
  return book;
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
  jobs::WaitPoint::Queue turn;  // its reading thread waits here for its turn in list order
  explicit Slot(jobs::WaitPoint& point) : turn(point) {}
};

ReadAhead::ReadAhead(const std::vector<std::filesystem::path>& paths, const MergeRequest& request, xlsx::Writer& writer,
                     xlsx::SheetSplit split, bool format_rows, unsigned workers, std::uint64_t budget,
                     const std::stop_token& stop, const ColumnPlan* plan, MergeOrder before)
    : paths_(paths),
      request_(request),
      plan_(plan),
      writer_(writer),
      split_(split),
      format_rows_(format_rows),
      budget_(std::max<std::uint64_t>(budget, 1)),
      stop_token_(stop),
      file_bytes_(paths.size()),
      pool_(
          paths.size(), pool_settings(workers, budget_), [this](std::size_t index, unsigned) { return work(index); },
          [this](std::size_t index) { return reckon(index); }),
      slots_(paths.size()),
      order_(before),
      held_per_file_byte_16_(kFirstHeldPerFileByte16) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    slots_[i] = std::make_unique<Slot>(pool_.point());
    file_bytes_[i] = file_bytes(paths[i]);
  }
  pool_.start();
}

ReadAhead::~ReadAhead() {
  stopping_ = true;
  pool_.stop_and_join();
}

// The writer waits for what workbook index gives it. A reading thread's failure is thrown
// here; a stop of the merge ends the wait as StopRequested.
void ReadAhead::wait_for_writer(jobs::WaitPoint::Lock& lock, std::size_t index, const std::function<bool()>& ready) {
  if (!pool_.wait(lock, index, ready)) throw StopRequested{};
}

PreparedBook::State ReadAhead::begin(std::size_t index, std::string& reason) {
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  writing_ = index;
  budget_wait_.wake_all();
  Slot& slot = *slots_[index];
  wait_for_writer(lock, index, [&] { return slot.read; });
  reason = slot.reason;
  return slot.state;
}

BookWork ReadAhead::take_whole(std::size_t index) {
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  Slot& slot = *slots_[index];
  wait_for_writer(lock, index, [&] { return slot.finished; });
  pool_.release(lock, index);
  return std::move(slot.work);
}

const BookWork& ReadAhead::placed(std::size_t index) {
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  Slot& slot = *slots_[index];
  wait_for_writer(lock, index, [&] { return slot.placed; });
  return slot.work;
}

bool ReadAhead::next_piece(std::size_t index, xlsx::RowPiece& piece) {
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  Slot& slot = *slots_[index];
  wait_for_writer(lock, index, [&] { return !slot.pieces.empty() || slot.finished; });
  if (slot.pieces.empty()) return false;
  piece = std::move(slot.pieces.front());
  slot.pieces.pop_front();
  const bool was_over = pieces_held_ > pieces_budget();
  pieces_held_ -= std::min<std::uint64_t>(pieces_held_, piece.xml.size());
  if (was_over && pieces_held_ <= pieces_budget()) budget_wait_.wake_all();
  return true;
}

void ReadAhead::done(std::size_t index) {
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  wait_for_writer(lock, index, [&] { return slots_[index]->finished; });
  pool_.release(lock, index);
  spent_.push_back(std::move(slots_[index]));
}

// Formatted rows ahead of the writer are the least useful to hold: a workbook read
// and noted is smaller than its XML, so they get a part of the budget only.
std::uint64_t ReadAhead::pieces_budget() const { return budget_ / kPiecesShare; }

// Under the lock, before workbook index begins.
std::uint64_t ReadAhead::reckon(std::size_t index) const {
  return 1 + file_bytes_[index] * held_per_file_byte_16_ / 16;
}

// Waits for the turn of workbook index in a step taken in list order (done counts the
// workbooks that took it); false when the merge is being stopped.
bool ReadAhead::wait_turn(jobs::WaitPoint::Lock& lock, std::size_t index, const std::size_t& done) {
  slots_[index]->turn.wait(lock, [&] { return done == index; });
  return !pool_.point().stop_requested(lock);
}

void ReadAhead::pass_turn(std::size_t& done) {
  ++done;
  if (done < slots_.size() && slots_[done]) slots_[done]->turn.wake_one();
}

// One workbook on a reading thread. A reading error reaches the writer as the merge's
// failure, with the sentence that names it.
bool ReadAhead::work(std::size_t index) {
  std::vector<std::unique_ptr<Slot>> spent;
  {
    jobs::WaitPoint::Lock lock = pool_.point().lock();
    spent.swap(spent_);
  }
  spent.clear();
  try {
    run_book(index, *slots_[index]);
  } catch (const xlsx::Error& error) {
    throw std::runtime_error(describe_read_error(error));
  }
  return true;
}

// Reads, arranges, notes, places and formats one workbook. Throws StopRequested when the
// merge is being stopped.
void ReadAhead::run_book(std::size_t index, Slot& slot) {
  StopPoll poll(stop_token_, &stopping_);
  BookWork& work = slot.work;
  work.prepared = prepare_book(paths_[index], request_, merge_read_mode(request_, plan_ != nullptr));
  const std::uint64_t read_bytes = bytes_held(work.prepared);
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  // What it really holds replaces its reckoning, and teaches the reckoning of the next.
  pool_.hold(lock, index, read_bytes);
  if (file_bytes_[index] > 0)
    held_per_file_byte_16_ = std::max(held_per_file_byte_16_ == kFirstHeldPerFileByte16 ? 0 : held_per_file_byte_16_,
                                      1 + read_bytes * 16 / file_bytes_[index]);
  slot.state = work.prepared.state;
  slot.reason = work.prepared.reason;
  slot.read = true;
  pool_.wake_consumer(lock);
  if (!format_rows_) {
    slot.finished = true;
    return;
  }
  if (!wait_turn(lock, index, arranged_)) throw StopRequested{};
  arrange_book(work, request_, paths_[index], order_, plan_, index);
  pass_turn(arranged_);
  lock.unlock();

  note_book(work, request_, poll);

  lock.lock();
  pool_.hold(lock, index, read_bytes + work.notes.text_ids().capacity() * sizeof(std::uint32_t));
  if (!wait_turn(lock, index, placed_)) throw StopRequested{};
  place_book(work, writer_, order_);
  slot.placed = true;
  pass_turn(placed_);
  pool_.wake_consumer(lock);
  lock.unlock();

  format_book(work, request_, split_, poll, [&](xlsx::RowPiece& piece) {
    jobs::WaitPoint::Lock guard = pool_.point().lock();
    pieces_held_ += piece.xml.size();
    slot.pieces.push_back(std::move(piece));
    piece = xlsx::RowPiece{};
    pool_.wake_consumer(guard);
    // A workbook ahead of the writer waits while the pieces waiting pass the budget;
    // the one the writer is on never waits.
    budget_wait_.wait(guard, [&] { return index <= writing_ || pieces_held_ <= pieces_budget(); });
    if (pool_.point().stop_requested(guard)) throw StopRequested{};
  });

  lock.lock();
  slot.finished = true;
  // The parsed workbook is gone; its pieces count in their own share.
  pool_.hold(lock, index, 0);
  pool_.wake_consumer(lock);
}

}  // namespace tabulor::merge
