// Dotted version numbers ("3.10.1"), as the update service, the signed packages, the
// settings file and the companion library's version check write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulor::platform {

// The numbers of a version, each as decimal text without leading zeros, so that a number
// of any length compares right ("99999999999999999999" is no overflow).
struct Version {
  std::vector<std::string> numbers;
};

// The version the text spells: one or more decimal numbers (ASCII digits) joined by single
// dots, and nothing else, not even white space; nullopt for any other text.
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as a is older than, the same as or newer than b, number by
// number; missing numbers count as 0, so 3.2 and 3.2.0 are the same version.
int compare_versions(const Version& a, const Version& b);

inline bool version_newer(const Version& a, const Version& b) { return compare_versions(a, b) > 0; }

}  // namespace tabulor::platform
