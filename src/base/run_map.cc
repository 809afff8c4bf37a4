/*
 * Implements the slower sets, the erasures and part of the lookups of two maps that store each
 * group's values compactly while its numbers arrive in rising order. A group's next divides
 * numbers that can still be appended from those already passed; the latter go to outOfOrder_
 * unless RankMap already has a place to overwrite. RunMap reads a number's bit, then a held value,
 * then the run covering it, while RankMap counts bits to find a value's place. Erasing leaves
 * runs, places and next as they are.
 */
#include "base/run_map.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace osk {

using run_map_detail::kNoGroup;
using run_map_detail::kNoJump;

// Number 5000 lies in page 1, word 14, bit 8. The page found is remembered in the group because
// the short path of Set writes through it.
std::uint64_t& RunMap::makeBitWord(Group& g, std::uint64_t number) {
  const std::size_t p = number >> kPageBits;
  if (p == g.pageNo) return g.page[(number >> 6) & (kPageWords - 1)];
  if (p >= g.pages.size()) g.pages.resize(p + 1, nullptr);
  if (g.pages[p] == nullptr) {
    auto* page = static_cast<std::uint64_t*>(pooled_.Carve(kPageWords * sizeof(std::uint64_t)));
    std::memset(page, 0, kPageWords * sizeof(std::uint64_t));
    g.pages[p] = page;
  }
  g.page = g.pages[p];
  g.pageNo = p;
  return g.page[(number >> 6) & (kPageWords - 1)];
}

void RunMap::appendRun(Group& g, std::uint32_t number, std::uint64_t value) {
  if (g.chunks.empty() || g.chunks.back().n == g.chunks.back().cap) {
    const std::uint32_t cap =
        g.chunks.empty() ? kFirstRuns : std::min(g.chunks.back().cap * 2, kMaxRuns);
    // Room is made before carving, so the push_back below cannot throw and lose the carved memory.
    g.chunks.reserve(g.chunks.size() + 1);
    // The numbers first (a multiple of eight bytes), then the values.
    auto* mem = static_cast<std::byte*>(pooled_.Carve(std::size_t{cap} * 12));
    g.chunks.push_back(Chunk{reinterpret_cast<std::uint32_t*>(mem),
                             reinterpret_cast<std::uint64_t*>(mem + std::size_t{cap} * 4), 0, cap});
  }
  Chunk& c = g.chunks.back();
  c.firsts[c.n] = number;
  c.values[c.n] = value;
  ++c.n;
  g.lastValue = value;
}

const std::uint64_t* RunMap::runValue(const Group& g, std::uint32_t number) const {
  // The last chunk whose first run starts at or before number, then its last such run.
  const auto chunk =
      std::upper_bound(g.chunks.begin(), g.chunks.end(), number,
                       [](std::uint32_t n, const Chunk& c) { return n < c.firsts[0]; });
  if (chunk == g.chunks.begin()) return nullptr;
  const Chunk& c = *(chunk - 1);
  // With runs starting at 1, 40 and 90, number 57 stops at 90, and the step back gives the run
  // from 40.
  const std::uint32_t* run = std::upper_bound(c.firsts, c.firsts + c.n, number);
  return &c.values[run - c.firsts - 1];
}

void RunMap::setSlow(std::uint64_t id, std::uint64_t value) {
  // Mostly a new run of the group last set.
  Group& g = setGroup(id);
  const auto number = static_cast<std::uint32_t>(id & localMask_);
  const std::uint64_t bit = std::uint64_t{1} << (number & 63);
  // With next at 100, setting 5000 holds it back; setting 5001 then starts a run at 5000 and moves
  // next to 5001, so 5001 follows in order.
  if (g.jump != kNoJump && number > g.jump && g.jump >= g.next) {
    // A set above the number held back: that was a jump, and its run starts there.
    const std::uint64_t held = (id & ~localMask_) | g.jump;
    // The held entry may have been erased since, and then no run starts there.
    if (const auto it = outOfOrder_.find(held); it != outOfOrder_.end()) {
      const std::uint64_t v = it->second;
      if (g.chunks.empty() || g.lastValue != v) appendRun(g, static_cast<std::uint32_t>(g.jump), v);
      outOfOrder_.erase(it);
      g.next = g.jump + 1;
    }
  }
  g.jump = kNoJump;
  // With next at 100, 1124 is still appended but 1125 is held. Moving next further for one stray
  // number would push the rest of the walk out of order.
  if (number >= g.next && number - g.next <= kFarJump) {
    // A run left without its bit by a throw below covers no number set.
    if (g.chunks.empty() || g.lastValue != value) appendRun(g, number, value);
    std::uint64_t& word = makeBitWord(g, number);
    if ((word & bit) != 0) {
      outOfOrder_.erase(id);  // held back before, now reached in order
    } else {
      word |= bit;
      ++size_;
    }
    g.next = std::uint64_t{number} + 1;
    return;
  }
  std::uint64_t& word = makeBitWord(g, number);
  holdOutOfOrder(id, value);
  if ((word & bit) == 0) {
    word |= bit;
    ++size_;
  }
  if (number > g.next) g.jump = number;
}

const std::uint64_t* RunMap::Find(std::uint64_t id) const {
  const std::uint32_t g = groupAt(id >> localBits_);
  if (g == kNoGroup) return nullptr;
  const auto number = static_cast<std::uint32_t>(id & localMask_);
  const std::uint64_t* word = bitWord(groups_[g], number);
  // Runs also span numbers that were skipped or erased, so only the bit tells whether this one is
  // set.
  if (word == nullptr || ((*word >> (number & 63)) & 1) == 0) return nullptr;
  // This must precede the runs: a number set again below next has its new value here and the old
  // one still in its run.
  if (const std::uint64_t* v = findOutOfOrder(id)) return v;
  return runValue(groups_[g], number);
}

