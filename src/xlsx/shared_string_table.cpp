#include "xlsx/shared_string_table.h"

#include <algorithm>
#include <cstring>

#include "xlsx/xml_escape.h"

namespace tabulor::xlsx::detail {

namespace {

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

}  // namespace

void SharedStringTable::grow_slots() {
  std::vector<std::uint64_t> bigger(slots_.empty() ? 1024 : slots_.size() * 2, 0);
  const std::size_t mask = bigger.size() - 1;
  for (const std::uint64_t slot : slots_) {
    if (!slot) continue;
    const std::uint64_t h = hashes_[static_cast<std::uint32_t>(slot) - 1];
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (bigger[i]) i = (i + 1) & mask;
    bigger[i] = slot;
  }
  slots_.swap(bigger);
}

std::uint32_t SharedStringTable::intern(std::string_view s) {
  ++uses_;
  if ((texts_.size() + 1) * 2 > slots_.size()) grow_slots();
  const std::uint64_t h = hash_text(s);
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = h & 0xFFFFFFFF00000000ull;
  std::size_t i = static_cast<std::size_t>(h) & mask;
  for (; slots_[i]; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
    const std::uint32_t index = static_cast<std::uint32_t>(slot) - 1;
    const std::string_view kept = texts_[index];
    if (kept.size() == s.size() && std::memcmp(kept.data(), s.data(), s.size()) == 0) return index;
  }
  if (s.size() > block_left_) {
    const std::size_t size = std::max<std::size_t>(s.size(), std::size_t{1} << 20);
    blocks_.push_back(std::make_unique<char[]>(size));
    block_ptr_ = blocks_.back().get();
    block_left_ = size;
  }
  if (!s.empty()) std::memcpy(block_ptr_, s.data(), s.size());
  const std::string_view kept(block_ptr_, s.size());
  block_ptr_ += s.size();
  block_left_ -= s.size();
  const auto index = static_cast<std::uint32_t>(texts_.size());
  texts_.push_back(kept);
  hashes_.push_back(h);
  slots_[i] = tag | (std::uint64_t{index} + 1);
  return index;
}

void SharedStringTable::write_xml(std::size_t piece, const std::function<void(std::string&)>& emit) const {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
      std::to_string(uses_) + "\" uniqueCount=\"" + std::to_string(texts_.size()) + "\">";
  out.reserve(piece + 65536);
  for (std::string_view s : texts_) {
    out += needs_preserve(s) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
    append_escaped(out, s);
    out += "</t></si>";
    if (out.size() >= piece) {
      emit(out);
      out.clear();
    }
  }
  out += "</sst>";
  emit(out);
}

}  // namespace tabulor::xlsx::detail
