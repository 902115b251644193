#include "platform/heap.h"

namespace tabulor::platform {

// The Windows heap keeps what is freed on its own.
void tune_heap_for_reading(unsigned) {}

}  // namespace tabulor::platform
