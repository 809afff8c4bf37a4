#pragma once
// Compact containers behind the scheduler's per-key state: an array and a list that grow in
// place, a list with inline room for two ids, an open-addressing id table, a bitmap of id marks
// and a set of 64-bit pairs. Not interface of the package.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace osk::sched::detail {

// Memory for large arrays of per-key state. Blocks of 64 KiB and more are mapped from the
// system, and blocks given back are kept, up to a bound, for the next scheduler: a program that
// builds one scheduler after another then reuses pages faulted in once. AllocBlock's memory is
// all zero only where zero says so; AllocZeroed's always is.
struct Block {
  void* p;
  bool zero;
};
Block AllocBlock(std::size_t bytes);
void* AllocZeroed(std::size_t bytes);
void FreeBlock(void* p, std::size_t bytes);
// The bytes of mapped blocks in use now, which the heap's own statistics do not count.
std::size_t MappedBytes();
// The most MappedBytes has been since the last ResetMappedPeak.
std::size_t MappedPeakBytes();
void ResetMappedPeak();

// Address space reserved for one array that grows in place: pages are mapped in as it grows,
// so an index into it needs no lookup of a block, and nothing moves until the reservation runs
// out (a larger one then takes the pages over, moved rather than copied). A range given back
// keeps its pages for the next range of the same reservation, as blocks do; memory past what
// its user wrote holds whatever an earlier user left there.
class GrowingRange {
 public:
  static constexpr std::size_t kReserve = std::size_t{1} << 30;
  explicit GrowingRange(std::size_t reserve = kReserve) : reserve_(reserve) {}
  GrowingRange(const GrowingRange&) = delete;
  GrowingRange& operator=(const GrowingRange&) = delete;
  ~GrowingRange();

  void* data() const { return p_; }
  // The bytes usable now: at least what Fit asked for.
  std::size_t size() const { return size_; }
  // Makes the first bytes usable. The memory moves only when it outgrows its reservation.
  void Fit(std::size_t bytes) {
    if (bytes > size_) grow(bytes);
  }

 private:
  void grow(std::size_t bytes);
  char* p_ = nullptr;
  std::size_t size_ = 0;    // usable, and counted in MappedBytes
  std::size_t mapped_ = 0;  // mapped in: size_, or more in a range taken from an earlier user
  std::size_t reserve_;
};

// An allocator that takes large arrays from AllocBlock, for vectors with an entry per key.
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) {}  // NOLINT: converting, as allocators are
  T* allocate(std::size_t n) { return static_cast<T*>(AllocBlock(n * sizeof(T)).p); }
  void deallocate(T* p, std::size_t n) { FreeBlock(p, n * sizeof(T)); }
  friend bool operator==(const BlockAllocator&, const BlockAllocator&) { return true; }
};
template <class T>
using BlockVector = std::vector<T, BlockAllocator<T>>;

// A list of plain values that starts on the heap and, once it needs a mapped block's worth, grows
// in place in a range of its own. It is never copied again and holds no more fresh pages than
// its size rounds up to, where a doubling vector holds up to twice its size and every smaller
// copy on the way there. Its reservation tells its ranges apart from other users' among the
// ranges given back, so that the next list of its kind takes its pages over.
template <class T>
class GrowingVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit GrowingVector(std::size_t reserve) : range_(reserve) {}
  GrowingVector(const GrowingVector&) = delete;
  GrowingVector& operator=(const GrowingVector&) = delete;
  ~GrowingVector() {
    if (!mapped_) std::free(p_);
  }

  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  void push_back(T v) {
    if (n_ == cap_) [[unlikely]]
      grow();
    p_[n_++] = v;
  }
  // Drops the entries from n on (n at most the size); their room stays.
  void truncate(std::size_t n) { n_ = n; }

 private:
  static constexpr std::size_t kHeapBytes = std::size_t{64} << 10;
  // Makes room for one more entry; on failure nothing changes.
  void grow() {
    if (!mapped_ && 2 * cap_ * sizeof(T) < kHeapBytes) {
      const std::size_t cap = cap_ == 0 ? 16 : 2 * cap_;
      void* p = std::realloc(p_, cap * sizeof(T));
      if (p == nullptr) throw std::bad_alloc();
      p_ = static_cast<T*>(p);
      cap_ = cap;
      return;
    }
    range_.Fit((n_ + 1) * sizeof(T));
    if (!mapped_) {
      if (n_ != 0) std::memcpy(range_.data(), p_, n_ * sizeof(T));
      std::free(p_);
      mapped_ = true;
    }
    p_ = static_cast<T*>(range_.data());
    cap_ = range_.size() / sizeof(T);
  }

  GrowingRange range_;
  T* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
  bool mapped_ = false;  // p_ is range_'s memory, not the heap's
};

