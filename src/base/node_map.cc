/*
 * Supplies the memory and the group directory behind the node tables' dense indexes. A group gets
 * the next free index when first met, and that index selects its list of pages. Pages come from
 * carve and are never freed singly: Clear empties them in place, and Release gives all the memory
 * back at once.
 */
#include "base/node_map.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/arena.h"

namespace osk::node_map_detail {

// Carve counts on kPooledBytes in each block it takes from the arena's pool.
static_assert(kPooledBytes == Arena::kBlockBytes);

namespace {
// Uses the product's bits from 32 up, which depend on more of the group's bits than the lowest do.
// mask must be a power of two less one.
std::size_t placeOf(std::uint64_t group, std::size_t mask) {
  return static_cast<std::size_t>((group * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

void* takePooled() { return Arena::TakeBlock(); }
void givePooled(void* block) { Arena::GiveBlock(block); }

Probe* newProbes(std::size_t cap) {
  auto* const probes = static_cast<Probe*>(Arena::TakeTable(cap * sizeof(Probe)));
  // Zeroed memory would not do: slot 0 is a real slot, and a search ends only at kNone.
  std::uninitialized_fill_n(probes, cap, Probe{});
  return probes;
}

// cap must be the one given to newProbes. A table's first rehash passes null and 0.
void freeProbes(Probe* probes, std::size_t cap) { Arena::GiveTable(probes, cap * sizeof(Probe)); }

void* PooledCarver::Carve(std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t{7};
  if (bytes > spareLeft_) {
    // Makes room first, so that push_back cannot throw and lose the block just taken. What was
    // left of the previous block stays unused until Release.
    blocks_.reserve(blocks_.size() + 1);
    spare_ = static_cast<std::byte*>(takePooled());
    blocks_.push_back(spare_);
    spareLeft_ = kPooledBytes;
  }
  void* at = spare_;
  spare_ += bytes;
  spareLeft_ -= bytes;
  return at;
}

void PooledCarver::Release() {
  for (void* b : blocks_) givePooled(b);
  blocks_.clear();
  spare_ = nullptr;
  spareLeft_ = 0;
}

// Expects this carver to hold no blocks. Clearing the source's spare space keeps it from carving
// out of a block it no longer owns.
void PooledCarver::steal(PooledCarver& o) noexcept {
  blocks_ = std::move(o.blocks_);
  o.blocks_.clear();
  spare_ = std::exchange(o.spare_, nullptr);
  spareLeft_ = std::exchange(o.spareLeft_, 0);
}

// Ends because at least half of the places are 0.
std::uint32_t IndexBase::findGroup(std::uint64_t group) const {
  if (places_.empty()) return kNone;
  const std::size_t mask = places_.size() - 1;
  for (std::size_t i = placeOf(group, mask);; i = (i + 1) & mask) {
    const std::uint32_t at = places_[i];
    if (at == 0) return kNone;
    if (ids_[at - 1] == group) return at - 1;
  }
}

std::uint32_t IndexBase::addGroup(std::uint64_t group) {
  if (const std::uint32_t g = findGroup(group); g != kNone) return g;
  ids_.push_back(group);
  // At most half full, so that a search ends soon.
  if (ids_.size() * 2 > places_.size()) {
    // The ninth group makes 18 > 16 and doubles the places to 32. All are entered again from ids_,
    // which already holds the new group.
    places_.assign(std::max<std::size_t>(16, places_.size() * 2), 0);
    for (std::size_t g = 0; g < ids_.size(); ++g) {
      const std::size_t mask = places_.size() - 1;
      std::size_t i = placeOf(ids_[g], mask);
      while (places_[i] != 0) i = (i + 1) & mask;
      places_[i] = static_cast<std::uint32_t>(g + 1);
    }
  } else {
    const std::size_t mask = places_.size() - 1;
    std::size_t i = placeOf(group, mask);
    while (places_[i] != 0) i = (i + 1) & mask;
    places_[i] = static_cast<std::uint32_t>(ids_.size());
  }
  return static_cast<std::uint32_t>(ids_.size() - 1);
}

void* IndexBase::carve(std::size_t bytes, std::size_t heapBytes) {
  // Only requests of exactly one unit qualify: a CompactIndex page of 16-bit cells is two units
  // and goes to the pool at once.
  if (heapUnits_.size() < kHeapUnits && bytes == heapBytes) {
    heapUnits_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
    return heapUnits_.back().get();
  }
  return pooled_.Carve(bytes);
}

void IndexBase::releaseBase() {
  ids_.clear();
  ids_.shrink_to_fit();
  places_.clear();
  places_.shrink_to_fit();
  probed_.reset();
  heapUnits_.clear();
  heapUnits_.shrink_to_fit();
  pooled_.Release();
  last_ = kNone;
  lastFound_ = kNone;
}

void IndexBase::stealBase(IndexBase& o) noexcept {
  ids_ = std::move(o.ids_);
  probed_ = std::move(o.probed_);
  places_ = std::move(o.places_);
  heapUnits_ = std::move(o.heapUnits_);
  pooled_ = std::move(o.pooled_);
  last_ = std::exchange(o.last_, kNone);
  lastFound_ = std::exchange(o.lastFound_, kNone);
}

void DenseIndex::makePage(std::vector<std::uint32_t*>& pages, std::size_t p) {
  // Pages skipped over stay null: number 5000 lies in page 4, so pages 0 to 3 may not exist yet.
  if (p >= pages.size()) pages.resize(p + 1, nullptr);
  auto* page = static_cast<std::uint32_t*>(carve(kPageBytes, kPageBytes));
  std::fill_n(page, std::size_t{1} << kPageBits, kNone);
  pages[p] = page;
}

// The groups keep their indexes, so pages_ still matches them.
void DenseIndex::Clear() {
  resetProbed();
  for (auto& pages : pages_) {
    for (std::uint32_t* page : pages) {
      if (page != nullptr) std::fill_n(page, std::size_t{1} << kPageBits, kNone);
    }
  }
}

void DenseIndex::Release() {
  pages_.clear();
  pages_.shrink_to_fit();
  releaseBase();
}

void DenseIndex::steal(DenseIndex& o) noexcept {
  pages_ = std::move(o.pages_);
  stealBase(o);
  o.Release();
}

void CompactIndex::makePage(std::vector<Page>& pages, std::size_t p) {
  if (p >= pages.size()) pages.resize(p + 1);
  const std::uint32_t bytes = startNarrow_ ? 2 : 1;
  void* cells = carve(bytes * kUnitBytes, kUnitBytes);
  std::memset(cells, 0, bytes * kUnitBytes);
  pages[p].cells = cells;
  pages[p].bytes = bytes;
}

// Copies the slots through page.Get, so cells, bytes and base may change only after the loop. The
// old cells stay carved until Release.
void CompactIndex::widen(Page& page, std::uint32_t bytes) {
  void* cells = carve(bytes * kUnitBytes, kUnitBytes);
  if (bytes == 4) {
    auto* wide = static_cast<std::uint32_t*>(cells);
    for (std::uint32_t i = 0; i <= kCellMask; ++i) wide[i] = page.Get(i);
    page.base = 0;
  } else {
    // 16-bit cells reach a margin below the page's first slot.
    startNarrow_ = true;
    // With base 10000, slot 10300 is out of reach of 8 bits; the new base is 5904, and slot 10000
    // is stored as 4097.
    const std::uint32_t base = page.base > kMargin ? page.base - kMargin : 0;
    auto* narrow = static_cast<std::uint16_t*>(cells);
    for (std::uint32_t i = 0; i <= kCellMask; ++i) {
      const std::uint32_t slot = page.Get(i);
      narrow[i] = slot == kNone ? 0 : static_cast<std::uint16_t>(slot - base + 1);
    }
    page.base = base;
  }
  page.cells = cells;
  page.bytes = bytes;
}

void CompactIndex::Clear() {
  resetProbed();
  for (auto& pages : pages_) {
    for (Page& page : pages) {
      if (page.cells == nullptr) continue;
      if (page.bytes == 4) {
        // Whole-slot cells need kNone, as 0 would mean slot 0; narrower cells use 0 for none.
        std::fill_n(static_cast<std::uint32_t*>(page.cells), std::size_t{1} << kPageBits, kNone);
      } else {
        std::memset(page.cells, 0, page.bytes * kUnitBytes);
      }
      // Lets Find answer without reading the cells. The page keeps its cell width.
      page.base = kNone;
    }
  }
}

void CompactIndex::Release() {
  pages_.clear();
  pages_.shrink_to_fit();
  startNarrow_ = false;
  releaseBase();
}

void CompactIndex::steal(CompactIndex& o) noexcept {
  pages_ = std::move(o.pages_);
  startNarrow_ = o.startNarrow_;
  stealBase(o);
  o.Release();
}

}  // namespace osk::node_map_detail
