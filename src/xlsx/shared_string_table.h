// The writer's shared strings. Memory stays bounded whatever the number of texts: each
// new text is escaped and appended to a spill file as it comes, and texts are
// deduplicated through a cache of bounded size, forgotten all at once when it fills.
// A text seen again after that is simply given a new entry: a valid part, a little
// larger. The part is copied out of the spill file at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabulor::xlsx::detail {

// Maps texts to indices, remembering at most kMaxTexts texts or kMaxBytes of them; when
// either bound is reached it forgets everything. What it remembers, and so every index it
// gives, depends only on the texts in the order given.
class TextCache {
 public:
  static constexpr std::size_t kMaxTexts = std::size_t{1} << 14;
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  // The index s was added under, or `fresh` after adding s under it.
  std::uint32_t find_or_add(std::string_view s, std::uint32_t fresh);
  void clear();

 private:
  void grow_slots();

  // Blocks grow from a small first one: the notes of each of thousands of small workbooks
  // have a cache of their own, most with a few dozen texts.
  static constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
  static constexpr std::size_t kSecondBlock = std::size_t{64} << 10;
  static constexpr std::size_t kLaterBlock = std::size_t{1} << 20;
  static constexpr std::size_t kFirstSlots = 64;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_left_ = 0;
  std::size_t first_block_size_ = 0;
  char* block_ptr_ = nullptr;
  std::size_t bytes_ = 0;
  // Open addressing: each slot holds the upper half of the hash and 1 + the position of
  // the text in texts_ (0: free); at most half the slots are taken.
  std::vector<std::uint64_t> slots_;
  struct Kept {
    std::string_view text;  // into blocks_
    std::uint64_t hash;
    std::uint32_t index;
  };
  std::vector<Kept> texts_;
};

// The <si> entries of one run of new texts, numbered from 0 in order of first use, made
// away from the writer (on the thread that read a workbook) and handed to it whole.
class StringBlock {
 public:
  // The number of s in this block; every call counts as one use.
  std::uint32_t add(std::string_view s);
  void clear();
  // A block for the texts that follow this one's: it numbers them on from here and knows
  // the texts this one knows (a text seen again keeps its number), holding only its own
  // new entries. Takes this block's memory of texts: nothing more is added here.
  StringBlock follow_on();

  // The new texts of this block: numbered from first() to first() + size() - 1.
  std::uint32_t size() const { return count_ - first_; }
  std::uint32_t first() const { return first_; }
  std::uint64_t uses() const { return uses_; }
  const std::string& xml() const { return xml_; }

 private:
  TextCache cache_;
  std::string xml_;
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
  std::uint64_t uses_ = 0;
};

// Removes the spill files that tables of killed processes left in the user's temporary
// folder and in fallback_folder; those of running processes, this one's included, stay.
void remove_abandoned_spill_files(const std::filesystem::path& fallback_folder);

// Appends s to out as one <si> entry.
void append_string_item(std::string& out, std::string_view s);

class SharedStringTable {
 public:
  SharedStringTable() = default;
  ~SharedStringTable();
  SharedStringTable(const SharedStringTable&) = delete;
  SharedStringTable& operator=(const SharedStringTable&) = delete;

  // The spill file, made when the texts outgrow memory, readable by its user alone and
  // removed with the table, goes in the user's temporary folder, or in folder (the
  // result's folder, on the volume the result is written to anyway) when the temporary
  // folder is missing or refuses the file.
  void set_fallback_folder(std::filesystem::path folder) { fallback_folder_ = std::move(folder); }

  // The index of s, adding it when the cache does not know it. Every call counts as one
  // use. Throws Error(Io) when the spill file cannot be written.
  std::uint32_t intern(std::string_view s);
  // Appends a block's entries; they take the indices from the returned one on.
  std::uint32_t append(const StringBlock& block);
  // Forgets the texts seen so far: the next ones are numbered as a StringBlock of their
  // own would number them, from the current size on.
  void begin_run() { cache_.clear(); }

  std::size_t size() const { return count_; }
  std::uint64_t uses() const { return uses_; }

  // xl/sharedStrings.xml, handed to emit in pieces of at least piece bytes (the last
  // may be shorter); emit may take the piece's contents. Throws Error(Io).
  void write_xml(std::size_t piece, const std::function<void(std::string&)>& emit) const;

 private:
  void spill(bool all) const;
  [[noreturn]] void fail(const std::string& what) const;

  void open_spill_file() const;

  std::filesystem::path fallback_folder_;
  mutable std::filesystem::path spill_path_;
  mutable std::FILE* spill_ = nullptr;
  mutable std::string pending_;  // entries not yet in the spill file
  mutable std::uint64_t spilled_ = 0;
  TextCache cache_;
  std::uint32_t count_ = 0;
  std::uint64_t uses_ = 0;
};

}  // namespace tabulor::xlsx::detail