// The blocks behind growable id lists and emplaced computations, in power-of-two size classes
// (at least 16 bytes, aligned to 16), with a free list per class. Blocks are carved from large
// slabs and go back to their class when their list or computation lets them go; the slabs go
// back (FreeBlock) when the pool dies.
class ListPool {
 public:
  ListPool() = default;
  ListPool(const ListPool&) = delete;
  ListPool& operator=(const ListPool&) = delete;
  ~ListPool();

  // A block of 1 << cls ids.
  std::uint32_t* Take(std::uint32_t cls) {
    if (cls < kClasses && free_[cls] != nullptr) {
      FreeNode* b = free_[cls];
      free_[cls] = b->next;
      // The next Take of the class reads the block after this one: a block given back long
      // ago has left the cache.
      if (b->next != nullptr) __builtin_prefetch(b->next, 1);
      return reinterpret_cast<std::uint32_t*>(b);
    }
    return carve(cls);
  }
  void Give(std::uint32_t* p, std::uint32_t cls) {
    auto* b = reinterpret_cast<FreeNode*>(p);
    b->next = free_[cls];
    free_[cls] = b;
  }

 private:
  struct FreeNode {
    FreeNode* next;
  };
  static constexpr std::uint32_t kClasses = 32;
  // A block from the newest slab; in line, with only a new slab's start out of line, so that a
  // block taken where no free one waits costs no call.
  std::uint32_t* carve(std::uint32_t cls) {
    const std::size_t bytes = std::size_t{4} << cls;
    if (bytes > left_) [[unlikely]]
      refill(bytes);
    auto* p = reinterpret_cast<std::uint32_t*>(cur_);
    cur_ += bytes;
    left_ -= bytes;
    return p;
  }
  // Starts a new slab with room for at least bytes, the rest of the old one freed to the lists.
  void refill(std::size_t bytes);

  FreeNode* free_[kClasses] = {};
  char* cur_ = nullptr;  // the unused rest of the newest slab
  std::size_t left_ = 0;
  struct Slab {
    void* p;
    std::size_t bytes;
  };
  std::vector<Slab> slabs_;
};

// A growable list of 4-byte ids in eight bytes, so that a key's record with its three lists
// fits one cache line. Up to two ids are held inline: ids are non-zero and below 2^31, and an
// unused place is zero. A longer list lives in a pool block whose first word is its size; the
// two places then hold the block's address and size class, marked by the top bit of the
// second. Elements keep their order. A plain value: its owner gives its block back with Free,
// and a copy shares the block.
template <class T>
struct SmallList {
  static_assert(sizeof(T) == 4 && std::is_trivially_copyable_v<T>);

  std::uint32_t size() const {
    const std::uint64_t b = bits();
    return heap(b) ? *block(b) : inlineSize(b);
  }
  bool empty() const { return size() == 0; }
  const T* data() const {
    const std::uint64_t b = bits();
    return heap(b) ? reinterpret_cast<const T*>(block(b) + 1) : items_;
  }
  T* data() {
    const std::uint64_t b = bits();
    return heap(b) ? reinterpret_cast<T*>(block(b) + 1) : items_;
  }
  std::span<const T> span() const {
    const std::uint64_t b = bits();
    if (heap(b)) return {reinterpret_cast<const T*>(block(b) + 1), *block(b)};
    return {items_, inlineSize(b)};
  }
  const T& operator[](std::uint32_t i) const { return data()[i]; }

  // Appends v; gives the new size.
  std::uint32_t push_back(ListPool& pool, T v) {
    if (!heap()) {
      if (word(0) == 0) {
        items_[0] = v;
        return 1;
      }
      if (word(1) == 0) {
        items_[1] = v;
        return 2;
      }
      grow(pool);
    } else if (*block() == (std::uint32_t{1} << cls()) - 1) {
      grow(pool);
    }
    std::uint32_t* b = block();
    std::memcpy(b + 1 + *b, &v, sizeof(T));
    return ++*b;
  }
  // Drops every element for which drop(e) holds, keeping the order of the rest.
  template <class F>
  void erase_if(F drop) {
    const std::uint32_t n = size();
    T* d = data();
    std::uint32_t w = 0;
    for (std::uint32_t r = 0; r < n; ++r) {
      if (!drop(d[r])) d[w++] = d[r];
    }
    if (heap()) {
      *block() = w;
    } else {
      for (; w < kInline; ++w) items_[w] = static_cast<T>(0);
    }
  }
  // Empties the list and gives back its block.
  void Free(ListPool& pool) {
    if (heap()) pool.Give(block(), cls());
    items_[0] = items_[1] = static_cast<T>(0);
  }

