// How the allocator treats memory the program frees.
#pragma once

#include <cstddef>

namespace tabulor::platform {

// Lets the allocator keep up to `bytes` of freed memory at the top of its heap instead
// of handing it back to the system at once. A program that reads one workbook after
// another on one thread frees and takes back about the same memory for each: kept, it is
// reused without the page faults of mapping it again. Each thread's heap keeps as much,
// so with many reading threads this raises the peak memory; call it only for a run on
// one thread. With glibc only; elsewhere it does nothing.
void keep_freed_heap(std::size_t bytes);

// What a one-thread merge or read keeps: more than one large workbook's parsed cells.
inline constexpr std::size_t kFreedHeapKept = std::size_t{64} << 20;

}  // namespace tabulor::platform
