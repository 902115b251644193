// Memory running out while the result is written: the writer reports its own kind of
// error (not a file the user should look at), leaves an earlier result as it was and no
// temporary file behind. Allocation is made to fail through this program's own global
// operator new, armed on the test's thread only (the writer deflates on the calling
// thread with one thread).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_folder.h"
#include "xlsx/writer.h"

namespace {

// Allocations on this thread that succeed before one fails; negative: none fails. Only
// that one fails, as when a large buffer cannot be had: the error can still be made.
thread_local long allocations_left = -1;

void* allocate(std::size_t size) {
  if (allocations_left == 0) {
    allocations_left = -1;
    throw std::bad_alloc();
  }
  if (allocations_left > 0) --allocations_left;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tabulor::xlsx {
namespace {

using tabulor::testing::read_file;
using tabulor::testing::TempFolder;
using tabulor::testing::write_file;

// Runs f with its allocation after the first `after` failing.
void with_memory_running_out(long after, const std::function<void()>& f) {
  allocations_left = after;
  try {
    f();
  } catch (...) {
    allocations_left = -1;
    throw;
  }
  allocations_left = -1;
}

std::vector<CellValue> row_of(int i) {
  return {CellValue::of_number(i), CellValue::of_text("text " + std::to_string(i)),
          CellValue::of_datetime(45000.5 + i, DateKind::DateTime)};
}

TEST(WriterMemory, RunningOutIsItsOwnKindOfErrorAndLosesNothing) {
  struct Case {
    const char* step;
    long after;  // allocations that succeed first
    std::function<void(Writer&)> act;
  };
  // Made before allocations fail: only the writer's own allocations are to fail. The row
  // is wider than any before it, so that the writer must take more memory to format it.
  std::vector<CellValue> row(16000, CellValue::of_number(0.25));
  row.push_back(CellValue::of_text(std::string(20000, 'x')));
  const std::string sheet = "第二个工作表，名称长于短字符串";
  const Case cases[] = {
      {"appending a row", 0, [&](Writer& w) { w.append_row(row); }},
      {"appending a row, part way", 1, [&](Writer& w) { w.append_row(row); }},
      {"starting a sheet", 0, [&](Writer& w) { w.add_sheet(sheet); }},
      {"saving", 0, [](Writer& w) { w.save(); }},
      {"saving, part way", 5, [](Writer& w) { w.save(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    TempFolder dir;
    const auto target = dir / "合并结果.xlsx";
    write_file(target, "the earlier result");
    {
      Writer writer(target, "Sheet1");
      for (int i = 0; i < 100; ++i) writer.append_row(row_of(i));
      try {
        with_memory_running_out(c.after, [&] { c.act(writer); });
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::OutOfMemory) << e.what();
        EXPECT_EQ(e.fault(), Error::Fault::WriteFailed) << e.what();
        EXPECT_EQ(e.file(), "合并结果.xlsx");
      }
      // The writer is done with after a failure: it refuses to go on rather than write a
      // workbook with rows missing.
      EXPECT_THROW(writer.save(), Error);
    }
    EXPECT_TRUE(read_file(target) == "the earlier result") << "the earlier result was replaced";
    std::error_code ec;
    std::vector<std::string> left;
    for (const auto& entry : platform::list_folder(dir.path(), ec)) left.push_back(platform::path_to_utf8(entry.name));
    EXPECT_EQ(left, std::vector<std::string>{"合并结果.xlsx"});
  }
}

}  // namespace
}  // namespace tabulor::xlsx
