#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/value.h"

namespace tabulor::xlsx {
namespace {

// The UTF-16 units of a UTF-8 text counted a byte at a time, and the bytes of its first
// kMaxCellChars units: what the word-at-a-time counting must give.
std::size_t units_of(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return units;
}
std::size_t prefix_of(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c >= 0xF0 ? 2 : 1;
    if (units + need > kMaxCellChars) return i;
    units += need;
  }
  return text.size();
}

// Texts about the cell's limit made of characters of every width (and stray continuation
// bytes), so that characters straddle the words counted at once and the limit falls on
// every kind: the length checks, the cut and what a sheet read keeps agree with a count
// made a byte at a time.
TEST(CellLength, WordCountingAgreesWithCountingBytes) {
  const std::vector<std::string> pieces = {"a", "é", "中", "😀", "\x80", "abcdefg"};
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t target = kMaxCellChars - 40 + random() % 80 + (round % 3 == 0 ? 100000 : 0);
    for (std::size_t units = 0; units < target;) {
      const std::string& piece = pieces[random() % pieces.size()];
      text += piece;
      units += units_of(piece);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(text.size()) + " bytes");
    EXPECT_EQ(too_long_for_a_cell(text), units_of(text) > kMaxCellChars);
    EXPECT_EQ(cell_limit_prefix(text), prefix_of(text));
    // What a sheet read keeps: the text whole when a cell holds it, else enough to say so
    // and to cut it at the same place.
    const std::string_view kept = text_as_read(text);
    EXPECT_EQ(too_long_for_a_cell(kept), too_long_for_a_cell(text));
    EXPECT_EQ(cell_limit_prefix(kept), cell_limit_prefix(text));
    if (!too_long_for_a_cell(text)) {
      EXPECT_EQ(kept.size(), text.size());
    }
  }
  // Stray continuation bytes count no units: however many there are, such a text is within
  // the limit and read whole.
  const std::string strays = "x" + std::string(1 << 20, '\x80');
  EXPECT_FALSE(too_long_for_a_cell(strays));
  EXPECT_EQ(text_as_read(strays).size(), strays.size());
}

}  // namespace
}  // namespace tabulor::xlsx
