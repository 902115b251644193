#include "merge/streamed_book.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/wait_point.h"
#include "merge/result_rows.h"
#include "xlsx/sheet_stream.h"

namespace tabulor::merge {
namespace {

// Units in hand per thread: one being worked on, one waiting for the next step.
constexpr std::size_t kUnitsPerThread = 2;

struct Unit {
  enum class Stage { Cut, Reading, Read, Noting, Noted, Formatting, Formatted };
  Stage stage = Stage::Cut;
  std::size_t sheet = 0;  // in the workbook's prepared sheets
  bool streamed = false;  // a piece of a streamed sheet, not a sheet whole
  xlsx::SheetPiece piece;
  PreparedBook rows;  // one sheet: the unit's rows
  std::vector<SheetArrangement> arranged;
  xlsx::RowNotes notes;
  std::optional<xlsx::FixedStyles> styles;
  std::uint64_t first_row = 0, count = 0;
  CutCells cuts;
  std::vector<xlsx::RowPiece> pieces;
};

// The claimed used range of a streamed sheet against what its pieces really hold.
struct SheetCheck {
  bool any = false;
  xlsx::Rect used;
  void add(const xlsx::Rect& r) {
    if (!any) {
      used = r;
      any = true;
      return;
    }
    used.first_row = std::min(used.first_row, r.first_row);
    used.last_row = std::max(used.last_row, r.last_row);
    used.first_col = std::min(used.first_col, r.first_col);
    used.last_col = std::max(used.last_col, r.last_col);
  }
  // A sheet without values has the used range A1 (xlsx::Worksheet::used_range).
  bool matches(const xlsx::Rect& claimed) const {
    const xlsx::Rect real = any ? used : xlsx::Rect{};
    return real.first_row == claimed.first_row && real.last_row == claimed.last_row &&
           real.first_col == claimed.first_col && real.last_col == claimed.last_col;
  }
};

class StreamedBook {
 public:
  StreamedBook(BookWork& work, const MergeRequest& request, xlsx::Writer& writer, xlsx::SheetSplit split,
               MergeOrder& order, unsigned workers, const std::stop_token& stop)
      : work_(work),
        request_(request),
        writer_(writer),
        split_(split),
        order_(order),
        stop_(stop),
        capacity_(kUnitsPerThread * std::max(workers, 1u) + 1),
        checks_(work.prepared.sheets.size()) {
    writer_.begin_text_run();
    text_base_ = writer_.strings();
    for (unsigned i = 1; i < workers; ++i) {
      try {
        helpers_.emplace_back([this] { helper_loop(); });
      } catch (const std::system_error&) {
        break;  // the threads started, and the merge's own, do the work
      }
    }
  }
  StreamedBook(const StreamedBook&) = delete;
  StreamedBook& operator=(const StreamedBook&) = delete;

  ~StreamedBook() {
    halt_ = true;
    point_.request_stop();
    for (std::thread& t : helpers_) t.join();
  }

  void run(const std::function<void(xlsx::RowPiece&)>& write_piece) {
    jobs::WaitPoint::Lock lock = point_.lock();
    while (true) {
      if (failure_) std::rethrow_exception(failure_);
      if (!units_.empty() && units_.front()->stage == Unit::Stage::Formatted) {
        std::unique_ptr<Unit> unit = std::move(units_.front());
        units_.pop_front();
        ++handed_;
        changed(lock);
        lock.unlock();
        hand_over(*unit, write_piece);
        unit.reset();
        lock.lock();
        continue;
      }
      if (finished()) return;
      // With helpers the merge's thread only hands over: a long step of its own would keep
      // the writer's deflating threads waiting.
      if (helpers_.empty() && try_task(lock)) continue;
      if (writer_wait_.wait(
              lock, [&] { return failure_ || front_formatted() || finished() || (helpers_.empty() && task_ready()); },
              stop_) != jobs::WaitEnd::Ready)
        throw StopRequested{};
    }
  }

 private:
  enum class Task { Cut, Read, Note, Format };

  std::size_t sheets() const { return std::min(work_.prepared.sheets.size(), work_.arranged.size()); }

  bool finished() const { return units_.empty() && !cutting_ && next_sheet_ >= sheets(); }
  bool front_formatted() const { return !units_.empty() && units_.front()->stage == Unit::Stage::Formatted; }
  bool may_cut() const { return !cutting_ && next_sheet_ < sheets() && units_.size() < capacity_; }
  bool may_note() const {
    return !noting_ && noted_ < handed_ + units_.size() && units_[noted_ - handed_]->stage == Unit::Stage::Read;
  }
  // With the lock held: a step may be taken now.
  bool task_ready() const {
    return may_cut() || may_note() || oldest(Unit::Stage::Noted) != nullptr || oldest(Unit::Stage::Cut) != nullptr;
  }

