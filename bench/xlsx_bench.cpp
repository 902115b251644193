// Benchmark of the workbook reader and writer on a folder of workbooks.
//   xlsx_bench read DIR             read every worksheet of every .xlsx (and .xls, by the
//                                   program's own .xls reader), every row
//   xlsx_bench write DIR OUT [T]    read DIR into memory, then time writing all rows to OUT
//                                   with T deflate threads (default 1)
// Prints one line: mode, cells, seconds, cells per second, peak resident memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "xls/reader.h"
#include "xlsx/reader.h"
#include "xlsx/writer.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;
using namespace tabulor::xlsx;

static long peak_kib() {
#if defined(__linux__)
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
#else
  return 0;
#endif
}

static std::vector<fs::path> books(const fs::path& dir, bool with_xls = false) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".xlsx" || (with_xls && e.path().extension() == ".xls")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xlsx_bench read DIR | write DIR OUT [threads]\n");
    return 2;
  }
  // One thread, one workbook after another, as a one-worker merge reads them.
  tabulor::platform::tune_heap_for_reading(1);
  const std::string mode = argv[1];
  const auto files = books(argv[2], mode == "read");
  using clock = std::chrono::steady_clock;
  if (mode == "read") {
    const auto t0 = clock::now();
    std::uint64_t cells = 0;
    for (const auto& f : files) {
      Workbook wb = f.extension() == ".xls" ? tabulor::xls::open_xls(f) : Workbook::open(f);
      for (std::size_t i : wb.worksheet_indices()) {
        Worksheet ws = wb.worksheet(i);
        ws.for_each_row(ws.used_range(), [&](std::span<const CellValue> row) {
          for (const auto& v : row) cells += !v.is_empty();
        });
      }
    }
    const double s = std::chrono::duration<double>(clock::now() - t0).count();
    std::printf("read cells=%llu time=%.3fs cells/s=%.0f peak_rss=%ldKiB\n", static_cast<unsigned long long>(cells), s,
                cells / s, peak_kib());
    return 0;
  }
  if (mode == "write" && argc >= 4) {
    std::vector<std::vector<CellValue>> rows;
    std::uint64_t cells = 0;
    bool first = true;
    for (const auto& f : files) {
      Workbook wb = Workbook::open(f);
      for (std::size_t i : wb.worksheet_indices()) {
        Worksheet ws = wb.worksheet(i);
        bool header = true;
        ws.for_each_row(ws.used_range(), [&](std::span<const CellValue> row) {
          if (header && !first) {
            header = false;
            return;
          }
          header = false;
          rows.emplace_back(row.begin(), row.end());
          for (const auto& v : row) cells += !v.is_empty();
        });
        first = false;
      }
    }
    WriterOptions opt;
    opt.threads = argc >= 5 ? static_cast<unsigned>(std::stoul(argv[4])) : 1;
    const auto t0 = clock::now();
    Writer w(argv[3], "数据合并结果", opt);
    for (const auto& r : rows) {
      if (w.rows_in_sheet() == kMaxRows) w.add_sheet("数据合并结果2");
      w.append_row(r);
    }
    w.save();
    const double s = std::chrono::duration<double>(clock::now() - t0).count();
    std::printf("write threads=%u cells=%llu time=%.3fs cells/s=%.0f bytes=%llu\n", opt.threads,
                static_cast<unsigned long long>(cells), s, cells / s,
                static_cast<unsigned long long>(fs::file_size(argv[3])));
    return 0;
  }
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}
