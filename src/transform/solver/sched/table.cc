#include "transform/solver/sched/table.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace osk::sched::detail {

namespace {

constexpr std::size_t kMapped = std::size_t{64} << 10;  // smaller blocks come from malloc
constexpr std::size_t kLarge = std::size_t{2} << 20;    // rounded to whole multiples of this
// How many old groups ahead a growing key table fetches the groups their keys move to, once its
// slots are too many for the cache to hold them (a smaller table's are there already).
constexpr std::size_t kGrowAhead = 16;
constexpr std::size_t kGrowAheadFrom = std::size_t{1} << 17;

std::size_t roundUp(std::size_t bytes, std::size_t to) { return (bytes + to - 1) & ~(to - 1); }
std::size_t mappedSize(std::size_t bytes) {
  return bytes >= kLarge ? roundUp(bytes, kLarge) : roundUp(bytes, kMapped);
}

// Large blocks given back, kept for the next scheduler up to a bound: a program that builds
// one scheduler after another (an analysis per edit) then reuses the pages it faulted in once,
// instead of having the system fault in and zero every page again.
class BlockCache {
 public:
  void* Take(std::size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t i = blocks_.size(); i-- > 0;) {
      if (blocks_[i].bytes != size || blocks_[i].reserve != 0) continue;
      void* p = blocks_[i].p;
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
      held_ -= size;
      return p;
    }
    return nullptr;
  }
  bool Keep(void* p, std::size_t size, std::size_t reserve = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    if (held_ + size > kMaxHeld) return false;
    blocks_.push_back({p, size, reserve});
    held_ += size;
    return true;
  }
  // A range of this reservation with its mapped bytes, the one with most; nullptr when none.
  void* TakeRange(std::size_t reserve, std::size_t& mapped) {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t best = blocks_.size();
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (blocks_[i].reserve != reserve) continue;
      if (best == blocks_.size() || blocks_[i].bytes > blocks_[best].bytes) best = i;
    }
    if (best == blocks_.size()) return nullptr;
    void* p = blocks_[best].p;
    mapped = blocks_[best].bytes;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
    held_ -= mapped;
    return p;
  }

 private:
  static constexpr std::size_t kMaxHeld = std::size_t{160} << 20;
  struct Held {
    void* p;
    std::size_t bytes;
    std::size_t reserve;  // a growing range's reservation; 0 for a block
  };
  std::mutex mu_;
  std::vector<Held> blocks_;
  std::size_t held_ = 0;
};

BlockCache& cache() {
  static BlockCache* c = new BlockCache();  // never destroyed: blocks may be freed at exit
  return *c;
}

std::atomic<std::size_t> held{0};  // bytes of mapped blocks in use
std::atomic<std::size_t> peak{0};  // the most held since the last reset

void hold(std::size_t size) {
  const std::size_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t p = peak.load(std::memory_order_relaxed);
  while (now > p && !peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
  }
}

// Maps a block of fresh pages and faults them all in at once: on this kind of system a first
// touch costs far more page by page than one request for the whole block, above all in a first
// run, whose records and table pages are all fresh. Blocks of whole huge pages are aligned to
// them and advised for them, so that the request fills each with one fault; the kernel zeroes
// them where it has them free, and falls back to small pages otherwise. Older systems refuse
// either advice harmlessly.
void* mapFresh(std::size_t size) {
  const bool huge = size % kLarge == 0;
  const std::size_t span = huge ? size + kLarge : size;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  auto* p = static_cast<char*>(m);
  if (huge) {
    // Trim to an aligned block: the unused head and tail go back at once.
    char* const a = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(p), kLarge));
    if (a != p) munmap(p, static_cast<std::size_t>(a - p));
    if (const std::size_t tail = static_cast<std::size_t>(p + span - (a + size)); tail != 0) {
      munmap(a + size, tail);
    }
    p = a;
    madvise(p, size, MADV_HUGEPAGE);
  }
  madvise(p, size, MADV_POPULATE_WRITE);
  return p;
}

// Reserves address space for a growing range, aligned to huge pages and advised for them,
// mapping nothing in.
char* reserveRange(std::size_t reserve) {
  const std::size_t span = reserve + kLarge;
  void* m = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  auto* p = static_cast<char*>(m);
  char* const a = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(p), kLarge));
  if (a != p) munmap(p, static_cast<std::size_t>(a - p));
  if (const std::size_t tail = static_cast<std::size_t>(p + span - (a + reserve)); tail != 0) {
    munmap(a + reserve, tail);
  }
  madvise(a, reserve, MADV_HUGEPAGE);
  return a;
}

}  // namespace

// A range's data starts this far into its reservation, which is aligned to huge pages: it grows
// by 64 KiB up to the first boundary of a huge page, by whole aligned huge pages after that.
constexpr std::size_t kLead = kLarge / 4;

GrowingRange::~GrowingRange() {
  if (p_ == nullptr) return;
  held -= size_;
  if (!cache().Keep(p_, mapped_, reserve_)) munmap(p_ - kLead, reserve_);
}