  static constexpr std::uint32_t kInline = 2;
  T items_[kInline];

 private:
  static constexpr std::uint32_t kHeap = 0x80000000u;
  static constexpr std::uint32_t kClassShift = 26;
  std::uint32_t word(std::uint32_t i) const { return static_cast<std::uint32_t>(items_[i]); }
  // Both places as one word, the first in the low half: one load decodes either form.
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t bits() const {
    std::uint64_t b;
    std::memcpy(&b, items_, sizeof(b));
    return b;
  }
  static bool heap(std::uint64_t b) { return (b >> 63) != 0; }
  static std::uint32_t* block(std::uint64_t b) {
    return reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(b & 0xFFFFFFFFFFFFu));
  }
  static std::uint32_t inlineSize(std::uint64_t b) {
    return (static_cast<std::uint32_t>(b) != 0 ? 1u : 0u) + ((b >> 32) != 0 ? 1u : 0u);
  }
  bool heap() const { return heap(bits()); }
  std::uint32_t cls() const {
    return static_cast<std::uint32_t>(bits() >> (32 + kClassShift)) & 31;
  }
  std::uint32_t* block() const { return block(bits()); }
  // Moves the elements to a block twice as large (the first: room for three).
  void grow(ListPool& pool) {
    const std::uint32_t cls = heap() ? this->cls() + 1 : 2;
    std::uint32_t* b = pool.Take(cls);
    const auto a = reinterpret_cast<std::uintptr_t>(b);
    if ((a >> 48) != 0) {  // beyond the addresses a list can hold
      pool.Give(b, cls);
      throw std::bad_alloc();
    }
    const std::uint32_t n = size();
    std::memcpy(b + 1, data(), sizeof(T) * n);
    b[0] = n;
    Free(pool);
    items_[0] = static_cast<T>(static_cast<std::uint32_t>(a));
    items_[1] = static_cast<T>(kHeap | (cls << kClassShift) | static_cast<std::uint32_t>(a >> 32));
  }
};

