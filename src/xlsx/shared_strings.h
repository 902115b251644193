// The shared string table of a workbook (xl/sharedStrings.xml): every <si> in order, its
// text the concatenation of its <t> runs without the phonetic runs (<rPh>). Held once per
// workbook, compactly: one arena of text and the offsets into it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/value.h"

namespace tabulor::xlsx::detail {

class Package;

struct SharedStrings {
  std::string arena;
  std::size_t size() const { return ends_.size(); }
  std::string_view get(std::size_t i) const {
    const std::uint64_t begin = i == 0 ? 0 : end_of(i - 1);
    return std::string_view(arena).substr(begin, end_of(i) - begin);
  }
  // A text longer than a cell holds is kept as far as the cells read need it (text_as_read).
  void add(std::string_view s) {
    arena.append(text_as_read(s));
    const std::uint64_t end = arena.size();
    while ((end >> 32) > wraps_.size()) wraps_.push_back(ends_.size());
    ends_.push_back(static_cast<std::uint32_t>(end));
  }

 private:
  // The end of string i in the arena, in four bytes a string (a table of a million texts
  // holds 4 MB of them, not 8): its low 32 bits, and for a table of more than 4 GiB of
  // text, the first string ending beyond each further 4 GiB.
  std::uint64_t end_of(std::size_t i) const {
    std::uint64_t high = 0;
    while (high < wraps_.size() && wraps_[high] <= i) ++high;
    return (high << 32) | ends_[i];
  }
  std::vector<std::uint32_t> ends_;
  std::vector<std::size_t> wraps_;
};

// Reads the table from this part ("" when the workbook has none: an empty table). A part
// that the workbook names but the package lacks is MissingPart.
std::shared_ptr<const SharedStrings> read_shared_strings(const Package& package, const std::string& part);

}  // namespace tabulor::xlsx::detail
