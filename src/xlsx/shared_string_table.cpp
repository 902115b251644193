/*
 * Numbers distinct texts and builds the shared strings part from them. TextCache decides whether a
 * text is already known; StringBlock and SharedStringTable each offer it their current count as
 * the fresh number and, when that number comes back, escape the text into a new entry. The table
 * also takes whole blocks, and gathers entries in pending_ until a chunk is full and goes to a
 * temporary file. write_xml() puts the header in front of the entries and comes last, since the
 * header carries the final counts.
 */
#include "xlsx/shared_string_table.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "xlsx/error.h"
#include "xlsx/xml_escape.h"

namespace tabulor::xlsx::detail {

namespace {

// Takes eight bytes at a time, through memcpy because the text may be unaligned, then the rest
// padded with zeros. The length goes into the seed, so that the padding does not make a text look
// like the same one with trailing zero bytes.
std::uint64_t hash_text(std::string_view s) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94D049BB133111EBull;
    h ^= h >> 32;
  }
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 31);
}

// Entries gathered in memory before they go to the spill file.
constexpr std::size_t kSpillChunk = std::size_t{256} << 10;

}  // namespace

// ---- TextCache ----------------------------------------------------------------------

void TextCache::clear() {
  texts_.clear();
  std::fill(slots_.begin(), slots_.end(), 0);
  // Keep the first block for the next texts, free the others.
  if (!blocks_.empty()) {
    // The texts_ views point into these blocks, which is why texts_ is emptied along with them.
    blocks_.resize(1);
    block_ptr_ = blocks_[0].get();
    block_left_ = first_block_size_;
  }
  bytes_ = 0;
}

// The size stays a power of two, as masking the hash needs. Slots move over unchanged, since the
// position in texts_ does not change, and no texts are compared because all of them are distinct.
void TextCache::grow_slots() {
  std::vector<std::uint64_t> bigger(slots_.empty() ? kFirstSlots : slots_.size() * 2, 0);
  const std::size_t mask = bigger.size() - 1;
  for (const std::uint64_t slot : slots_) {
    if (!slot) continue;
    const std::uint64_t h = texts_[static_cast<std::uint32_t>(slot) - 1].hash;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (bigger[i]) i = (i + 1) & mask;
    bigger[i] = slot;
  }
  slots_.swap(bigger);
}

std::uint32_t TextCache::find_or_add(std::string_view s, std::uint32_t fresh) {
  const std::uint64_t h = hash_text(s);
  const std::uint64_t tag = h & 0xFFFFFFFF00000000ull;
  if (!slots_.empty()) {
    const std::size_t mask = slots_.size() - 1;
    // The upper half of the hash rules out other texts cheaply; the bytes decide. The walk ends at
    // a free slot, and one exists because at most half are taken.
    for (std::size_t i = static_cast<std::size_t>(h) & mask; slots_[i]; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
      const Kept& kept = texts_[static_cast<std::uint32_t>(slot) - 1];
      if (kept.text.size() == s.size() && std::memcmp(kept.text.data(), s.data(), s.size()) == 0) return kept.index;
    }
  }
  // A text too large for the cache is never remembered; a full cache starts over.
  if (s.size() > kMaxBytes / 4) return fresh;
  // Has to come before the text is stored, as clearing resets the block and the slots used below.
  // The 16385th distinct text, for instance, finds 16384 kept and starts the cache over.
  if (texts_.size() >= kMaxTexts || bytes_ + s.size() > kMaxBytes) clear();
  // With 64 slots the 32nd text still fits (32 * 2 = 64); the 33rd makes it 66 and doubles them to
  // 128.
  if ((texts_.size() + 1) * 2 > slots_.size()) grow_slots();
  // The rest of the current block is given up. Existing blocks are never enlarged, since that
  // would move the bytes that the kept views point to.
  if (s.size() > block_left_) {
    // A small first block (most workbooks have few distinct texts), then larger ones.
    const std::size_t size = std::max<std::size_t>(
        s.size(), blocks_.empty() ? kFirstBlock : (blocks_.size() == 1 ? kSecondBlock : kLaterBlock));
    blocks_.push_back(std::unique_ptr<char[]>(new char[size]));
    if (blocks_.size() == 1) first_block_size_ = size;
    block_ptr_ = blocks_.back().get();
    block_left_ = size;
  }
  // An empty text may come before any block exists, when block_ptr_ is still null, and memcpy must
  // not get a null pointer even for zero bytes.
  if (!s.empty()) std::memcpy(block_ptr_, s.data(), s.size());
  const std::string_view kept(block_ptr_, s.size());
  block_ptr_ += s.size();
  block_left_ -= s.size();
  bytes_ += s.size();
  texts_.push_back(Kept{kept, h, fresh});
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(h) & mask;
  while (slots_[i]) i = (i + 1) & mask;
  // The text is already in texts_, so its size is the position plus 1 and the slot cannot be 0,
  // which means free.
  slots_[i] = tag | static_cast<std::uint64_t>(texts_.size());
  return fresh;
}