// One mark per id, for the marks of a single operation over many keys: a bitmap stays in the
// cache where per-key records do not. Every operation clears the marks it set.
class IDMarks {
 public:
  // Makes room for ids below n.
  void Fit(std::size_t n) {
    const std::size_t words = (n + 63) / 64;
    if (bits_.size() < words) bits_.resize(words, 0);
  }
  bool Test(std::size_t id) const { return (bits_[id >> 6] >> (id & 63) & 1) != 0; }
  // Whether id or id + 1 is marked, for an even id: both bits share a word.
  bool TestPair(std::size_t id) const { return (bits_[id >> 6] >> (id & 63) & 3) != 0; }
  // Marks the id; false when it was marked already.
  bool Set(std::size_t id) {
    std::uint64_t& w = bits_[id >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (id & 63);
    if ((w & bit) != 0) return false;
    w |= bit;
    return true;
  }
  void Clear(std::size_t id) { bits_[id >> 6] &= ~(std::uint64_t{1} << (id & 63)); }
  // Clears the mark of the id; whether it was marked.
  bool Take(std::size_t id) {
    std::uint64_t& w = bits_[id >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (id & 63);
    const bool was = (w & bit) != 0;
    w &= ~bit;
    return was;
  }
  // Calls f on each marked id below n, highest first, clearing the marks: a walk over every
  // word below n, for marks that are dense.
  template <class F>
  void TakeDescending(std::size_t n, F f) {
    for (std::size_t w = std::min(bits_.size(), (n + 63) / 64); w-- > 0;) {
      for (std::uint64_t b = std::exchange(bits_[w], 0); b != 0;) {
        const auto top = static_cast<unsigned>(std::bit_width(b) - 1);
        b &= ~(std::uint64_t{1} << top);
        f(w * 64 + top);
      }
    }
  }

 private:
  BlockVector<std::uint64_t> bits_;  // grows with the ids: large ones come faulted in whole
};

// Mixes a 64-bit value into a well-spread hash.
inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

// An open-addressing table from keys to non-zero 32-bit ids, in groups of sixteen slots with a
// control byte each, compared sixteen at a time. The keys themselves live with the caller; a
// lookup passes the key's 32-bit tag and an equality test on ids. The tag's low seven bits make
// the control byte, the rest pick the home group; a key that finds its group full goes on to
// the next, then to ones 2, 3, ... further on (triangular steps, which reach every group):
// neighbouring keys fill a home group together, and a cluster of full groups grows far more
// slowly than with steps of one, while the first step stays on the group beside. At most three
// quarters of the slots are taken; removal leaves a tombstone only in a group that a lookup may
// have passed over (one that has been full).
class KeyTable {
 public:
  KeyTable() = default;
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;
  ~KeyTable();

  template <class Eq>
  std::uint32_t Find(std::uint32_t tag, Eq&& eq) const {
    if (cap_ == 0) return 0;
    for (std::size_t g = home(tag), i = 1;; g = (g + i++) & groupMask_) {
      const Group m = match(g, tag);
      for (std::uint32_t bits = m.hits; bits != 0; bits &= bits - 1) {
        const Slot& s = slots_[g * kGroup + static_cast<std::uint32_t>(__builtin_ctz(bits))];
        if (s.tag == tag && eq(s.id)) return s.id;
      }
      if (m.empty != 0) return 0;
    }
  }
  // The id of a key, or the id make() gives it when it is absent.
  template <class Eq, class Make>
  std::uint32_t FindOrInsert(std::uint32_t tag, Eq&& eq, Make&& make) {
    if ((count_ + tombs_ + 1) * 4 > cap_ * 3) grow();
    // The home group's slots are fetched, for writing, while its control bytes are read: a
    // key found there is read from them, a new key most often written there.
    const std::size_t h = home(tag);
    prefetchSlots(h);
    std::size_t free = kNone;  // the first tombstone on the way
    for (std::size_t g = h, i = 1;; g = (g + i++) & groupMask_) {
      const Group m = match(g, tag);
      for (std::uint32_t bits = m.hits; bits != 0; bits &= bits - 1) {
        const Slot& s = slots_[g * kGroup + static_cast<std::uint32_t>(__builtin_ctz(bits))];
        if (s.tag == tag && eq(s.id)) return s.id;
      }
      // Without tombstones in the table, none is looked for.
      if (tombs_ != 0 && free == kNone) {
        if (const std::uint32_t t = tombsOf(g); t != 0) {
          free = g * kGroup + static_cast<std::uint32_t>(__builtin_ctz(t));
        }
      }
      if (m.empty != 0) {
        if (free == kNone) {
          free = g * kGroup + static_cast<std::uint32_t>(__builtin_ctz(m.empty));
        } else {
          --tombs_;
        }
        const std::uint32_t id = make();
        ctrl_[free] = ctrlOf(tag);
        slots_[free] = Slot{id, tag};
        ++count_;
        return id;
      }
    }
  }
  // Removes the key and gives its id; 0 when it is absent.
  template <class Eq>
  std::uint32_t Take(std::uint32_t tag, Eq&& eq) {
    if (cap_ == 0) return 0;
    for (std::size_t g = home(tag), i = 1;; g = (g + i++) & groupMask_) {
      const Group m = match(g, tag);
      for (std::uint32_t bits = m.hits; bits != 0; bits &= bits - 1) {
        const std::size_t i = g * kGroup + static_cast<std::uint32_t>(__builtin_ctz(bits));
        const Slot s = slots_[i];
        if (s.tag != tag || !eq(s.id)) continue;
        // A group with an empty slot never sent a key on to the next: no lookup needs a mark.
        if (m.empty != 0) {
          ctrl_[i] = kEmpty;
        } else {
          ctrl_[i] = kTomb;
          ++tombs_;
        }
        --count_;
        return s.id;
      }
      if (m.empty != 0) return 0;
    }
  }
  // Removes the key of this id, which the table holds under the tag.
  void TakeID(std::uint32_t tag, std::uint32_t id) {
    (void)Take(tag, [id](std::uint32_t j) { return j == id; });
  }
  std::size_t Groups() const { return cap_ / kGroup; }
  // Makes the next growth (the first allocation, for an empty table) room enough for n keys
  // at once, instead of doubling its way there. Allocates nothing by itself.
  void Reserve(std::size_t n) { reserve_ = std::max(reserve_, n); }
  // Takes a reservation now, for an empty table whose keys have not come yet.
  void Ready() {
    if (cap_ == 0 && reserve_ != 0) grow();
  }
  // Removes the keys of these tags whose ids are marked in drop (each key held once, its tag
  // given once), in one pass up the table rather than a lookup each: every home group of the
  // tags, then the groups on from it as far as keys of that home are left. What the table holds
  // afterwards is what a Take of each key would leave.
  void EraseMany(std::span<const std::uint32_t> tags, const IDMarks& drop);
  // Fetching ahead for a later lookup, in steps that each use what the one before fetched: the
  // control bytes of the tag's home group, then the slot they point to, then (Guess) the id.
  void PrefetchGroup(std::uint32_t tag) const {
    if (cap_ != 0) __builtin_prefetch(&ctrl_[home(tag) * kGroup]);
  }
  // The control bytes and slots of the tag's home group, for an insert soon.
  void PrefetchHome(std::uint32_t tag) const {
    if (cap_ == 0) return;
    const std::size_t g = home(tag);
    __builtin_prefetch(&ctrl_[g * kGroup], 1);
    prefetchSlots(g);
  }
  void PrefetchSlot(std::uint32_t tag) const {
    if (cap_ == 0) return;
    const std::size_t g = home(tag);
    if (const std::uint32_t hits = match(g, tag).hits; hits != 0) {
      __builtin_prefetch(&slots_[g * kGroup + static_cast<std::uint32_t>(__builtin_ctz(hits))]);
    }
  }
  // The first id in the home group whose tag matches, without comparing keys: a guess at what
  // a lookup will find, for fetching its record ahead; 0 when none.
  std::uint32_t Guess(std::uint32_t tag) const {
    if (cap_ == 0) return 0;
    const std::size_t g = home(tag);
    for (std::uint32_t bits = match(g, tag).hits; bits != 0; bits &= bits - 1) {
      const Slot& s = slots_[g * kGroup + static_cast<std::uint32_t>(__builtin_ctz(bits))];
      if (s.tag == tag) return s.id;
    }
    return 0;
  }

 private:
  static constexpr std::size_t kGroup = 16;
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kTomb = 1;
  struct Slot {
    std::uint32_t id;
    std::uint32_t tag;
  };
  // The slots of a group whose control byte matches a tag's, and its empty slots.
  struct Group {
    std::uint32_t hits, empty;
  };
  static std::uint8_t ctrlOf(std::uint32_t tag) {
    return static_cast<std::uint8_t>(0x80 | (tag & 0x7F));
  }
  std::size_t home(std::uint32_t tag) const { return (tag >> 7) & groupMask_; }
  Group match(std::size_t g, std::uint32_t tag) const {
    const std::uint8_t* c = ctrl_ + g * kGroup;
#if defined(__SSE2__)
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(ctrlOf(tag)))))),
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())))};
#else
    Group m{0, 0};
    for (std::uint32_t i = 0; i < kGroup; ++i) {
      if (c[i] == ctrlOf(tag)) m.hits |= 1u << i;
      if (c[i] == kEmpty) m.empty |= 1u << i;
    }
    return m;
