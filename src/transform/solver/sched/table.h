#pragma once
// Compact containers behind the scheduler's per-key state: a list with inline room for two
// ids, an open-addressing id table, a bitmap of id marks and a set of 64-bit pairs. Not interface
// of the package.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace osk::sched::detail {

// Memory for large arrays of per-key state, zeroed. Blocks of 2 MiB and more come straight
// from the system, aligned to and marked for huge pages: at a million keys, faulting in and
// walking 4 KiB pages costs more than the work done on them.
void* AllocZeroed(std::size_t bytes);
void FreeZeroed(void* p, std::size_t bytes);

// The blocks behind growable id lists, in power-of-two size classes, with a free list per
// class. Blocks are carved from large slabs and go back to their class when a list lets them
// go; the memory returns to the system when the pool dies.
class ListPool {
 public:
  ListPool() = default;
  ListPool(const ListPool&) = delete;
  ListPool& operator=(const ListPool&) = delete;
  ~ListPool();

  // A block of 1 << cls ids.
  std::uint32_t* Take(std::uint32_t cls) {
    if (cls < kClasses && free_[cls] != nullptr) {
      FreeBlock* b = free_[cls];
      free_[cls] = b->next;
      return reinterpret_cast<std::uint32_t*>(b);
    }
    return carve(cls);
  }
  void Give(std::uint32_t* p, std::uint32_t cls) {
    auto* b = reinterpret_cast<FreeBlock*>(p);
    b->next = free_[cls];
    free_[cls] = b;
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr std::uint32_t kClasses = 32;
  std::uint32_t* carve(std::uint32_t cls);

  FreeBlock* free_[kClasses] = {};
  char* cur_ = nullptr;  // the unused rest of the newest slab
  std::size_t left_ = 0;
  struct Slab {
    void* p;
    std::size_t bytes;
  };
  std::vector<Slab> slabs_;
  std::size_t carved_ = 0;  // bytes handed out, which sets the size of the next slab
};

// A growable list of 4-byte ids that holds up to two inline, so the common key (one read, one
// reader) takes no block. Elements keep their order. A plain value: its owner gives its block
// back with Free, and a copy shares the block.
template <class T>
struct SmallList {
  static_assert(sizeof(T) == 4 && std::is_trivially_copyable_v<T>);

  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return cls_ != 0 ? heap_ : inline_; }
  T* data() { return cls_ != 0 ? heap_ : inline_; }
  std::span<const T> span() const { return {data(), size_}; }
  const T& operator[](std::uint32_t i) const { return data()[i]; }

  void push_back(ListPool& pool, T v) {
    if (size_ == (cls_ != 0 ? std::uint32_t{1} << cls_ : kInline)) grow(pool);
    data()[size_++] = v;
  }
  // Drops every element for which drop(e) holds, keeping the order of the rest.
  template <class F>
  void erase_if(F drop) {
    T* d = data();
    std::uint32_t w = 0;
    for (std::uint32_t r = 0; r < size_; ++r) {
      if (!drop(d[r])) d[w++] = d[r];
    }
    size_ = w;
  }
  // Empties the list and gives back its block.
  void Free(ListPool& pool) {
    if (cls_ != 0) pool.Give(reinterpret_cast<std::uint32_t*>(heap_), cls_);
    size_ = 0;
    cls_ = 0;
  }

  static constexpr std::uint32_t kInline = 2;
  std::uint32_t size_;
  std::uint32_t cls_;  // 0: inline; else the block holds 1 << cls_
  union {
    T inline_[kInline];
    T* heap_;
  };

 private:
  void grow(ListPool& pool) {
    const std::uint32_t cls = cls_ == 0 ? 2 : cls_ + 1;
    T* block = reinterpret_cast<T*>(pool.Take(cls));
    const std::uint32_t n = size_;
    std::memcpy(block, data(), sizeof(T) * n);
    Free(pool);
    size_ = n;
    heap_ = block;
    cls_ = cls;
  }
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

// An open-addressing table from keys to non-zero 32-bit ids. The keys themselves live with the
// caller; a lookup passes the key's 32-bit tag, whose low bits are its home slot, and an
// equality test on ids. Linear probing with backward-shift deletion, at most half full.
class KeyTable {
 public:
  template <class Eq>
  std::uint32_t Find(std::uint32_t tag, Eq&& eq) const {
    if (slots_.empty()) return 0;
    for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == 0) return 0;
      if (s.tag == tag && eq(s.id)) return s.id;
    }
  }
  // Starts fetching the home slot of a tag that a later lookup will ask for.
  void Prefetch(std::uint32_t tag) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[tag & mask_]);
  }
  // The first id whose tag matches, without comparing keys: a guess at what a lookup will
  // find, for fetching its record ahead; 0 when none.
  std::uint32_t Guess(std::uint32_t tag) const {
    if (slots_.empty()) return 0;
    for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == 0 || s.tag == tag) return s.id;
    }
  }
  // Adds a key known to be absent.
  void Insert(std::uint32_t tag, std::uint32_t id) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(tag, id);
    ++count_;
  }
  // Removes the key and gives its id; 0 when it is absent.
  template <class Eq>
  std::uint32_t Take(std::uint32_t tag, Eq&& eq) {
    if (slots_.empty()) return 0;
    std::size_t i = tag & mask_;
    for (;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == 0) return 0;
      if (s.tag == tag && eq(s.id)) break;
    }
    const std::uint32_t id = slots_[i].id;
    // Shift later members of the probe run back so that no lookup stops short.
    for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (slots_[j].id == 0) break;
      const std::size_t home = slots_[j].tag & mask_;
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --count_;
    return id;
  }

 private:
  struct Slot {
    std::uint32_t id = 0;   // 0: empty
    std::uint32_t tag = 0;  // its low bits give the home slot
  };
  void place(std::uint32_t tag, std::uint32_t id) {
    std::size_t i = tag & mask_;
    while (slots_[i].id != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{id, tag};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.id != 0) place(s.tag, s.id);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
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
  // Marks the id; false when it was marked already.
  bool Set(std::size_t id) {
    std::uint64_t& w = bits_[id >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (id & 63);
    if ((w & bit) != 0) return false;
    w |= bit;
    return true;
  }
  void Clear(std::size_t id) { bits_[id >> 6] &= ~(std::uint64_t{1} << (id & 63)); }

 private:
  std::vector<std::uint64_t> bits_;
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
