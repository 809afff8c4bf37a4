#include "base/node_map.h"

#include <algorithm>
#include <utility>

#include "base/arena.h"

namespace osk::node_map_detail {

static_assert(kPooledBytes == Arena::kBlockBytes);

namespace {

std::size_t placeOf(std::uint64_t group, std::size_t mask) {
  return static_cast<std::size_t>((group * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The index of a group among `groups` through the open addressing of `places`, or kNone.
template <class Group>
std::uint32_t findGroup(const std::vector<Group>& groups, const std::vector<std::uint32_t>& places,
                        std::uint64_t group) {
  if (places.empty()) return kNone;
  const std::size_t mask = places.size() - 1;
  for (std::size_t i = placeOf(group, mask);; i = (i + 1) & mask) {
    const std::uint32_t at = places[i];
    if (at == 0) return kNone;
    if (groups[at - 1].id == group) return at - 1;
  }
}

// The index of a group, added when missing.
template <class Group>
std::uint32_t addGroup(std::vector<Group>& groups, std::vector<std::uint32_t>& places,
                       std::uint64_t group) {
  if (const std::uint32_t g = findGroup(groups, places, group); g != kNone) return g;
  groups.push_back(Group{group, {}});
  // At most half full, so that a search ends soon.
  if (groups.size() * 2 > places.size()) {
    places.assign(std::max<std::size_t>(16, places.size() * 2), 0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const std::size_t mask = places.size() - 1;
      std::size_t i = placeOf(groups[g].id, mask);
      while (places[i] != 0) i = (i + 1) & mask;
      places[i] = static_cast<std::uint32_t>(g + 1);
    }
  } else {
    const std::size_t mask = places.size() - 1;
    std::size_t i = placeOf(group, mask);
    while (places[i] != 0) i = (i + 1) & mask;
    places[i] = static_cast<std::uint32_t>(groups.size());
  }
  return static_cast<std::uint32_t>(groups.size() - 1);
}

}  // namespace

std::uint32_t DenseIndex::groupIndex(std::uint64_t group) const {
  return findGroup(groups_, places_, group);
}

std::uint32_t DenseIndex::groupFor(std::uint64_t group) {
  return addGroup(groups_, places_, group);
}

void* takePooled() { return Arena::TakeBlock(); }
void givePooled(void* block) { Arena::GiveBlock(block); }

void DenseIndex::makePage(std::vector<std::uint32_t*>& pages, std::size_t p) {
  if (p >= pages.size()) pages.resize(p + 1, nullptr);
  std::uint32_t* page = nullptr;
  if (heapPages_.size() < kHeapPages) {
    heapPages_.push_back(
        std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{1} << kPageBits));
    page = heapPages_.back().get();
  } else {
    if (spareLeft_ == 0) {
      blocks_.reserve(blocks_.size() + 1);
      spare_ = static_cast<std::uint32_t*>(takePooled());
      blocks_.push_back(spare_);
      spareLeft_ = kPooledBytes / kPageBytes;
    }
    page = spare_;
    spare_ += std::size_t{1} << kPageBits;
    --spareLeft_;
  }
  std::fill_n(page, std::size_t{1} << kPageBits, kNone);
  pages[p] = page;
}

void DenseIndex::Clear() {
  probed_.reset();
  for (Group& g : groups_) {
    for (std::uint32_t* page : g.pages) {
      if (page != nullptr) std::fill_n(page, std::size_t{1} << kPageBits, kNone);
    }
  }
}

void DenseIndex::Release() {
  groups_.clear();
  groups_.shrink_to_fit();
  places_.clear();
  places_.shrink_to_fit();
  probed_.reset();
  heapPages_.clear();
  heapPages_.shrink_to_fit();
  for (void* b : blocks_) givePooled(b);
  blocks_.clear();
  blocks_.shrink_to_fit();
  spare_ = nullptr;
  spareLeft_ = 0;
  last_ = kNone;
  lastFound_ = kNone;
}

void DenseIndex::steal(DenseIndex& o) noexcept {
  groups_ = std::move(o.groups_);
  probed_ = std::move(o.probed_);
  places_ = std::move(o.places_);
  heapPages_ = std::move(o.heapPages_);
  blocks_ = std::move(o.blocks_);
  spare_ = std::exchange(o.spare_, nullptr);
  spareLeft_ = std::exchange(o.spareLeft_, 0);
  last_ = std::exchange(o.last_, kNone);
  lastFound_ = std::exchange(o.lastFound_, kNone);
  o.Release();
}

std::uint32_t CompactIndex::groupIndex(std::uint64_t group) const {
  return findGroup(groups_, places_, group);
}

std::uint32_t CompactIndex::groupFor(std::uint64_t group) {
  return addGroup(groups_, places_, group);
}

void* CompactIndex::carve(std::size_t bytes) {
  if (heapUnits_.size() < kHeapUnits && bytes == kUnitBytes) {
    heapUnits_.push_back(std::make_unique_for_overwrite<std::byte[]>(kUnitBytes));
    return heapUnits_.back().get();
  }
  if (spareLeft_ < bytes) {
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

void CompactIndex::makePage(std::vector<Page>& pages, std::size_t p) {
  if (p >= pages.size()) pages.resize(p + 1);
  auto* cells = static_cast<std::uint16_t*>(carve(kUnitBytes));
  std::fill_n(cells, std::size_t{1} << kPageBits, std::uint16_t{0});
  pages[p].narrow = cells;
}

void CompactIndex::widen(Page& page) {
  auto* cells = static_cast<std::uint32_t*>(carve(2 * kUnitBytes));
  for (std::uint32_t i = 0; i <= kCellMask; ++i) cells[i] = page.Get(i);
  page.wide = cells;
  page.narrow = nullptr;
}

void CompactIndex::Clear() {
  probed_.reset();
  for (Group& g : groups_) {
    for (Page& page : g.pages) {
      if (page.narrow != nullptr) {
        std::fill_n(page.narrow, std::size_t{1} << kPageBits, std::uint16_t{0});
      } else if (page.wide != nullptr) {
        std::fill_n(page.wide, std::size_t{1} << kPageBits, kNone);
      }
      page.base = kNone;
    }
  }
}

void CompactIndex::Release() {
  groups_.clear();
  groups_.shrink_to_fit();
  places_.clear();
  places_.shrink_to_fit();
  probed_.reset();
  heapUnits_.clear();
  heapUnits_.shrink_to_fit();
  for (void* b : blocks_) givePooled(b);
  blocks_.clear();
  blocks_.shrink_to_fit();
  spare_ = nullptr;
  spareLeft_ = 0;
  last_ = kNone;
  lastFound_ = kNone;
}

void CompactIndex::steal(CompactIndex& o) noexcept {
  groups_ = std::move(o.groups_);
  probed_ = std::move(o.probed_);
  places_ = std::move(o.places_);
  heapUnits_ = std::move(o.heapUnits_);
  blocks_ = std::move(o.blocks_);
  spare_ = std::exchange(o.spare_, nullptr);
  spareLeft_ = std::exchange(o.spareLeft_, 0);
  last_ = std::exchange(o.last_, kNone);
  lastFound_ = std::exchange(o.lastFound_, kNone);
  o.Release();
}

}  // namespace osk::node_map_detail
