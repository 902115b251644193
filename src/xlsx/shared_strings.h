// The shared string table of a workbook (xl/sharedStrings.xml): every <si> in order, its
// text the concatenation of its <t> runs without the phonetic runs (<rPh>). Held once per
// workbook, compactly: one arena of text and the offsets into it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabulor::xlsx::detail {

class Package;

struct SharedStrings {
  std::string arena;
  std::vector<std::uint64_t> offsets{0};  // string i is [offsets[i], offsets[i+1])
  std::size_t size() const { return offsets.size() - 1; }
  std::string_view get(std::size_t i) const {
    return std::string_view(arena).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
  void add(std::string_view s) {
    arena.append(s);
    offsets.push_back(arena.size());
  }
};

// Reads the table from this part ("" when the workbook has none: an empty table). A part
// that the workbook names but the package lacks is MissingPart.
std::shared_ptr<const SharedStrings> read_shared_strings(const Package& package, const std::string& part);

}  // namespace tabulor::xlsx::detail
