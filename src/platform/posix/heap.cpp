#include "platform/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tabulor::platform {

void keep_freed_heap(std::size_t bytes) {
#if defined(__GLIBC__)
  // M_TOP_PAD is both the slack added when the heap grows and what a trim leaves.
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
#else
  (void)bytes;
#endif
}

}  // namespace tabulor::platform
