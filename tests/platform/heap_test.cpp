#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <sys/resource.h>
#endif

namespace {

#if defined(__GLIBC__)
long minor_faults(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_minflt;
}

// Takes and writes 24 MiB in small blocks, as a parsed workbook does, then frees them
// all; returns the page faults of taking them.
long faults_of_small_blocks(std::vector<void*>& blocks) {
  const long before = minor_faults(RUSAGE_SELF);
  for (void*& b : blocks) {
    b = std::malloc(512);
    std::memset(b, 1, 512);
  }
  const long faults = minor_faults(RUSAGE_SELF) - before;
  for (void* b : blocks) std::free(b);
  return faults;
}

// Takes, writes and frees one block of `bytes`, as a reading thread does with a
// workbook's file or cells; returns the page faults of the calling thread.
long faults_of_one_block(std::size_t bytes) {
  const long before = minor_faults(RUSAGE_THREAD);
  void* b = std::malloc(bytes);
  std::memset(b, 1, bytes);
  // Read back, so that the compiler cannot leave the block out.
  EXPECT_EQ(static_cast<volatile unsigned char*>(b)[bytes - 1], 1);
  const long faults = minor_faults(RUSAGE_THREAD) - before;
  std::free(b);
  return faults;
}
#endif

// Each case runs in a process of its own (the tuning is the process's), so a case does
// not see the other's tuning.

// One thread: memory freed by one workbook is there for the next without being mapped
// again.
TEST(HeapTest, OneThreadReusesFreedMemoryWithoutPageFaults) {
#if defined(__GLIBC__)
  tabulor::platform::tune_heap_for_reading(1);
  std::vector<void*> blocks(48 * 1024);
  const long first = faults_of_small_blocks(blocks);
  const long second = faults_of_small_blocks(blocks);
  const long pages = static_cast<long>(blocks.size() * 512 / 4096);
  EXPECT_GT(first, pages / 2) << "the first round maps its memory";
  EXPECT_LT(second, pages / 10) << "the second round finds the first one's memory still mapped";
#else
  GTEST_SKIP() << "only glibc's allocator is tuned";
#endif
}

// Many threads: a reading thread's buffer of a few MiB, freed, is there for its next
// workbook. By default glibc maps the first one, frees it at once, and maps the next
// again in the thread's heap.
TEST(HeapTest, ReadingThreadsReuseTheirBuffersWithoutPageFaults) {
#if defined(__GLIBC__)
  tabulor::platform::tune_heap_for_reading(8);
  const std::size_t bytes = std::size_t{5} << 20;
  long rounds[3] = {};
  std::thread reader([&] {
    for (long& faults : rounds) faults = faults_of_one_block(bytes);
  });
  reader.join();
  const long pages = static_cast<long>(bytes / 4096);
  EXPECT_GT(rounds[0], pages / 2) << "the first buffer is mapped";
  EXPECT_LT(rounds[1], pages / 10) << "the second finds the first one's memory still mapped";
  EXPECT_LT(rounds[2], pages / 10);
#else
  GTEST_SKIP() << "only glibc's allocator is tuned";
#endif
}

}  // namespace
