/*
 * Gives batch_starts lists of file sizes with a number of workers and compares the batch
 * boundaries it returns. The cases separate the limits that can end a batch: the share of files
 * per worker, the total size and the number of workbooks.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "merge/read_ahead.h"

namespace tabulor::merge {
namespace {

constexpr std::uint64_t kKiB = 1024;

// How the read-ahead cuts the list into batches: runs of small files, a large file alone,
// and never so few batches that a thread would lack work.
TEST(ReadBatches, SmallFilesGoTogetherAndLargeOnesAlone) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> file_bytes;
    unsigned workers;
    // The index where each batch begins, closed by the number of files: batch k runs from
    // starts[k] up to, but not including, starts[k + 1]. With no files only the closing 0 remains.
    std::vector<std::size_t> starts;
  };
  const std::vector<std::uint64_t> tiny_thousand(1000, 4 * kKiB);
  std::vector<std::size_t> tiny_starts;  // 1000 / (8 x 2) = 62 a batch
  // Sixteen batches of 62 reach 992; the last holds the 8 files left.
  for (std::size_t i = 0; i < 1000; i += 62) tiny_starts.push_back(i);
  tiny_starts.push_back(1000);
  const std::vector<Case> cases = {
      {"no files", {}, 4, {0}},
      {"too few files to share: each alone", {kKiB, kKiB, kKiB}, 2, {0, 1, 2, 3}},
      {"tiny files, two threads", tiny_thousand, 2, tiny_starts},
      {"a batch stops before its files pass 256 KiB", std::vector<std::uint64_t>(200, 100 * kKiB), 1,
       [] {
         // The share would be 200 / 8 = 25 files, but a third file would make 300 KiB, so the size
         // limit ends each batch at two.
         std::vector<std::size_t> s;
         for (std::size_t i = 0; i < 200; i += 2) s.push_back(i);
         s.push_back(200);
         return s;
       }()},
      {"a large file is a batch of its own, the small ones around it go together",
       [] {
         // The share is 64 / 8 = 8 files. The large file at 10 cuts the second batch short after 8
         // and 9, and the count begins anew at 11.
         std::vector<std::uint64_t> b(64, kKiB);
         b[10] = 300 * kKiB;
         return b;
       }(),
       1,
       {0, 8, 10, 11, 19, 27, 35, 43, 51, 59, 64}},
      {"at most 64 workbooks", std::vector<std::uint64_t>(2000, 10), 1,
       [] {
         // The share would be 2000 / 8 = 250 files, so the cap of 64 decides; the last batch holds
         // the 16 from 1984 on.
         std::vector<std::size_t> s;
         for (std::size_t i = 0; i < 2000; i += 64) s.push_back(i);
         s.push_back(2000);
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(batch_starts(c.file_bytes, c.workers), c.starts);
  }
}

}  // namespace
}  // namespace tabulor::merge