// ---- StringBlock --------------------------------------------------------------------

void append_string_item(std::string& out, std::string_view s) {
  // Without the attribute, a reader may drop white space at the ends of the text.
  out += needs_preserve(s) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
  append_escaped(out, s);
  out += "</t></si>";
}

std::uint32_t StringBlock::add(std::string_view s) {
  ++uses_;
  const std::uint32_t index = cache_.find_or_add(s, count_);
  // Numbers given earlier are all below count_, so getting count_ back means that the text is new
  // or no longer remembered.
  if (index == count_) {
    ++count_;
    append_string_item(xml_, s);
  }
  return index;
}

void StringBlock::clear() {
  cache_.clear();
  xml_.clear();
  first_ = 0;
  count_ = 0;
  uses_ = 0;
}

StringBlock StringBlock::follow_on() {
  StringBlock next;
  next.cache_ = std::move(cache_);
  next.first_ = count_;
  next.count_ = count_;
  return next;
}

// ---- SharedStringTable --------------------------------------------------------------

SharedStringTable::~SharedStringTable() {
  // Closed first, because Windows does not remove a file that is still open in the ordinary way.
  // The error code is dropped: a destructor must not throw.
  if (spill_) std::fclose(spill_);
  if (!spill_path_.empty()) {
    std::error_code ec;
    platform::remove(spill_path_, ec);
  }
}

void SharedStringTable::fail(const std::string& what) const {
  throw Error::write_failed(Error::Kind::Io, {}, Error::WriteStep::SpillFile, what);
}

namespace {

// The spill file's name: "tabulor-strings-<process id>-<random>.tmp", so that the file of
// a merge that was killed can be told from that of one at work.
constexpr std::string_view kSpillPrefix = "tabulor-strings-";

// The spill files that killed merges left in folder.
void remove_abandoned_spill_files_in(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const platform::FolderEntry& entry : platform::list_folder(folder, ec)) {
    const std::filesystem::path& name = entry.name;
    // Our names are ASCII: any other name is none of ours.
    const auto& native = name.native();
    // Tested on the native characters, before string(), whose conversion on Windows can fail for
    // other names.
    if (std::any_of(native.begin(), native.end(), [](auto c) { return c < 0x20 || c > 0x7e; })) continue;
    const std::string text = name.string();
    if (!text.ends_with(".tmp")) continue;
    if (const unsigned long owner = platform::owner_in_name(text, kSpillPrefix, '-'); owner != 0)
      platform::remove_if_abandoned(folder / name, owner);
  }
}

// The process id tells the sweep whose file it is; the random number and the clock keep apart the
// tables of one process.
std::filesystem::path spill_file_name() {
  std::random_device rd;
  const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string(kSpillPrefix) + std::to_string(platform::current_process_id()) + "-" + std::to_string(rd()) + "-" +
         std::to_string(tick % 1000000) + ".tmp";
}

}  // namespace

void remove_abandoned_spill_files(const std::filesystem::path& fallback_folder) {
  std::error_code ec;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  if (!ec) remove_abandoned_spill_files_in(temporary);
  // When both paths lead to the same folder it is swept once; without a temporary folder the
  // fallback is swept alone.
  if (!fallback_folder.empty() && (ec || !platform::equivalent(temporary, fallback_folder, ec)))
    remove_abandoned_spill_files_in(fallback_folder);
}

