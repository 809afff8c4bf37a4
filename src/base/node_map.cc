#include "base/node_map.h"

#include <algorithm>

namespace osk::node_map_detail {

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

void DenseIndex::makePage(std::vector<std::unique_ptr<std::uint32_t[]>>& pages, std::size_t p) {
  if (p >= pages.size()) pages.resize(p + 1);
  pages[p] = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{1} << kPageBits);
  std::fill_n(pages[p].get(), std::size_t{1} << kPageBits, kNone);
}

void DenseIndex::Clear() {
  probed_.reset();
  for (Group& g : groups_) {
    for (auto& page : g.pages) {
      if (page != nullptr) std::fill_n(page.get(), std::size_t{1} << kPageBits, kNone);
    }
  }
}

void DenseIndex::Release() {
  groups_.clear();
  groups_.shrink_to_fit();
  places_.clear();
  places_.shrink_to_fit();
  probed_.reset();
  last_ = kNone;
  lastFound_ = kNone;
}

}  // namespace osk::node_map_detail
