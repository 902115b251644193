// How the allocator treats the memory a merge takes and frees.
#pragma once

#include <cstddef>

namespace tabulor::platform {

// Tunes the allocator for a program that reads workbooks on `threads` threads (0: as many
// as the cores). Call it once, before the threads start. With glibc only; elsewhere it
// does nothing.
//
// One thread reads one workbook after another and frees and takes back about the same
// memory for each: up to kFreedHeapKept of what is freed stays at the top of the heap, to
// be reused without the page faults of mapping it again.
//
// Many threads each take and free buffers of a few MiB per workbook (file bytes, cells,
// formatted rows). By default glibc maps each such buffer anew and hands freed memory
// back at once; every map, unmap and heap growth takes the process's memory lock for
// writing and stalls the other threads' page faults meanwhile. Tuned, buffers up to
// kThreadHeapBlock come from the threads' heaps, which grow in steps of kThreadHeapStep
// and keep up to kThreadHeapBlock of what is freed. (Each thread's heap keeping
// kFreedHeapKept, as one thread does, raises the peak memory of many threads too much.)
void tune_heap_for_reading(unsigned threads);

inline constexpr std::size_t kFreedHeapKept = std::size_t{64} << 20;
inline constexpr std::size_t kThreadHeapBlock = std::size_t{8} << 20;
inline constexpr std::size_t kThreadHeapStep = std::size_t{2} << 20;

}  // namespace tabulor::platform
