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

// A growable list of 4-byte ids that holds up to two inline, so the common key (one read, one
// reader) allocates nothing. Elements keep their order.
template <class T>
class SmallList {
  static_assert(sizeof(T) == 4 && std::is_trivially_copyable_v<T>);

 public:
  SmallList() = default;
  SmallList(const SmallList&) = delete;
  SmallList& operator=(const SmallList&) = delete;
  SmallList(SmallList&& o) noexcept { take(o); }
  SmallList& operator=(SmallList&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~SmallList() { release(); }

  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return cap_ > kInline ? heap_ : inline_; }
  T* data() { return cap_ > kInline ? heap_ : inline_; }
  std::span<const T> span() const { return {data(), size_}; }
  const T& operator[](std::uint32_t i) const { return data()[i]; }

  void push_back(T v) {
    if (size_ == cap_) grow();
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
  // Empties the list and gives back its heap block.
  void clear() {
    release();
    size_ = 0;
    cap_ = kInline;
  }

 private:
  static constexpr std::uint32_t kInline = 2;

  void grow() {
    const std::uint32_t cap = cap_ * 2;
    T* block = static_cast<T*>(std::malloc(sizeof(T) * cap));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, data(), sizeof(T) * size_);
    release();
    heap_ = block;
    cap_ = cap;
  }
  void release() {
    if (cap_ > kInline) std::free(heap_);
  }
  void take(SmallList& o) {
    size_ = o.size_;
    cap_ = o.cap_;
    if (cap_ > kInline) {
      heap_ = o.heap_;
    } else {
      std::memcpy(inline_, o.inline_, sizeof(inline_));
    }
    o.size_ = 0;
    o.cap_ = kInline;
  }

  std::uint32_t size_ = 0;
  std::uint32_t cap_ = kInline;
  union {
    T inline_[kInline];
    T* heap_;
  };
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
