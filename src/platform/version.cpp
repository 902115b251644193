/*
 * Splits a dotted version into numbers kept as digit strings, which no length can overflow, and
 * orders two versions part by part, relying on the parser having stripped leading zeros.
 */
#include "platform/version.h"

#include <algorithm>

namespace tabulor::platform {

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  for (;;) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Each part needs a digit, so "", "1." and "1..2" are all refused.
    if (digits == 0) return std::nullopt;
    std::string_view number = text.substr(0, digits);
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    version.numbers.emplace_back(number);
    text.remove_prefix(digits);
    if (text.empty()) return version;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
}

int compare_versions(const Version& a, const Version& b) {
  // The shorter version is filled up with zeros, so 1.2 equals 1.2.0.
  const std::size_t n = std::max(a.numbers.size(), b.numbers.size());
  static const std::string zero = "0";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = i < a.numbers.size() ? a.numbers[i] : zero;
    const std::string& y = i < b.numbers.size() ? b.numbers[i] : zero;
    // Without leading zeros, the longer number is the larger; of equal length, the text
    // compares as the number does.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace tabulor::platform
