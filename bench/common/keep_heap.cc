// Benchmarks run with the heap configured as a long-running server would: freed memory is kept
// for reuse instead of being handed back to the kernel and faulted in again on the next run.
// On machines where page faults are costly this otherwise dominates every large allocation.
#include <malloc.h>

namespace {

const bool kHeapKept = [] {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

}  // namespace
