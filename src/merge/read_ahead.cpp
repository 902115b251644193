#include "merge/read_ahead.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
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

std::uint64_t read_ahead_budget(unsigned workers) {
  const unsigned full = std::min(workers, kFullBudgetWorkers);
  return kReadAheadBytesPerWorker * full + kReadAheadBytesPerWorker / 2 * (workers - full);
}

std::vector<std::size_t> batch_starts(const std::vector<std::uint64_t>& file_bytes, unsigned workers) {
  const std::size_t books = file_bytes.size();
  const std::size_t most =
      std::clamp<std::size_t>(books / (8 * std::size_t{std::max(workers, 1u)}), 1, kMostBooksPerBatch);
  std::vector<std::size_t> starts;
  std::uint64_t bytes = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < books; ++i) {
    if (count == 0 || count >= most || bytes + file_bytes[i] > kBatchFileBytes) {
      starts.push_back(i);
      bytes = 0;
      count = 0;
    }
    bytes += file_bytes[i];
    ++count;
  }
  starts.push_back(books);
  return starts;
}

namespace {

// The sizes of the files, asked of the system on up to `threads` threads: for thousands of
// small workbooks, asking one after another on the writer's thread held up every reading
// thread's start (20,000 files: 20 ms, a tenth of the merge with all cores).
std::vector<std::uint64_t> files_bytes(const std::vector<std::filesystem::path>& paths, unsigned threads) {
  std::vector<std::uint64_t> bytes(paths.size());
  constexpr std::size_t kFilesPerThread = 1024;
  const std::size_t parts = std::clamp<std::size_t>(paths.size() / kFilesPerThread, 1, std::max(threads, 1u));
  const auto size_part = [&](std::size_t part) {
    for (std::size_t i = part * paths.size() / parts; i < (part + 1) * paths.size() / parts; ++i)
      bytes[i] = file_bytes(paths[i]);
  };
  std::vector<std::thread> helpers;
  std::size_t part = 1;
  for (; part < parts; ++part) {
    try {
      helpers.emplace_back(size_part, part);
    } catch (const std::system_error&) {
      break;  // the parts left are sized here
    }
  }
  size_part(0);
  for (std::size_t rest = part; rest < parts; ++rest) size_part(rest);
  for (std::thread& helper : helpers) helper.join();
  return bytes;
}

std::vector<std::size_t> batch_of_books(const std::vector<std::size_t>& starts) {
  std::vector<std::size_t> batch_of(starts.back());
  for (std::size_t b = 0; b + 1 < starts.size(); ++b)
    for (std::size_t i = starts[b]; i < starts[b + 1]; ++i) batch_of[i] = b;
  return batch_of;
}

}  // namespace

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
      file_bytes_(files_bytes(paths, workers)),
      batch_starts_(batch_starts(file_bytes_, workers)),
      batch_of_(batch_of_books(batch_starts_)),
      pool_(
          batch_starts_.size() - 1, pool_settings(workers, budget_),
          [this](std::size_t batch, unsigned worker) { return work(batch, worker); },
          [this](std::size_t batch) { return reckon(batch); }),
      slots_(paths.size()),
      order_(before),
      held_per_file_byte_16_(kFirstHeldPerFileByte16),
      reader_of_(batch_starts_.size() - 1, workers),
      spent_(std::size_t{workers} + 1) {
  for (std::size_t i = 0; i < paths.size(); ++i) slots_[i] = std::make_unique<Slot>(pool_.point());
  pool_.start();
}

ReadAhead::~ReadAhead() {
  stopping_ = true;
  pool_.stop_and_join();
}

// The writer waits for what workbook index gives it. A reading thread's failure is thrown
// here; a stop of the merge ends the wait as StopRequested.
void ReadAhead::wait_for_writer(jobs::WaitPoint::Lock& lock, std::size_t index, const std::function<bool()>& ready) {
  if (!pool_.wait(lock, batch_of_[index], ready)) throw StopRequested{};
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
  release_book(lock, index);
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
  release_book(lock, index);
  spent_[reader_of_[batch_of_[index]]].push_back(std::move(slots_[index]));
}

// A batch's reservation goes once the writer is through with its last workbook.
void ReadAhead::release_book(const jobs::WaitPoint::Lock& lock, std::size_t index) {
  const std::size_t batch = batch_of_[index];
  if (index + 1 == batch_starts_[batch + 1]) pool_.release(lock, batch);
}

// Formatted rows ahead of the writer are the least useful to hold: a workbook read
// and noted is smaller than its XML, so they get a part of the budget only.
std::uint64_t ReadAhead::pieces_budget() const { return budget_ / kPiecesShare; }

