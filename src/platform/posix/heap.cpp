#include "platform/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <thread>

namespace tabulor::platform {

void tune_heap_for_reading(unsigned threads) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
#if defined(__GLIBC__)
  if (threads <= 1) {
    // M_TOP_PAD is both the slack added when the heap grows and what a trim leaves.
    mallopt(M_TOP_PAD, static_cast<int>(kFreedHeapKept));
    return;
  }
  // Fixed values: glibc then no longer moves the map threshold by itself.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kThreadHeapBlock));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kThreadHeapBlock));
  mallopt(M_TOP_PAD, static_cast<int>(kThreadHeapStep));
#endif
}

}  // namespace tabulor::platform