// The spill file, in the temporary folder or else in the fallback folder. It is marked in
// use at once, so that another instance's sweep never takes it for a killed run's.
void SharedStringTable::open_spill_file() const {
  std::error_code ec;
  std::vector<std::filesystem::path> folders;
  if (const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec); !ec)
    folders.push_back(temporary);
  if (!fallback_folder_.empty()) folders.push_back(fallback_folder_);
  std::string reason = folders.empty() ? "no temporary folder" : "";
  for (const std::filesystem::path& folder : folders) {
    spill_path_ = folder / spill_file_name();
    spill_ = platform::create_private_file(spill_path_);
    if (spill_) {
      platform::mark_file_in_use(spill_);
      return;
    }
    // Read right after the failed attempt, before another call can change errno. The last folder's
    // reason is the one reported.
    reason = std::strerror(errno);
  }
  // Cleared so that the destructor does not try to remove a file that was never made.
  spill_path_.clear();
  fail(reason);
}

// Moves the pending entries to the spill file: once they reach a chunk, or all of them.
void SharedStringTable::spill(bool all) const {
  // A table whose entries stay below 256 KiB never makes a file. It is const, over mutable
  // members, because write_xml() flushes through it.
  if (pending_.empty() || (!all && pending_.size() < kSpillChunk)) return;
  if (!spill_) open_spill_file();
  if (std::fwrite(pending_.data(), 1, pending_.size(), spill_) != pending_.size()) fail(std::strerror(errno));
  spilled_ += pending_.size();
  pending_.clear();
}

std::uint32_t SharedStringTable::intern(std::string_view s) {
  ++uses_;
  const std::uint32_t index = cache_.find_or_add(s, count_);
  if (index == count_) {
    ++count_;
    append_string_item(pending_, s);
    spill(false);
  }
  return index;
}

// With 10 entries in the table, a block of 3 takes 10 to 12 and 10 is returned. The cache does not
// learn the block's texts, so interning one of them later can add a second entry.
std::uint32_t SharedStringTable::append(const StringBlock& block) {
  const std::uint32_t first = count_;
  count_ += block.size();
  uses_ += block.uses();
  pending_ += block.xml();
  spill(false);
  return first;
}

void SharedStringTable::write_xml(std::size_t piece, const std::function<void(std::string&)>& emit) const {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
      std::to_string(uses_) + "\" uniqueCount=\"" + std::to_string(count_) + "\">";
  // A piece of 0 would keep the loop over pending_ from advancing.
  piece = std::max<std::size_t>(piece, 1);
  if (spill_) {
    spill(true);
    // C streams need a flush or a seek between writing and reading; the seek also goes back to the
    // first entry.
    if (std::fflush(spill_) != 0 || !platform::seek_file(spill_, 0)) fail(std::strerror(errno));
    for (std::uint64_t left = spilled_; left > 0;) {
      const std::size_t at = out.size();
      // Reads at least a chunk at a time, however small the piece: 600000 spilled bytes with a
      // piece of 65536 come as 262144, 262144 and 75712.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::max(piece, kSpillChunk)));
      out.resize(at + want);
      if (std::fread(out.data() + at, 1, want, spill_) != want) fail("short read");
      left -= want;
      if (out.size() >= piece) {
        emit(out);
        // Needed even if emit moved the contents away, as a moved-from string may hold anything.
        out.clear();
      }
    }
    // Later entries go after the ones read back.
    if (!platform::seek_file(spill_, spilled_)) fail(std::strerror(errno));
  } else {
    for (std::size_t at = 0; at < pending_.size(); at += piece) {
      out.append(pending_, at, piece);
      if (out.size() >= piece) {
        emit(out);
        out.clear();
      }
    }
  }
  // Whatever is left in out goes with the closing tag, so emit is called at least once, even for a
  // table without texts.
  out += "</sst>";
  emit(out);
}

}  // namespace tabulor::xlsx::detail