#endif
  }
  // The tombstones of a group.
  std::uint32_t tombsOf(std::size_t g) const {
#if defined(__SSE2__)
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(ctrl_ + g * kGroup));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(kTomb))));
#else
    std::uint32_t m = 0;
    for (std::uint32_t i = 0; i < kGroup; ++i) m |= (ctrl_[g * kGroup + i] == kTomb ? 1u : 0u) << i;
    return m;
#endif
  }
  // The slots of a group that hold a key.
  std::uint32_t occupied(std::size_t g) const {
    const std::uint8_t* c = ctrl_ + g * kGroup;
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(c))));
#else
    std::uint32_t m = 0;
    for (std::uint32_t i = 0; i < kGroup; ++i) m |= static_cast<std::uint32_t>(c[i] >> 7) << i;
    return m;
#endif
  }
  // Fetches a group's slots, both of its lines, for writing.
  void prefetchSlots(std::size_t g) const {
    __builtin_prefetch(&slots_[g * kGroup], 1);
    __builtin_prefetch(&slots_[g * kGroup + kGroup / 2], 1);
  }
  // Doubles the table, or rebuilds it at its size when tombstones filled it.
  void grow();

  std::uint8_t* ctrl_ = nullptr;
  Slot* slots_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t groupMask_ = 0;
  std::size_t count_ = 0;
  std::size_t tombs_ = 0;
  std::size_t reserve_ = 0;  // keys the next growth makes room for
};

