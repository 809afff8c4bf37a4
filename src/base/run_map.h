#pragma once
// A map from 64-bit identities (a group above the low `localBits`, a number in it) to a 64-bit
// value, for a table filled by a walk that meets the identities of each group in increasing
// order and gives long stretches of them one value (the scope in force at each node of a
// tree). It keeps runs, (first number, value), appended as the value changes, and a bit per
// number set; a number set below one set before goes to a NodeMap beside the runs, and so does
// one far above the last (a node stamped later meets the walk), unless a set above it follows
// before the walk reaches it: then it was a jump and starts a run after all. A table of
// a million identities so takes about a bit per identity and twelve bytes per run instead of
// an entry each. Runs and bits are carved from pooled blocks (Arena::TakeBlock), which go back
// to the pool on Clear and with the map.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/node_map.h"

namespace osk {

namespace run_map_detail {

inline constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;
inline constexpr std::uint64_t kNoJump = ~std::uint64_t{0};

// The set bits of x, in line: without a popcount instruction in the target, std::popcount is a
// call into the runtime library, and a rank map's every lookup counts bits.
inline unsigned BitCount(std::uint64_t x) {
#ifdef __POPCNT__
  return static_cast<unsigned>(std::popcount(x));
#else
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
#endif
}

// What the maps below share: their groups, found by the identity bits above the local ones; a
// side table for identities set out of the walk's order, behind a bit filter; and the pooled
// blocks they carve from, which go back to the pool on Clear and with the map.
template <class Group, class V>
class GroupedIds {
 public:
  GroupedIds(GroupedIds&& o) noexcept : localBits_(o.localBits_), localMask_(o.localMask_) {
    steal(o);
  }
  GroupedIds& operator=(GroupedIds&& o) noexcept {
    if (this != &o) {
      Clear();
      localBits_ = o.localBits_;
      localMask_ = o.localMask_;
      steal(o);
    }
    return *this;
  }
  GroupedIds(const GroupedIds&) = delete;
  GroupedIds& operator=(const GroupedIds&) = delete;
  ~GroupedIds() { Clear(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Empties the map and gives its blocks back.
  void Clear() {
    pooled_.Release();
    groups_.clear();
    groupIndex_.clear();
    outOfOrder_.clear();
    outSeen_.Clear();
    size_ = 0;
    lastGroup_ = 0;
    cur_ = nullptr;
  }

 protected:
  explicit GroupedIds(unsigned localBits)
      : localBits_(localBits), localMask_((std::uint64_t{1} << localBits) - 1) {}

  // The index of a group in groups_, or kNoGroup.
  std::uint32_t groupAt(std::uint64_t group) const {
    if (lastGroup_ < groups_.size() && groups_[lastGroup_].id == group) return lastGroup_;
    return groupAtSlow(group);
  }
  [[gnu::noinline]] std::uint32_t groupAtSlow(std::uint64_t group) const {
    const auto it = groupIndex_.find(group);
    if (it == groupIndex_.end()) return kNoGroup;
    lastGroup_ = it->second;
    return it->second;
  }
  // The group of id, made when new; it becomes the group last set.
  Group& setGroup(std::uint64_t id) {
    const std::uint64_t group = id >> localBits_;
    if (cur_ != nullptr && cur_->id == group) return *cur_;
    std::uint32_t g = groupAt(group);
    if (g == kNoGroup) {
      g = static_cast<std::uint32_t>(groups_.size());
      groups_.push_back(Group{.id = group});
      try {
        groupIndex_.emplace(group, g);
      } catch (...) {
        groups_.pop_back();
        throw;
      }
      lastGroup_ = g;
    }
    cur_ = &groups_[g];
    return *cur_;
  }

  // The value held out of order for id, or nullptr.
  const V* findOutOfOrder(std::uint64_t id) const {
    return outOfOrder_.empty() || !outSeen_.MayHold(id) ? nullptr : searchOutOfOrder(id);
  }
  [[gnu::noinline]] const V* searchOutOfOrder(std::uint64_t id) const {
    const auto it = outOfOrder_.find(id);
    return it == outOfOrder_.end() ? nullptr : &it->second;
  }
  // Holds id's value out of order; true when it was not held before.
  bool holdOutOfOrder(std::uint64_t id, V value) {
    outSeen_.Add(id);
    return outOfOrder_.insert_or_assign(id, value).second;
  }

  unsigned localBits_;
  std::uint64_t localMask_;
  std::vector<Group> groups_;
  std::unordered_map<std::uint64_t, std::uint32_t> groupIndex_;
  mutable std::uint32_t lastGroup_ = 0;  // the group of the last lookup: lookups come in runs
  Group* cur_ = nullptr;                 // the group last set
  NodeMap<std::uint64_t, V> outOfOrder_;
  node_map_detail::PooledCarver pooled_;
  std::size_t size_ = 0;

 private:
  // Few identities are held out of order; most lookups need no search of them.
  static constexpr std::size_t kOutOfOrderExpected = 4096;

  void steal(GroupedIds& o) noexcept {
    groups_ = std::move(o.groups_);
    groupIndex_ = std::move(o.groupIndex_);
    outOfOrder_ = std::move(o.outOfOrder_);
    pooled_ = std::move(o.pooled_);
    size_ = std::exchange(o.size_, 0);
    lastGroup_ = std::exchange(o.lastGroup_, 0);
    cur_ = std::exchange(o.cur_, nullptr);  // the groups' storage moved with them
    std::swap(outSeen_, o.outSeen_);
    o.groups_.clear();
    o.groupIndex_.clear();
  }

  IDFilter outSeen_{kOutOfOrderExpected};
};

// A group of a RunMap: runs, (first number, value), appended as the value changes, and a bit
// per number set.
struct RunGroup {
  struct Chunk {
    std::uint32_t* firsts;  // the first number of each run, increasing
    std::uint64_t* values;
    std::uint32_t n;
    std::uint32_t cap;
  };
  std::uint64_t id;
  std::uint64_t next = 0;        // numbers from here on may still start or extend a run
  std::uint64_t lastValue = 0;   // of the last run, when there is one
  std::uint64_t jump = kNoJump;  // the last number held back as a far one-off
  std::vector<Chunk> chunks;
  std::vector<std::uint64_t*> pages;  // bits by number, nullptr where none was set
  // The page of bits last made or used by a set, and its number, for the step of a walk.
  std::uint64_t* page = nullptr;
  std::uint64_t pageNo = kNoJump;
};

// A group of a RankMap: a bit per number, the values in the order of their numbers.
struct RankGroup {
  struct Word {
    std::uint64_t bits;
    std::uint32_t before;  // places of the group below this word
  };
  std::uint64_t id;
  std::uint64_t next = 0;    // numbers from here on are met in order
  std::uint64_t words = 0;   // words made
  std::uint32_t places = 0;  // values kept, erased ones included
  std::vector<Word*> wordPages;
  std::vector<std::uint32_t*> valuePages;
  Word* word = nullptr;             // the last word made
  std::uint32_t* values = nullptr;  // the last page of values
};

}  // namespace run_map_detail

class RunMap : public run_map_detail::GroupedIds<run_map_detail::RunGroup, std::uint64_t> {
 public:
  explicit RunMap(unsigned localBits) : GroupedIds(localBits) {}

