// The compact in-memory form of one worksheet's values and the workbook's shared strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/value.h"

namespace tabulor::xlsx::detail {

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

enum class StoredType : std::uint8_t { Number, DateTime, Boolean, Error, Text, Shared };

// 16 bytes a value.
struct StoredCell {
  std::uint16_t col = 0;  // 1..16384
  StoredType type = StoredType::Number;
  DateKind kind = DateKind::Date;
  std::uint32_t len = 0;  // Text/Error: length in the sheet's text arena; Number/DateTime: FormatId
  union {
    double number;
    std::uint64_t offset;  // Text/Error: offset in the arena; Shared: string index
  };
  StoredCell() : number(0) {}
};

}  // namespace tabulor::xlsx::detail
