// Dotted versions: what is one, and which of two is newer.
#include "platform/version.h"

#include <gtest/gtest.h>

#include <string>

namespace tabulor::platform {
namespace {

TEST(Versions, DottedVersionsCompareByNumberPerPart) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // of a against b
  } cases[] = {
      {"3.3", "3.2", 1},
      {"3.10", "3.9", 1},
      {"3.2", "3.2", 0},
      {"3.2.0", "3.2", 0},
      {"3.2.1", "3.2", 1},
      {"3.1.9", "3.2", -1},
      {"4", "3.99", 1},
      {"3.2", "3.10", -1},
      {"03.02", "3.2", 0},
      {"0.0.0", "0", 0},
      // Numbers of any length, past what any integer type holds.
      {"99999999999999999999999.1", "3.2", 1},
      {"3.99999999999999999999", "3.100000000000000000000", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare_versions(*a, *b), c.order);
    EXPECT_EQ(compare_versions(*b, *a), -c.order);
    EXPECT_EQ(version_newer(*a, *b), c.order > 0);
  }
  for (const char* bad : {"", "3.", ".3", "3..2", "3.2a", " 3.2", "3.2\n", "3,2", "-3", "v3", "３.３", "3.3 4.0"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace tabulor::platform