void GrowingRange::grow(std::size_t bytes) {
  if (p_ == nullptr) {
    std::size_t mapped = 0;
    if (void* p = cache().TakeRange(reserve_, mapped)) {
      p_ = static_cast<char*>(p);
      mapped_ = mapped;
    } else {
      p_ = reserveRange(reserve_) + kLead;
    }
  }
  const std::size_t end = kLead + bytes;
  const std::size_t want = roundUp(end, end <= kLarge ? kMapped : kLarge) - kLead;
  if (want > mapped_) {
    if (kLead + want > reserve_) {
      const std::size_t reserve = roundUp(std::max(2 * reserve_, kLead + want), kLarge);
      char* const q = reserveRange(reserve) + kLead;
      if (mapped_ != 0 &&
          mremap(p_, mapped_, mapped_, MREMAP_MAYMOVE | MREMAP_FIXED, q) == MAP_FAILED) {
        munmap(q - kLead, reserve);
        throw std::bad_alloc();
      }
      // The pages moved; what is left of the old reservation is address space only.
      munmap(p_ - kLead, reserve_);
      p_ = q;
      reserve_ = reserve;
    }
    if (mprotect(p_ + mapped_, want - mapped_, PROT_READ | PROT_WRITE) != 0) {
      throw std::bad_alloc();
    }
    madvise(p_ + mapped_, want - mapped_, MADV_POPULATE_WRITE);
    mapped_ = want;
  }
  hold(want - size_);
  size_ = want;
}

Block AllocBlock(std::size_t bytes) {
  if (bytes < kMapped) {
    void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return {p, true};
  }
  const std::size_t size = mappedSize(bytes);
  if (void* p = cache().Take(size)) {
    hold(size);
    return {p, false};
  }
  void* p = mapFresh(size);
  hold(size);
  return {p, true};
}

void* AllocZeroed(std::size_t bytes) {
  const Block b = AllocBlock(bytes);
  if (!b.zero) std::memset(b.p, 0, bytes);
  return b.p;
}

