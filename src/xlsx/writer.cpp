#include "xlsx/writer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string_view>

#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "xlsx/cell_reference.h"
#include "xlsx/package_parts.h"
#include "xlsx/row_pieces.h"
#include "xlsx/shared_string_table.h"
#include "xlsx/sheet_xml.h"
#include "zip/crc32.h"
#include "zip/deflate_pool.h"
#include "zip/writer.h"

namespace tabulor::xlsx {

using namespace detail;
using zip::ChunkDeflater;

namespace {

// Excel refuses sheet names with []:*?/\, longer than 31 characters, empty, or with an
// apostrophe at either end.
std::string valid_sheet_name(const std::string& wanted) {
  std::string s;
  for (char c : wanted) s.push_back(std::strchr("[]:*?/\\", c) && c ? '_' : c);
  // Cut at 31 UTF-16 units without splitting a character.
  std::size_t units = 0, i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const std::size_t u = len == 4 ? 2 : 1;
    if (units + u > 31) break;
    units += u;
    i += len;
  }
  s.resize(std::min(i, s.size()));
  while (!s.empty() && s.front() == '\'') s.erase(s.begin());
  while (!s.empty() && s.back() == '\'') s.pop_back();
  if (s.empty()) s = "Sheet";
  return s;
}

std::string path_text(const std::filesystem::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

// The workbook being written: its temporary file is the zip writer's output.
struct Writer::Impl final : zip::ZipOutput {
  std::filesystem::path target, temp;
  std::string target_name;
  std::FILE* file = nullptr;
  WriterOptions options;
  bool saved = false;
  bool broken = false;
  std::uint64_t file_pos = 0;  // end of what is written
  zip::ZipWriter zip{*this};

  // The sheet being written
  std::vector<std::string> sheet_names;
  std::unique_ptr<ChunkDeflater> deflater;
  // The sheet's text goes to the deflater in chunks of exactly ChunkDeflater::kChunk bytes
  // (the last one shorter), cut at the same places however the rows arrive, so the
  // deflated bytes do not depend on it. A chunk is the spans of formatted pieces given
  // so far, which the deflating threads gather (the pieces are not copied here),
  // followed by the writer's own text in chunk; the deflater hands back the buffers of
  // the chunks of own text it is done with.
  std::vector<ChunkDeflater::Span> spans;
  std::size_t span_bytes = 0;  // bytes in spans
  std::string chunk;
  std::string carry;           // what one row put past the end of a chunk, for the next
  std::uint64_t head_pos = 0;  // file offset of the room left for the sheet's head
  SharedStringTable strings;
  OutputStyles styles;
  SheetXml sheet{styles, strings};

  // The head of a sheet (its dimension and column widths, which only its last row
  // settles) is written last, as one stored deflate block in room of kHeadRoom bytes left
  // before the sheet's deflated rows; the rows stream out as they come.
  static constexpr std::size_t kHeadRoom = 8192;

  // The first sheet's first rows that every later sheet begins with (the result's
  // header): their XML, and their widths and range once all of them are written.
  std::uint32_t repeat_wanted = 0;
  std::string repeat_xml;
  bool repeat_taken = true;  // nothing to keep
  ColumnWidths repeat_widths;
  std::uint32_t repeat_min_col = 0, repeat_max_col = 0, repeat_min_row = 0, repeat_max_row = 0;

  [[noreturn]] void io_fail(Error::WriteStep step, std::string system_message = {}) {
    broken = true;
    throw Error::write_failed(Error::Kind::Io, target_name, step, std::move(system_message));
  }
  // Memory ran out: no fault of the file or the disk, and the user is told so, not to
  // look for a program holding the file.
  [[noreturn]] void out_of_memory() {
    broken = true;
    throw Error::write_failed(Error::Kind::OutOfMemory, target_name, Error::WriteStep::OutOfMemory);
  }

  void add_small_part(const std::string& name, const std::string& data) { zip.add_deflated(name, data, 6); }

  void write(const char* p, std::size_t n) override {
    if (n && std::fwrite(p, 1, n, file) != n) io_fail(Error::WriteStep::WriteFile, std::strerror(errno));
    file_pos += n;
  }
  void write_at(std::uint64_t pos, std::string_view bytes) override {
    std::fflush(file);
    const bool ok = platform::seek_file(file, pos);
    if (!ok || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) io_fail(Error::WriteStep::WriteFile);
    platform::seek_file(file, file_pos);
  }

  void begin_sheet(const std::string& wanted, bool with_repeated_rows = true) {
    std::string name = valid_sheet_name(wanted);
    auto taken = [&](const std::string& n) {
      for (const auto& s : sheet_names)
        if (platform::ascii_lower(s) == platform::ascii_lower(n)) return true;
      return false;
    };
    if (taken(name)) {
      for (int k = 2;; ++k) {
        std::string suffix = std::to_string(k);
        std::string cand = valid_sheet_name(name.substr(0, std::max<std::size_t>(1, 31 - suffix.size())) + suffix);
        if (!taken(cand)) {
          name = cand;
          break;
        }
      }
    }
    sheet_names.push_back(name);
    zip.begin_member("xl/worksheets/sheet" + std::to_string(sheet_names.size()) + ".xml");

    // Room for the head, filled in when the sheet is complete.
    head_pos = zip.position();
    const std::string room(kHeadRoom, '\0');
    zip.write(room.data(), room.size());

    // One deflater, with its threads, for every sheet and the shared strings.
    if (deflater) {
      deflater->restart();
    } else {
      deflater = std::make_unique<ChunkDeflater>(options.threads, options.level,
                                                 [this](const char* p, std::size_t n) { zip.write(p, n); });
    }
    spans.clear();
    span_bytes = 0;
    chunk.clear();
    sheet.reset();
    if (sheet_names.size() > 1 && repeat_wanted != 0 && with_repeated_rows) repeat_header();
  }

  // A later sheet begins with the first sheet's header rows, as they were written there.
  void repeat_header() {
    feed(repeat_xml);
    sheet.skip_rows(repeat_wanted);
    sheet.extend_range(repeat_min_row, repeat_max_row, repeat_min_col, repeat_max_col);
    for (const auto& [col, chars] : repeat_widths) sheet.widen(col, chars);
  }

  // Keeps the XML of the first sheet's rows while they are among the rows later sheets
  // repeat; once the last of them is in, their widths and range are those of the sheet.
  void keep_for_repeat(std::string_view xml) {
    if (repeat_taken || sheet_names.size() != 1) return;
    repeat_xml.append(xml);
    if (sheet.rows_written() < repeat_wanted) return;
    repeat_taken = true;
    repeat_widths = sheet.widths();
    repeat_min_row = sheet.min_row_written();
    repeat_max_row = sheet.max_row_written();
    repeat_min_col = sheet.min_col_written();
    repeat_max_col = sheet.max_col_written();
  }

  // Room for a whole chunk and a row past it in the chunk being filled.
  void keep_chunk_room() {
    if (chunk.capacity() < ChunkDeflater::kChunk) chunk.reserve(ChunkDeflater::kChunk + 65536);
  }

  std::size_t chunk_bytes() const { return span_bytes + chunk.size(); }

  // The own text so far becomes a span of its own, so that spans may follow it.
  void own_text_to_span() {
    if (chunk.empty()) return;
    const std::size_t n = chunk.size();
    spans.push_back({std::make_shared<const std::string>(std::move(chunk)), 0, n});
    span_bytes += n;
    chunk = std::string();
  }

  // Hands the chunk gathered so far to the deflater.
  void submit_chunk() {
    if (spans.empty()) {
      deflater->submit(chunk);
    } else {
      own_text_to_span();
      deflater->submit(spans);
      span_bytes = 0;
    }
    keep_chunk_room();
  }

  // Appends the writer's own sheet text to the chunks, handing each one over as it fills.
  void feed(std::string_view text) {
    keep_chunk_room();
    while (!text.empty()) {
      const std::size_t take = std::min(text.size(), ChunkDeflater::kChunk - chunk_bytes());
      chunk.append(text.data(), take);
      text.remove_prefix(take);
      if (chunk_bytes() == ChunkDeflater::kChunk) submit_chunk();
    }
  }

  // Appends bytes of a formatted piece to the chunks, without copying them.
  void feed(const std::shared_ptr<const std::string>& text, std::size_t offset) {
    while (offset < text->size()) {
      own_text_to_span();
      const std::size_t take = std::min(text->size() - offset, ChunkDeflater::kChunk - span_bytes);
      spans.push_back({text, offset, take});
      span_bytes += take;
      offset += take;
      if (span_bytes == ChunkDeflater::kChunk) submit_chunk();
    }
  }

  // After rows were formatted straight into the chunk: hands over each whole chunk, the
  // text past it going on into the next.
  void cut_chunks() {
    while (chunk_bytes() >= ChunkDeflater::kChunk) {
      const std::size_t keep = ChunkDeflater::kChunk - span_bytes;
      carry.assign(chunk, keep, std::string::npos);
      chunk.resize(keep);
      submit_chunk();
      chunk.append(carry);
    }
  }

  // Takes in formatted rows as they come.
  void append_piece(RowPiece& p) {
    if (saved || broken) io_fail(Error::WriteStep::AlreadyFinished);
    if (p.sheet + 1 != sheet_names.size()) io_fail(Error::WriteStep::ForeignRow);
    for (const auto& [col, chars] : p.widths) sheet.widen(col, chars);
    sheet.extend_range(p.min_row, p.max_row, p.min_col, p.max_col);
    sheet.skip_rows(p.first_row - 1 + p.rows);
    if (!repeat_taken && sheet_names.size() == 1) keep_for_repeat(p.xml);
    if (!p.xml.empty()) feed(std::make_shared<const std::string>(std::move(p.xml)), 0);
  }

  void end_sheet() {
    feed(SheetXml::tail());
    if (chunk_bytes() != 0) submit_chunk();
    deflater->finish();
    const std::string head = sheet.head(sheet_names.size() == 1, kHeadRoom - zip::kStoredBlockHeaderSize);
    zip.write_at(head_pos, zip::stored_deflate_block(head));
    // The sheet's CRC joined from its head's and its body's; the join takes the body's
    // length in 64 bits, which zlib's crc32_combine does not on Windows.
    const std::uint32_t head_crc = zip::crc32_update(0, head.data(), head.size());
    zip.end_member(head.size() + deflater->in_bytes(), kHeadRoom + deflater->out_bytes(),
                   zip::crc32_join(head_crc, deflater->crc(), deflater->in_bytes()));
  }

  void append_row(const SparseRow& row) {
    if (saved || broken) io_fail(Error::WriteStep::AlreadyFinished);
    if (sheet.rows_written() >= kMaxRows)
      throw Error(Error::Kind::RowLimit, Error::Fault::TooManyRows, target_name, {}, {}, sheet_names.back());
    if (row.width > kMaxCols)
      throw Error(Error::Kind::ColumnLimit, Error::Fault::TooManyColumns, target_name, {}, {}, {}, 0, row.width);
    for (std::size_t k = 0; k < row.values.size(); ++k) {
      const CellValue& v = row.values[k];
      if ((v.type == ValueType::Text || v.type == ValueType::Error) && too_long_for_a_cell(v.text))
        throw Error(Error::Kind::CellTooLong, Error::Fault::TextTooLong, target_name, {},
                    column_letters(row.columns[k] + 1) + std::to_string(sheet.rows_written() + 1));
    }
    keep_chunk_room();
    const std::size_t row_at = chunk.size();
    sheet.append_row(chunk, row);
    if (!repeat_taken && sheet_names.size() == 1) keep_for_repeat(std::string_view(chunk).substr(row_at));
    cut_chunks();
  }

  FixedStyles fix_styles(std::span<const FormatId> formats) {
    for (const FormatId f : formats) styles.style_of(f);
    return FixedStyles(std::make_shared<const OutputStyles>(styles));
  }

  void write_shared_strings() {
    zip.begin_member("xl/sharedStrings.xml");
    ChunkDeflater& d = *deflater;
    d.restart();
    strings.write_xml(ChunkDeflater::kChunk, [&d](std::string& piece) { d.submit(piece); });
    d.finish();
    zip.end_member(d.in_bytes(), d.out_bytes(), d.crc());
  }

  void write_package_parts() {
    add_small_part("[Content_Types].xml", content_types_xml(sheet_names.size()));
    add_small_part("_rels/.rels", root_rels_xml());
    add_small_part("xl/workbook.xml", workbook_xml(sheet_names));
    add_small_part("xl/_rels/workbook.xml.rels", workbook_rels_xml(sheet_names.size()));
    add_small_part("xl/styles.xml", styles_xml(styles.formats()));
    add_small_part("xl/theme/theme1.xml", std::string(theme_xml()));
    char stamp[32];
    {
      const std::tm tm = platform::utc_time(std::time(nullptr));
      std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    }
    add_small_part("docProps/core.xml", core_xml(stamp));
    add_small_part("docProps/app.xml", app_xml(sheet_names));
  }
};

namespace {

// What follows the target's name in the name of its temporary file, before the id of the
// writing process.
constexpr std::string_view kTemporaryMark = ".~tmp";

// The temporary files of target that writers killed earlier left in its folder: named
// after target and a process that no longer runs, and held by nobody.
void remove_abandoned_temporaries(const std::filesystem::path& target) {
  std::filesystem::path prefix = target.filename();
  prefix += kTemporaryMark;
  const std::string prefix_text = path_text(prefix);
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::error_code ec;
  for (const platform::FolderEntry& entry : platform::list_folder(folder, ec)) {
    std::string name;
    try {
      name = path_text(entry.name);
    } catch (const std::exception&) {
      continue;  // a name that is not Unicode (a lone surrogate on Windows) is not ours
    }
    if (const unsigned long owner = platform::owner_in_name(name, prefix_text, '-'); owner != 0)
      platform::remove_if_abandoned(folder / entry.name, owner);
  }
}

}  // namespace

Writer::Writer(const std::filesystem::path& target, const std::string& first_sheet_name)
    : Writer(target, first_sheet_name, WriterOptions{}) {}

Writer::Writer(const std::filesystem::path& target, const std::string& first_sheet_name, const WriterOptions& options)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.target = target;
  m.target_name = path_text(target.filename());
  m.options = options;
  if (m.options.level < 1 || m.options.level > 9) m.options.level = 1;
  remove_abandoned_temporaries(target);
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  remove_abandoned_spill_files(folder);
  m.strings.set_fallback_folder(folder);
  std::random_device rd;
  const std::string tag = std::to_string(platform::current_process_id()) + "-" + std::to_string(rd()) +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
  std::filesystem::path temp_name = target.filename();
  temp_name += std::string(kTemporaryMark) + tag;
  m.temp = target.parent_path() / temp_name;
  m.file = platform::open_file(m.temp, "wb");
  if (!m.file)
    throw Error::write_failed(Error::Kind::Io, m.target_name, Error::WriteStep::CreateFile, std::strerror(errno),
                              path_text(target.parent_path()));
  platform::mark_file_in_use(m.file);
  try {
    m.begin_sheet(first_sheet_name);
  } catch (...) {
    std::fclose(m.file);
    m.file = nullptr;
    std::error_code ec;
    platform::remove(m.temp, ec);
    try {
      throw;
    } catch (const std::bad_alloc&) {
      m.out_of_memory();
    }
  }
}

Writer::~Writer() {
  if (!impl_) return;
  if (impl_->file) std::fclose(impl_->file);
  if (!impl_->saved) {
    std::error_code ec;
    platform::remove(impl_->temp, ec);
  }
}

void Writer::append_row(std::span<const CellValue> row) {
  // Too wide a row is refused by its width alone, after the checks that come first.
  append_sparse_row(row.size() > kMaxCols ? SparseRow{{}, {}, row.size()} : SparseRow::dense(row));
}

void Writer::append_sparse_row(const SparseRow& row) {
  try {
    impl_->append_row(row);
  } catch (const std::bad_alloc&) {
    impl_->out_of_memory();
  } catch (const std::runtime_error& e) {
    if (dynamic_cast<const Error*>(&e)) throw;
    impl_->io_fail(Error::WriteStep::Compress);
  }
}

void Writer::repeat_rows_on_later_sheets(std::uint32_t rows) {
  Impl& m = *impl_;
  if (m.sheet_names.size() != 1 || m.sheet.rows_written() != 0) m.io_fail(Error::WriteStep::LateRepeat);
  m.repeat_wanted = rows;
  m.repeat_taken = rows == 0;
}

bool Writer::formats_simplified() const { return impl_->styles.simplified(); }

std::uint32_t Writer::rows_in_sheet() const { return impl_->sheet.rows_written(); }

std::uint32_t Writer::sheets() const { return static_cast<std::uint32_t>(impl_->sheet_names.size()); }

FixedStyles Writer::fix_styles(std::span<const FormatId> formats) { return impl_->fix_styles(formats); }

void Writer::begin_text_run() { impl_->strings.begin_run(); }

std::uint32_t Writer::strings() const { return static_cast<std::uint32_t>(impl_->strings.size()); }

std::uint32_t Writer::add_strings(const RowNotes& notes) {
  if (impl_->saved || impl_->broken) impl_->io_fail(Error::WriteStep::AlreadyFinished);
  try {
    return impl_->strings.append(notes.strings());
  } catch (const Error&) {
    impl_->broken = true;
    throw;
  } catch (const std::bad_alloc&) {
    impl_->out_of_memory();
  }
}

void Writer::append_piece(RowPiece&& piece) {
  try {
    impl_->append_piece(piece);
  } catch (const std::bad_alloc&) {
    impl_->out_of_memory();
  } catch (const std::runtime_error& e) {
    if (dynamic_cast<const Error*>(&e)) throw;
    impl_->io_fail(Error::WriteStep::Compress);
  }
}

void Writer::add_sheet(const std::string& name, SheetStart start) {
  if (impl_->saved || impl_->broken) impl_->io_fail(Error::WriteStep::AlreadyFinished);
  try {
    impl_->end_sheet();
    impl_->begin_sheet(name, start == SheetStart::WithRepeatedRows);
  } catch (const std::bad_alloc&) {
    impl_->out_of_memory();
  }
}

void Writer::save() {
  Impl& m = *impl_;
  if (m.saved || m.broken) m.io_fail(Error::WriteStep::AlreadyFinished);
  try {
    m.end_sheet();
    m.write_shared_strings();
    m.write_package_parts();
    m.zip.finish();
  } catch (const Error&) {
    m.broken = true;
    throw;
  } catch (const std::bad_alloc&) {
    m.out_of_memory();
  } catch (const std::exception&) {
    m.io_fail(Error::WriteStep::WriteFile);
  }
  // The whole file reaches the disk before it takes the target's name, so that a crash of
  // the system leaves the old result or the new one, never a torn file under the name.
  const bool flushed = platform::flush_open_file_to_disk(m.file);
  const int flush_error = errno;
  const bool closed = std::fclose(m.file) == 0;
  m.file = nullptr;
  if (!flushed || !closed) m.io_fail(Error::WriteStep::WriteFile, std::strerror(flushed ? errno : flush_error));
  std::error_code ec;
  platform::rename(m.temp, m.target, ec);
  if (ec) m.io_fail(Error::WriteStep::ReplaceTarget, ec.message());
  m.saved = true;
  // The rename itself is made durable by the folder's flush. The result is in place by
  // now, so a file system that cannot flush folders does not fail the save.
  platform::flush_folder_to_disk(m.target.parent_path().empty() ? "." : m.target.parent_path());
}

}  // namespace tabulor::xlsx