  // After a step: one idle helper is woken for a step that may now be taken (it wakes the
  // next when it leaves one more), and the writer when the unit it waits for is ready or
  // the work has ended; a wake-up of every thread at each step kept the cutting thread,
  // the longest path, waiting for the lock.
  void changed(const jobs::WaitPoint::Lock&) {
    if (failure_) {
      helpers_wait_.wake_all();
      writer_wait_.wake_all();
      return;
    }
    if (task_ready()) helpers_wait_.wake_one();
    if (front_formatted() || finished() || helpers_.empty()) writer_wait_.wake_one();
  }

  // With the lock held: takes the most urgent step that may be taken now and does it
  // (without the lock); false when there is none.
  bool try_task(jobs::WaitPoint::Lock& lock) {
    Task task;
    Unit* unit = nullptr;
    if (may_cut()) {
      task = Task::Cut;  // the longest path: never left waiting while there is room
      cutting_ = true;
    } else if (may_note()) {
      task = Task::Note;
      noting_ = true;
      unit = units_[noted_ - handed_].get();
      unit->stage = Unit::Stage::Noting;
    } else if ((unit = oldest(Unit::Stage::Noted)) != nullptr) {
      task = Task::Format;
      unit->stage = Unit::Stage::Formatting;
    } else if ((unit = oldest(Unit::Stage::Cut)) != nullptr) {
      task = Task::Read;
      unit->stage = Unit::Stage::Reading;
    } else {
      return false;
    }
    if (task_ready()) helpers_wait_.wake_one();
    lock.unlock();
    std::unique_ptr<Unit> cut;
    try {
      switch (task) {
        case Task::Cut: cut = cut_unit(); break;
        case Task::Read: read_unit(*unit); break;
        case Task::Note: note_unit(*unit); break;
        case Task::Format: format_unit(*unit); break;
      }
    } catch (...) {
      lock.lock();
      if (!failure_) failure_ = std::current_exception();
      halt_ = true;
      changed(lock);
      return true;
    }
    lock.lock();
    switch (task) {
      case Task::Cut:
        cutting_ = false;
        if (cut) units_.push_back(std::move(cut));
        break;
      case Task::Read: unit->stage = Unit::Stage::Read; break;
      case Task::Note:
        noting_ = false;
        ++noted_;
        unit->stage = Unit::Stage::Noted;
        break;
      case Task::Format: unit->stage = Unit::Stage::Formatted; break;
    }
    changed(lock);
    return true;
  }

  Unit* oldest(Unit::Stage stage) const {
    for (const std::unique_ptr<Unit>& unit : units_)
      if (unit->stage == stage) return unit.get();
    return nullptr;
  }

  void helper_loop() {
    jobs::WaitPoint::Lock lock = point_.lock();
    while (!point_.stop_requested(lock)) {
      // After a failure nothing more is done: the merge's thread ends the helpers.
      if (!failure_ && try_task(lock)) continue;
      helpers_wait_.wait(lock, [&] { return !failure_ && task_ready(); });
    }
  }

  // The next unit: the next piece of a streamed sheet, or a sheet whole. Only one thread
  // cuts at a time.
  std::unique_ptr<Unit> cut_unit() {
    while (next_sheet_ < sheets()) {
      PreparedSheet& sheet = work_.prepared.sheets[next_sheet_];
      auto unit = std::make_unique<Unit>();
      unit->sheet = next_sheet_;
      unit->arranged.push_back(work_.arranged[next_sheet_]);
      if (!sheet.stream) {
        unit->rows.sheets.push_back(std::move(sheet));
        unit->stage = Unit::Stage::Read;
        ++next_sheet_;
        return unit;
      }
      unit->streamed = true;
      if (sheet.stream->next_piece(unit->piece)) {
        if (unit->piece.last) ++next_sheet_;
        return unit;
      }
      ++next_sheet_;
    }
    return nullptr;
  }

  // A piece's cells, and the rows of the sheet's rectangle it covers.
  void read_unit(Unit& unit) {
    const PreparedSheet& sheet = work_.prepared.sheets[unit.sheet];
    PreparedSheet& rows = unit.rows.sheets.emplace_back();
    rows.name = sheet.name;
    rows.sheet.emplace(sheet.stream->read_piece(unit.piece));
    unit.piece.xml = std::string();
    xlsx::Rect rect = sheet.ranges.rects.at(0);
    SheetArrangement& arranged = unit.arranged.front();
    if (arranged.drop_headers) {
      rect.first_row = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{rect.first_row} + static_cast<std::uint64_t>(request_.header_rows),
                                  std::uint64_t{xlsx::kMaxRows} + 1));
      arranged.drop_headers = false;
    }
    rect.first_row = std::max(rect.first_row, unit.piece.first_row);
    rect.last_row = std::min(rect.last_row, unit.piece.last_row);
    if (rect.first_row <= rect.last_row) rows.ranges.rects.push_back(rect);
  }