std::size_t MappedBytes() { return held.load(std::memory_order_relaxed); }
std::size_t MappedPeakBytes() { return peak.load(std::memory_order_relaxed); }
void ResetMappedPeak() {
  peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void FreeBlock(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  if (bytes < kMapped) {
    std::free(p);
    return;
  }
  const std::size_t size = mappedSize(bytes);
  held -= size;
  if (!cache().Keep(p, size)) munmap(p, size);
}

KeyTable::~KeyTable() {
  FreeBlock(ctrl_, cap_);
  FreeBlock(slots_, cap_ * sizeof(Slot));
}

void KeyTable::grow() {
  std::size_t cap = cap_ == 0 ? 64 : (count_ + 1) * 8 > cap_ * 3 ? cap_ * 2 : cap_;
  // A reservation takes the size the doublings would end at for that many keys.
  while (reserve_ * 4 > cap * 3) cap *= 2;
  reserve_ = 0;
  auto* ctrl = static_cast<std::uint8_t*>(AllocZeroed(cap));
  Slot* slots;
  try {
    slots = static_cast<Slot*>(AllocBlock(cap * sizeof(Slot)).p);  // read only where ctrl says
  } catch (...) {
    FreeBlock(ctrl, cap);
    throw;
  }
  std::uint8_t* const oldCtrl = std::exchange(ctrl_, ctrl);
  Slot* const oldSlots = std::exchange(slots_, slots);
  const std::size_t oldCap = std::exchange(cap_, cap);
  groupMask_ = cap / kGroup - 1;
  tombs_ = 0;
  // A group of the new table fills from its first slot on, so a count per group says where its
  // next member goes, and the loop never reads back the control bytes it just wrote.
  std::vector<std::uint8_t> fill(cap / kGroup, 0);
  // The keys of an old group mostly go to the groups of its number in each old-sized part of
  // the new table: those of a group some places on are fetched for writing ahead, so that the
  // stores of a large table do not wait on memory one after the other.
  const std::size_t oldGroups = oldCap / kGroup;
  const std::size_t parts = cap / std::max<std::size_t>(oldCap, 1);
  const bool ahead = parts <= 2 && oldCap >= kGrowAheadFrom;
  for (std::size_t og = 0; og < oldGroups; ++og) {
    if (ahead) {
      const std::size_t g = (og + kGrowAhead) % oldGroups;
      for (std::size_t k = 0; k < parts; ++k) {
        __builtin_prefetch(&ctrl[(g + k * oldGroups) * kGroup], 1);
        prefetchSlots(g + k * oldGroups);
      }
    }
    for (std::size_t i = og * kGroup; i < (og + 1) * kGroup; ++i) {
      if ((oldCtrl[i] & 0x80) == 0) continue;
      std::size_t g = home(oldSlots[i].tag);
      for (std::size_t step = 1; fill[g] == kGroup; ++step) g = (g + step) & groupMask_;
      const std::size_t j = g * kGroup + fill[g]++;
      ctrl[j] = oldCtrl[i];
      slots[j] = oldSlots[i];
    }
  }
  FreeBlock(oldCtrl, oldCap);
  FreeBlock(oldSlots, oldCap * sizeof(Slot));
}

void KeyTable::EraseMany(std::span<const std::uint32_t> tags, const IDMarks& drop) {
  BlockVector<std::uint32_t> left(Groups(), 0);  // keys yet to go, by home group
  for (const std::uint32_t t : tags) ++left[home(t)];
  for (std::size_t h = 0; h < left.size(); ++h) {
    for (std::size_t g = h, i = 1; left[h] != 0; g = (g + i++) & groupMask_) {
      const Group m = match(g, 0);
      const bool full = m.empty == 0;
      for (std::uint32_t bits = occupied(g); bits != 0; bits &= bits - 1) {
        const std::size_t i = g * kGroup + static_cast<std::uint32_t>(__builtin_ctz(bits));
        const Slot s = slots_[i];
        if (!drop.Test(s.id)) continue;
        // As in Take: a mark only where a lookup may have passed over the group.
        ctrl_[i] = full ? kTomb : kEmpty;
        tombs_ += full ? 1 : 0;
        --count_;
        --left[home(s.tag)];
      }
      if (!full) break;  // no lookup goes further
    }
  }
}

DenseIndex::~DenseIndex() {
  for (void* s : slabs_) FreeBlock(s, kSlabPages << (kPageBits + 2));
}

std::uint32_t DenseIndex::findDir(std::uint64_t group) const {
  if (groups_.empty()) return kNoDir;
  const std::size_t mask = groups_.size() - 1;
  for (std::size_t i = mix64(group) & mask;; i = (i + 1) & mask) {
    const GroupSlot& s = groups_[i];
    if (s.dir == kNoDir) return kNoDir;
    if (s.group == group) {
      lastGroup_ = group;
      lastDir_ = s.dir;
      return s.dir;
    }
  }
}

std::uint32_t DenseIndex::makeDir(std::uint64_t group) {
  if ((dirs_.size() + 1) * 2 > groups_.size()) {
    std::vector<GroupSlot> old(std::max<std::size_t>(16, groups_.size() * 2), {0, kNoDir});
    old.swap(groups_);
    for (const GroupSlot& s : old) {
      if (s.dir == kNoDir) continue;
      std::size_t i = mix64(s.group) & (groups_.size() - 1);
      while (groups_[i].dir != kNoDir) i = (i + 1) & (groups_.size() - 1);
      groups_[i] = s;
    }
  }
  dirs_.emplace_back();
  const auto d = static_cast<std::uint32_t>(dirs_.size() - 1);
  std::size_t i = mix64(group) & (groups_.size() - 1);
  while (groups_[i].dir != kNoDir) i = (i + 1) & (groups_.size() - 1);
  groups_[i] = {group, d};
  lastGroup_ = group;
  lastDir_ = d;
  return d;
}

std::uint32_t* DenseIndex::newPage() {
  constexpr std::size_t kPage = std::size_t{1} << (kPageBits + 2);
  if (slabLeft_ == 0) {
    slabs_.reserve(slabs_.size() + 1);
    slabs_.push_back(AllocZeroed(kSlabPages * kPage));
    slabLeft_ = kSlabPages;
  }
  return reinterpret_cast<std::uint32_t*>(static_cast<char*>(slabs_.back()) +
                                          (kSlabPages - slabLeft_--) * kPage);
}

std::uint32_t& DenseIndex::makeCell(std::uint64_t node, std::uint64_t kind) {
  std::uint32_t d = dirOf(node >> 24);
  if (d == kNoDir) d = makeDir(node >> 24);
  std::vector<std::uint32_t*>& pages = dirs_[d];
  const std::size_t p = pageOf(node, kind);
  if (p >= pages.size()) pages.resize(std::max(p + 1, 2 * pages.size()), nullptr);
  if (pages[p] == nullptr) pages[p] = newPage();
  return pages[p][node & kCellMask];
}

ListPool::~ListPool() {
  for (const Slab& s : slabs_) FreeBlock(s.p, s.bytes);
}

[[gnu::noinline]] void ListPool::refill(std::size_t bytes) {
  // The rest of the slab goes to the free lists, largest blocks first. A slab's pages are all
  // faulted in when it is mapped, so the next one is the smallest mapped block, which holds few
  // pages the lists never use; once the pool holds a huge page's worth, a huge page, which
  // costs one fault.
  while (left_ >= 16) {
    const auto c = static_cast<std::uint32_t>(std::bit_width(left_ / 4) - 1);
    Give(reinterpret_cast<std::uint32_t*>(cur_), c);
    cur_ += std::size_t{4} << c;
    left_ -= std::size_t{4} << c;
  }
  std::size_t held = 0;
  for (const Slab& s : slabs_) held += s.bytes;
  const std::size_t slab = std::max(bytes, held < kLarge ? kMapped : kLarge);
  cur_ = static_cast<char*>(AllocBlock(slab).p);
  slabs_.push_back({cur_, slab});
  left_ = slab;
}

}  // namespace osk::sched::detail