  void Set(std::uint64_t id, std::uint64_t value) {
    // The common step of a walk: a number just past the last of the group last set, with the
    // same value, on the page of bits last used (below next, the difference wraps and is far).
    Group* g = cur_;
    const std::uint64_t number = id & localMask_;
    if (g != nullptr && g->id == id >> localBits_ && number - g->next <= kFarJump &&
        value == g->lastValue && number >> kPageBits == g->pageNo) {
      std::uint64_t& word = g->page[(number >> 6) & (kPageWords - 1)];
      const std::uint64_t bit = std::uint64_t{1} << (number & 63);
      if ((word & bit) == 0) {
        word |= bit;
        ++size_;
        g->next = number + 1;
        return;
      }
    }
    setSlow(id, value);
  }
  // The value of id, or nullptr; valid until the map changes.
  const std::uint64_t* Find(std::uint64_t id) const;
  // True when id had a value.
  bool Erase(std::uint64_t id);
  // Erases every identity of the group whose number is at most last.
  void EraseUpTo(std::uint64_t group, std::uint32_t last);

 private:
  using Group = run_map_detail::RunGroup;
  using Chunk = Group::Chunk;
  // Numbers per page of bits, and runs of a group's first and largest chunks: small ones, so
  // that the last chunk of a group leaves little room unused.
  static constexpr unsigned kPageBits = 12;
  static constexpr std::size_t kPageWords = std::size_t{1} << (kPageBits - 6);
  static constexpr std::uint32_t kFirstRuns = 64;
  static constexpr std::uint32_t kMaxRuns = 256;
  // How far above a group's next number a set may land and still extend its runs.
  static constexpr std::uint64_t kFarJump = 1024;