bool RunMap::Erase(std::uint64_t id) {
  const std::uint32_t g = groupAt(id >> localBits_);
  if (g == kNoGroup) return false;
  const auto number = static_cast<std::uint32_t>(id & localMask_);
  std::uint64_t* word = bitWord(groups_[g], number);
  const std::uint64_t bit = std::uint64_t{1} << (number & 63);
  if (word == nullptr || (*word & bit) == 0) return false;
  *word &= ~bit;
  --size_;
  // A held value must go with its bit. setSlow drops it only when the bit is still set, so a
  // leftover would hide a value later set in order.
  if (!outOfOrder_.empty()) outOfOrder_.erase(id);
  return true;
}

void RunMap::EraseUpTo(std::uint64_t group, std::uint32_t last) {
  const std::uint32_t g = groupAt(group);
  if (g == kNoGroup) return;
  const auto& pages = groups_[g].pages;
  for (std::size_t p = 0; p < pages.size() && (p << kPageBits) <= last; ++p) {
    if (pages[p] == nullptr) continue;
    for (std::size_t w = 0; w < kPageWords; ++w) {
      const std::uint64_t first = (std::uint64_t{p} << kPageBits) + w * 64;
      if (first > last) break;
      // For last = 70, word 0 is cleared whole and word 1 gets (2 << 6) - 1 = 127, which covers 64
      // to 70.
      const std::uint64_t mask =
          last - first >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << (last - first)) - 1;
      // Held numbers have bits too, so they are counted here and removing them below leaves size_
      // alone.
      size_ -= static_cast<std::size_t>(std::popcount(pages[p][w] & mask));
      pages[p][w] &= ~mask;
    }
  }
  if (!outOfOrder_.empty()) {
    erase_if(outOfOrder_, [&](const auto& e) {
      return (e.first >> localBits_) == group && (e.first & localMask_) <= last;
    });
  }
}

// A place for a number at or above the group's next one: the words up to it are made first,
// so that a throw leaves no bit without its value.
void RankMap::append(Group& g, std::uint64_t number, std::uint32_t value) {
  constexpr std::uint64_t kWordsPerPage = std::uint64_t{1} << kWordPageBits;
  constexpr std::uint32_t kValuesPerPage = 1u << kValuePageBits;
  const std::uint64_t w = number >> 6;
  // Skipped words are made as well, each recording the places before it: with 1 word and 3 places,
  // number 200 makes words 1 to 3, all starting at place 3.
  while (g.words <= w) {
    if ((g.words & (kWordsPerPage - 1)) == 0) {
      g.wordPages.reserve(g.wordPages.size() + 1);
      g.wordPages.push_back(static_cast<Word*>(pooled_.Carve(kWordsPerPage * sizeof(Word))));
    }
    g.word = &g.wordPages.back()[g.words & (kWordsPerPage - 1)];
    *g.word = Word{0, g.places};
    ++g.words;
  }
  // At 0, 1024 and so on the last page is full or absent; Set leaves exactly these cases to this
  // path.
  if ((g.places & (kValuesPerPage - 1)) == 0) {
    g.valuePages.reserve(g.valuePages.size() + 1);
    g.valuePages.push_back(
        static_cast<std::uint32_t*>(pooled_.Carve(kValuesPerPage * sizeof(std::uint32_t))));
    g.values = g.valuePages.back();
  }
  g.values[g.places & (kValuesPerPage - 1)] = value;
  ++g.places;
  g.wordPages[w >> kWordPageBits][w & (kWordsPerPage - 1)].bits |= std::uint64_t{1}
                                                                   << (number & 63);
  g.next = number + 1;
  ++size_;
}

void RankMap::setSlow(std::uint64_t id, std::uint32_t value) {
  Group& g = setGroup(id);
  const std::uint64_t number = id & localMask_;
  if (number >= g.next) {
    append(g, number, value);
    return;
  }
  if (std::uint32_t* v = placeOf(g, number)) {
    // A 0 here is an erased entry coming back, so it counts again.
    if (*v == 0) ++size_;
    *v = value;
    return;
  }
  // A place cannot be inserted between others: after 3 and 9 took places 0 and 1, giving 5 a bit
  // would make 9 count to place 2.
  if (holdOutOfOrder(id, value)) ++size_;
}

bool RankMap::Erase(std::uint64_t id) {
  const std::uint32_t g = groupAt(id >> localBits_);
  if (g == kNoGroup) return false;
  // The bit stays set, because later numbers in the word find their places by counting it.
  if (std::uint32_t* v = placeOf(groups_[g], id & localMask_)) {
    if (*v == 0) return false;
    *v = 0;
    --size_;
    return true;
  }
  if (outOfOrder_.erase(id) == 0) return false;
  --size_;
  return true;
}

void RankMap::EraseUpTo(std::uint64_t group, std::uint32_t last) {
  const std::uint32_t gi = groupAt(group);
  if (gi == kNoGroup) return;
  const Group& g = groups_[gi];
  // The 64-bit counter can pass the largest last without wrapping round.
  for (std::uint64_t n = 0; n <= last && (n >> 6) < g.words; ++n) {
    if (std::uint32_t* v = placeOf(g, n); v != nullptr && *v != 0) {
      *v = 0;
      --size_;
    }
  }
  if (!outOfOrder_.empty()) {
    // Held numbers have no bit or place in this map, so the loop above missed them and they are
    // subtracted here.
    size_ -= erase_if(outOfOrder_, [&](const auto& e) {
      return (e.first >> localBits_) == group && (e.first & localMask_) <= last;
    });
  }
}

}  // namespace osk
