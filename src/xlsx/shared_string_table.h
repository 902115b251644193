// The writer's shared strings: every distinct text once, numbered in order of first use,
// kept in large blocks so that memory grows with the distinct texts, not with the cells.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabulor::xlsx::detail {

class SharedStringTable {
 public:
  // The index of s, adding it on its first use. Every call counts as one use.
  std::uint32_t intern(std::string_view s);

  std::size_t size() const { return texts_.size(); }
  std::uint64_t uses() const { return uses_; }

  // xl/sharedStrings.xml, handed to emit in pieces of at least piece bytes (the last
  // may be shorter); emit may take the piece's contents.
  void write_xml(std::size_t piece, const std::function<void(std::string&)>& emit) const;

 private:
  void grow_slots();

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_left_ = 0;
  char* block_ptr_ = nullptr;
  // Open addressing: each slot holds the upper half of the hash and 1 + the string's index
  // (0: free); at most half the slots are taken.
  std::vector<std::uint64_t> slots_;
  std::vector<std::string_view> texts_;  // views into blocks_
  std::vector<std::uint64_t> hashes_;    // of each text, to rehash without reading it
  std::uint64_t uses_ = 0;
};

}  // namespace tabulor::xlsx::detail
