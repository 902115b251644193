#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <sys/resource.h>
#endif

namespace {

#if defined(__GLIBC__)
long minor_faults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// Takes and writes 24 MiB in small blocks, as a parsed workbook does, then frees them
// all; returns the page faults of taking them.
long faults_of_one_round(std::vector<void*>& blocks) {
  const long before = minor_faults();
  for (void*& b : blocks) {
    b = std::malloc(512);
    std::memset(b, 1, 512);
  }
  const long faults = minor_faults() - before;
  for (void* b : blocks) std::free(b);
  return faults;
}
#endif

// Memory freed by one workbook is there for the next without being mapped again.
TEST(HeapTest, FreedMemoryIsReusedWithoutPageFaults) {
#if defined(__GLIBC__)
  tabulor::platform::keep_freed_heap(tabulor::platform::kFreedHeapKept);
  std::vector<void*> blocks(48 * 1024);
  const long first = faults_of_one_round(blocks);
  const long second = faults_of_one_round(blocks);
  const long pages = static_cast<long>(blocks.size() * 512 / 4096);
  EXPECT_GT(first, pages / 2) << "the first round maps its memory";
  EXPECT_LT(second, pages / 10) << "the second round finds the first one's memory still mapped";
#else
  GTEST_SKIP() << "only glibc's allocator is told what to keep";
#endif
}

}  // namespace
