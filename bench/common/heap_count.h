#pragma once
// Heap accounting for the benchmarks: the benchmark programs replace the global operator new and
// delete with counting ones, so a benchmark reads how many bytes its work held at the peak and
// how much it asked of the heap. Sizes are the usable sizes the allocator handed out.
#include <cstdint>

namespace osk::bench {

// Bytes allocated and not yet freed, arena slab blocks and scheduler arrays included.
std::int64_t LiveBytes();
// The highest LiveBytes since the last ResetPeak.
std::int64_t PeakBytes();
void ResetPeak();
// Calls of operator new, and the bytes they asked for, since the program started.
std::int64_t Allocations();
std::int64_t AllocatedBytes();

}  // namespace osk::bench
