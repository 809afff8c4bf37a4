#include "base/heap.h"

#include <malloc.h>

namespace osk {

void KeepFreedHeap() {
  constexpr int kMiB = 1 << 20;
  // Free space at the top of the heap is returned only beyond this much.
  mallopt(M_TRIM_THRESHOLD, 256 * kMiB);
  // Blocks up to this size come from the heap, where freeing keeps them, rather than from their
  // own mappings, which freeing unmaps.
  mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
}

void ReturnFreedHeap() { malloc_trim(0); }

}  // namespace osk
