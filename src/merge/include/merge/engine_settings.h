// How the merge engine may use the machine: its threads, the memory it reads ahead in, and
// the rows of a result worksheet. Apart from the engine's header so that the passes below
// it take them without including it.
#pragma once

#include <cstdint>

#include "xlsx/value.h"

namespace tabulor::merge {

struct EngineSettings {
  // Threads that read workbooks, and that deflate the result; 0 means one per hardware
  // thread. With 1, reading, writing and deflating share the calling thread; with more,
  // they read and deflate beside the writing thread.
  unsigned workers = 0;
  // Bytes the workbooks read ahead of the one being written may hold (their pieces of
  // formatted rows, and the workbooks being read, reckoned from their size); 0 means
  // 16 MiB per worker. The workbook being written is read whatever the bound.
  std::uint64_t read_ahead_bytes = 0;
  // Rows per result worksheet before the next one ("数据合并结果2", ...) is begun. The
  // xlsx limit; tests lower it to see the overflow sheets without a million rows.
  std::uint32_t rows_per_sheet = xlsx::kMaxRows;
  // Stacked used cells, written on the merge's own thread (one workbook, or one thread):
  // a worksheet whose part inflates to at least this many bytes is read in pieces of rows
  // on every thread instead of whole, so that memory stays flat however long it is; 0:
  // never. Tests lower it to stream small sheets.
  std::uint64_t stream_sheets_from = std::uint64_t{32} << 20;
};

}  // namespace tabulor::merge