// Ids by node, for the keys most lookups are about: a node's key of a small kind whose second
// word is zero. A node's number is a 40-bit group (its file) above a 24-bit local number, which
// runs through a file in tree order; a group's cells, one per local number and kind, lie in pages
// of 1024 numbers of one kind, made on demand. A walk over a file in node order then reads and
// writes neighbouring cells, where a hash table would scatter them. Id 0 is none.
class DenseIndex {
 public:
  static constexpr std::uint64_t kKinds = 4;
  DenseIndex() = default;
  DenseIndex(const DenseIndex&) = delete;
  DenseIndex& operator=(const DenseIndex&) = delete;
  ~DenseIndex();

  static bool Covers(std::uint64_t w1, std::uint64_t w2) { return w1 == 0 && w2 < kKinds; }
  std::uint32_t Find(std::uint64_t node, std::uint64_t kind) const {
    const std::uint32_t d = dirOf(node >> 24);
    if (d == kNoDir) return 0;
    const std::vector<std::uint32_t*>& pages = dirs_[d];
    const std::size_t p = pageOf(node, kind);
    if (p >= pages.size() || pages[p] == nullptr) return 0;
    return pages[p][node & kCellMask];
  }
  // The cell of a node's key, its page made when needed; 0 until an id is put there.
  std::uint32_t& Cell(std::uint64_t node, std::uint64_t kind) {
    if (const std::uint32_t d = dirOf(node >> 24); d != kNoDir) {
      const std::vector<std::uint32_t*>& pages = dirs_[d];
      const std::size_t p = pageOf(node, kind);
      if (p < pages.size() && pages[p] != nullptr) return pages[p][node & kCellMask];
    }
    return makeCell(node, kind);
  }

 private:
  static constexpr unsigned kPageBits = 10;
  static constexpr std::uint64_t kCellMask = (std::uint64_t{1} << kPageBits) - 1;
  static constexpr std::uint32_t kNoDir = ~std::uint32_t{0};
  static constexpr std::size_t kSlabPages = 16;
  static std::size_t pageOf(std::uint64_t node, std::uint64_t kind) {
    return static_cast<std::size_t>(((node & 0xFFFFFF) >> kPageBits) * kKinds + kind);
  }
  // The directory of a group, or kNoDir: the last one asked about, else a probe of groups_.
  std::uint32_t dirOf(std::uint64_t group) const {
    if (group == lastGroup_ && lastDir_ != kNoDir) return lastDir_;
    return findDir(group);
  }
  std::uint32_t findDir(std::uint64_t group) const;
  std::uint32_t makeDir(std::uint64_t group);
  std::uint32_t& makeCell(std::uint64_t node, std::uint64_t kind);
  std::uint32_t* newPage();

  // Groups to directories: open addressing, linear probing; a slot's dir is kNoDir when unused.
  struct GroupSlot {
    std::uint64_t group;
    std::uint32_t dir;
  };
  std::vector<GroupSlot> groups_;
  std::vector<std::vector<std::uint32_t*>> dirs_;  // by directory, pages by pageOf
  mutable std::uint64_t lastGroup_ = 0;
  mutable std::uint32_t lastDir_ = kNoDir;
  std::vector<void*> slabs_;  // pages are carved from zeroed slabs of kSlabPages
  std::size_t slabLeft_ = 0;
};

// A set of non-zero 64-bit values: open addressing, linear probing, backward-shift deletion.
class PairSet {
 public:
  bool Contains(std::uint64_t v) const {
    if (slots_.empty()) return false;
    for (std::size_t i = mix64(v) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == v) return true;
      if (slots_[i] == 0) return false;
    }
  }
  void Insert(std::uint64_t v) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    if (place(v)) ++count_;
  }
  void Erase(std::uint64_t v) {
    if (slots_.empty()) return;
    std::size_t i = mix64(v) & mask_;
    for (;; i = (i + 1) & mask_) {
      if (slots_[i] == 0) return;
      if (slots_[i] == v) break;
    }
    for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (slots_[j] == 0) break;
      const std::size_t home = mix64(slots_[j]) & mask_;
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = 0;
    --count_;
  }
  std::size_t size() const { return count_; }

 private:
  bool place(std::uint64_t v) {
    std::size_t i = mix64(v) & mask_;
    for (; slots_[i] != 0; i = (i + 1) & mask_) {
      if (slots_[i] == v) return false;
    }
    slots_[i] = v;
    return true;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    mask_ = slots_.size() - 1;
    for (std::uint64_t v : old) {
      if (v != 0) place(v);
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace osk::sched::detail