  std::uint64_t* bitWord(const Group& g, std::uint64_t number) const {
    const std::size_t p = number >> kPageBits;
    if (p >= g.pages.size() || g.pages[p] == nullptr) return nullptr;
    return &g.pages[p][(number >> 6) & (kPageWords - 1)];
  }
  void setSlow(std::uint64_t id, std::uint64_t value);
  std::uint64_t& makeBitWord(Group& g, std::uint64_t number);
  void appendRun(Group& g, std::uint32_t number, std::uint64_t value);
  const std::uint64_t* runValue(const Group& g, std::uint32_t number) const;
};

// A map from 64-bit identities (a group above the low `localBits`, a number in it) to a nonzero
// 32-bit value, for a table filled by a walk that meets the identities of each group in
// increasing order and sets a part of them (the symbols of a tree's names). It keeps a bit per
// number and the values in the order of their numbers, a value found by counting the bits below
// its number: a quarter byte per identity and four bytes per entry, where a table of entries
// takes a key, a value and an index cell each. A number set below the last one set in its group
// goes to a NodeMap beside them. An erased entry keeps its place, with the value 0. Words and
// values are carved from pooled blocks, which go back to the pool on Clear and with the map.
class RankMap : public run_map_detail::GroupedIds<run_map_detail::RankGroup, std::uint32_t> {
 public:
  explicit RankMap(unsigned localBits) : GroupedIds(localBits) {}

  // value must not be 0.
  void Set(std::uint64_t id, std::uint32_t value) {
    // The common step of a walk: a number past the last of the group last set, in the word
    // last made, with room left in the page of values.
    Group* g = cur_;
    const std::uint64_t number = id & localMask_;
    if (g != nullptr && g->id == id >> localBits_ && number >= g->next &&
        (number >> 6) + 1 == g->words && (g->places & kValueMask) != 0) {
      g->values[g->places & kValueMask] = value;
      ++g->places;
      g->word->bits |= std::uint64_t{1} << (number & 63);
      g->next = number + 1;
      ++size_;
      return;
    }
    setSlow(id, value);
  }
  // The value of id, or 0.
  std::uint32_t Find(std::uint64_t id) const {
    const std::uint32_t g = groupAt(id >> localBits_);
    if (g == run_map_detail::kNoGroup) return 0;
    if (const std::uint32_t* v = placeOf(groups_[g], id & localMask_)) return *v;
    const std::uint32_t* v = findOutOfOrder(id);
    return v == nullptr ? 0 : *v;
  }
  // True when id had a value.
  bool Erase(std::uint64_t id);
  // Erases every identity of the group whose number is at most last.
  void EraseUpTo(std::uint64_t group, std::uint32_t last);

 private:
  using Group = run_map_detail::RankGroup;
  using Word = Group::Word;
  // 4 KiB pages of words (64 numbers each) and of values.
  static constexpr unsigned kWordPageBits = 8;
  static constexpr unsigned kValuePageBits = 10;
  static constexpr std::uint32_t kValueMask = (1u << kValuePageBits) - 1;

  // The value held in place for a number, or nullptr when it has no place.
  static std::uint32_t* placeOf(const Group& g, std::uint64_t number) {
    const std::uint64_t w = number >> 6;
    if (w >= g.words) return nullptr;
    const Word& word = g.wordPages[w >> kWordPageBits][w & ((1u << kWordPageBits) - 1)];
    const std::uint64_t below = (std::uint64_t{1} << (number & 63)) - 1;
    if (((word.bits >> (number & 63)) & 1) == 0) return nullptr;
    const std::uint32_t i =
        word.before + static_cast<std::uint32_t>(run_map_detail::BitCount(word.bits & below));
    return &g.valuePages[i >> kValuePageBits][i & ((1u << kValuePageBits) - 1)];
  }
  void setSlow(std::uint64_t id, std::uint32_t value);
  void append(Group& g, std::uint64_t number, std::uint32_t value);
};

}  // namespace osk