// Under the lock, before a batch begins.
std::uint64_t ReadAhead::reckon(std::size_t batch) const {
  std::uint64_t bytes = 0;
  for (std::size_t i = batch_starts_[batch]; i < batch_starts_[batch + 1]; ++i) bytes += file_bytes_[i];
  return 1 + bytes * held_per_file_byte_16_ / 16;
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

// One batch on a reading thread. A reading error reaches the writer as the merge's
// failure, with the sentence that names it.
bool ReadAhead::work(std::size_t batch, unsigned worker) {
  const unsigned reader =
      worker == jobs::OrderedPool::kCallerWorker ? static_cast<unsigned>(spent_.size() - 1) : worker;
  std::vector<std::unique_ptr<Slot>> spent;
  {
    jobs::WaitPoint::Lock lock = pool_.point().lock();
    reader_of_[batch] = reader;
    spent.swap(spent_[reader]);
  }
  spent.clear();
  try {
    run_batch(batch_starts_[batch], batch_starts_[batch + 1]);
  } catch (const xlsx::Error& error) {
    throw std::runtime_error(describe_read_error(error));
  }
  return true;
}

// Reads, arranges, notes, places and formats the workbooks first .. end - 1, each step
// for all of them before the next. Throws StopRequested when the merge is being stopped.
void ReadAhead::run_batch(std::size_t first, std::size_t end) {
  StopPoll poll(stop_token_, &stopping_);
  const std::size_t batch = batch_of_[first];
  std::uint64_t held = 0;  // what the batch's workbooks hold
  std::vector<std::uint64_t> read_bytes(end - first);
  for (std::size_t i = first; i < end; ++i) {
    BookWork& work = slots_[i]->work;
    work.prepared = prepare_book(paths_[i], request_, merge_read_mode(request_, plan_ != nullptr));
    read_bytes[i - first] = bytes_held(work.prepared);
  }
  jobs::WaitPoint::Lock lock = pool_.point().lock();
  // What they really hold replaces their reckoning, and teaches the reckoning of the next.
  for (std::size_t i = first; i < end; ++i) {
    Slot& slot = *slots_[i];
    const std::uint64_t bytes = read_bytes[i - first];
    held += bytes;
    if (file_bytes_[i] > 0)
      held_per_file_byte_16_ = std::max(held_per_file_byte_16_ == kFirstHeldPerFileByte16 ? 0 : held_per_file_byte_16_,
                                        1 + bytes * 16 / file_bytes_[i]);
    slot.state = slot.work.prepared.state;
    slot.reason = slot.work.prepared.reason;
    slot.read = true;
    if (!format_rows_) slot.finished = true;
  }
  pool_.hold(lock, batch, held);
  pool_.wake_consumer(lock);
  if (!format_rows_) return;
  if (!wait_turn(lock, first, arranged_)) throw StopRequested{};
  for (std::size_t i = first; i < end; ++i) {
    arrange_book(slots_[i]->work, request_, paths_[i], order_, plan_, i);
    pass_turn(arranged_);
  }
  lock.unlock();

  for (std::size_t i = first; i < end; ++i) {
    BookWork& work = slots_[i]->work;
    note_book(work, request_, poll);
    held += work.notes.bytes_held();
  }

  lock.lock();
  pool_.hold(lock, batch, held);
  if (!wait_turn(lock, first, placed_)) throw StopRequested{};
  for (std::size_t i = first; i < end; ++i) {
    place_book(slots_[i]->work, writer_, order_);
    slots_[i]->placed = true;
    pass_turn(placed_);
  }
  pool_.wake_consumer(lock);
  lock.unlock();

  for (std::size_t i = first; i < end; ++i) {
    format_one(i, poll);
    lock.lock();
    // The parsed workbook is gone; its pieces count in their own share.
    held -= std::min(held, read_bytes[i - first]);
    pool_.hold(lock, batch, i + 1 == end ? 0 : held);
    lock.unlock();
  }
}

// Formats one placed workbook into pieces for the writer. Its pieces are handed on
// together with its end when they are few, in one hand-over.
void ReadAhead::format_one(std::size_t index, StopPoll& poll) {
  Slot& slot = *slots_[index];
  std::vector<xlsx::RowPiece> ready;
  std::uint64_t ready_bytes = 0;
  const auto hand_on = [&](bool last) {
    jobs::WaitPoint::Lock guard = pool_.point().lock();
    pieces_held_ += ready_bytes;
    for (xlsx::RowPiece& piece : ready) slot.pieces.push_back(std::move(piece));
    ready.clear();
    ready_bytes = 0;
    if (last) slot.finished = true;
    // A workbook ahead of the writer waits while the pieces waiting pass the budget (and
    // the thread does not go on to the next); the one the writer is on never waits.
    const auto room = [&] { return index <= writing_ || pieces_held_ <= pieces_budget(); };
    // The writer, faster than the readers of small workbooks, is woken once a batch for
    // them: when the batch's last workbook is formatted, a piece of a large one is ready,
    // or this thread is about to wait for the writer.
    if (!last || index + 1 == batch_starts_[batch_of_[index] + 1] || !room()) pool_.wake_consumer(guard);
    budget_wait_.wait(guard, room);
    if (pool_.point().stop_requested(guard)) throw StopRequested{};
  };
  format_book(slot.work, request_, split_, poll, [&](xlsx::RowPiece& piece) {
    ready_bytes += piece.xml.size();
    ready.push_back(std::move(piece));
    piece = xlsx::RowPiece{};
    if (ready_bytes >= kPieceBytes) hand_on(false);
  });
  hand_on(true);
}

}  // namespace tabulor::merge
