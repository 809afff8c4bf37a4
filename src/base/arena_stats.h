#pragma once
// Memory accounting of the arenas' slabs, for the benchmarks: the bytes of slab blocks that
// arenas and other takers hold (neither pooled nor given back to the system), and their peak.
// A block taken again from the pool counts as held anew, which the bytes carved so far
// (Arena::SlabBytes) do not show.
#include <cstddef>

namespace osk {

std::size_t HeldSlabBytes();
// The highest HeldSlabBytes since the last ResetPeakHeldSlabBytes.
std::size_t PeakHeldSlabBytes();
void ResetPeakHeldSlabBytes();

}  // namespace osk
