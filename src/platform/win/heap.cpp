#include "platform/heap.h"

namespace tabulor::platform {

// The Windows heap keeps what is freed on its own.
void keep_freed_heap(std::size_t) {}

}  // namespace tabulor::platform
