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

}  // namespace

std::uint32_t DenseIndex::groupIndex(std::uint64_t group) const {
  if (places_.empty()) return kNone;
  const std::size_t mask = places_.size() - 1;
  for (std::size_t i = placeOf(group, mask);; i = (i + 1) & mask) {
    const std::uint32_t at = places_[i];
    if (at == 0) return kNone;
    if (groups_[at - 1].id == group) return at - 1;
  }
}

std::uint32_t DenseIndex::groupFor(std::uint64_t group) {
  if (const std::uint32_t g = groupIndex(group); g != kNone) return g;
  groups_.push_back(Group{group, {}});
  // At most half full, so that a search ends soon.
  if (groups_.size() * 2 > places_.size()) {
    places_.assign(std::max<std::size_t>(16, places_.size() * 2), 0);
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const std::size_t mask = places_.size() - 1;
      std::size_t i = placeOf(groups_[g].id, mask);
      while (places_[i] != 0) i = (i + 1) & mask;
      places_[i] = static_cast<std::uint32_t>(g + 1);
    }
  } else {
    const std::size_t mask = places_.size() - 1;
    std::size_t i = placeOf(group, mask);
    while (places_[i] != 0) i = (i + 1) & mask;
    places_[i] = static_cast<std::uint32_t>(groups_.size());
  }
  return static_cast<std::uint32_t>(groups_.size() - 1);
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

}  // namespace osk::node_map_detail