  // In list order: the unit's texts and formats, its place among the result's rows and its
  // styles; a streamed sheet's claimed range checked once its last piece is in.
  void note_unit(Unit& unit) {
    StopPoll poll(stop_, &halt_);
    unit.notes = std::move(next_notes_);
    try {
      for_each_result_row(unit.rows, unit.arranged, request_, poll, &unit.cuts, [&](Row row) {
        unit.notes.note(row);
        ++unit.count;
      });
    } catch (const TooWide&) {
      throw xlsx::StreamRefused();  // read whole, the merge names the fault where it lies
    }
    if (unit.streamed) {
      const PreparedSheet& sheet = work_.prepared.sheets[unit.sheet];
      const xlsx::Worksheet& cells = *unit.rows.sheets.front().sheet;
      if (cells.last_value_row() != 0) checks_[unit.sheet].add(cells.used_range());
      if (unit.piece.last && !checks_[unit.sheet].matches(sheet.stream->dimension())) throw xlsx::StreamRefused();
    }
    unit.first_row = next_row_;
    next_row_ += unit.count;
    unit.styles.emplace(writer_.fix_styles(unit.notes.formats()));
    next_notes_ = unit.notes.follow_on();
  }

  void format_unit(Unit& unit) {
    StopPoll poll(stop_, &halt_);
    xlsx::PieceFormatter formatter(*unit.styles, unit.notes, text_base_, split_, order_.rows + unit.first_row);
    xlsx::RowPiece piece;
    for_each_result_row(unit.rows, unit.arranged, request_, poll, nullptr, [&](Row row) {
      formatter.row(row);
      if (formatter.held() >= kPieceBytes) {
        while (formatter.take(piece)) unit.pieces.push_back(std::move(piece));
      }
    });
    while (formatter.take(piece)) unit.pieces.push_back(std::move(piece));
    unit.rows = PreparedBook{};
  }

  void hand_over(Unit& unit, const std::function<void(xlsx::RowPiece&)>& write_piece) {
    if (writer_.add_strings(unit.notes) != text_base_ + unit.notes.first_text())
      throw std::logic_error("shared strings out of order");
    for (xlsx::RowPiece& piece : unit.pieces) write_piece(piece);
    work_.cut_cells.insert(work_.cut_cells.end(), unit.cuts.begin(), unit.cuts.end());
  }

 public:
  std::uint64_t rows() const { return next_row_; }

 private:
  BookWork& work_;
  const MergeRequest& request_;
  xlsx::Writer& writer_;
  const xlsx::SheetSplit split_;
  const MergeOrder& order_;
  const std::stop_token& stop_;
  const std::size_t capacity_;
  std::uint32_t text_base_ = 0;
  std::atomic<bool> halt_ = false;  // the rows' walks are to end
  jobs::WaitPoint point_;
  // Under the point's lock.
  std::deque<std::unique_ptr<Unit>> units_;  // in list order, from the first not handed over
  std::size_t handed_ = 0;                   // units handed to the writer
  std::size_t noted_ = 0;                    // units noted
  std::size_t next_sheet_ = 0;               // the sheet the cutting is at
  bool cutting_ = false, noting_ = false;
  jobs::WaitPoint::Queue helpers_wait_{point_};  // idle helpers wait here for a step
  jobs::WaitPoint::Queue writer_wait_{point_};   // the merge's thread waits here for a unit
  std::exception_ptr failure_;
  // The noting's own, taken by one thread at a time.
  xlsx::RowNotes next_notes_;
  std::uint64_t next_row_ = 0;
  std::vector<SheetCheck> checks_;
  std::vector<std::thread> helpers_;  // last: they use the members above
};

}  // namespace

bool has_streamed_sheet(const PreparedBook& book) {
  return std::any_of(book.sheets.begin(), book.sheets.end(),
                     [](const PreparedSheet& sheet) { return sheet.stream != nullptr; });
}

void write_streamed_book(BookWork& work, const MergeRequest& request, xlsx::Writer& writer, xlsx::SheetSplit split,
                         MergeOrder& order, unsigned workers, const std::stop_token& stop,
                         const std::function<void(xlsx::RowPiece&)>& write_piece) {
  std::uint64_t rows = 0;
  {
    StreamedBook book(work, request, writer, split, order, workers, stop);
    book.run(write_piece);
    rows = book.rows();
  }
  order.rows += rows;
  work.rows = rows;
}

}  // namespace tabulor::merge
