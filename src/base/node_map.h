#pragma once
// Flat hash tables keyed by a pointer or a 64-bit identity (a node, a NodeID): NodeMap and
// NodeSet, with the part of the std::unordered_map / unordered_set interface that the
// compilation context's tables use. No allocation per entry: entries live in chunks that never
// move, so a reference to a value stays valid until that entry is erased or the table cleared,
// whatever else is inserted or erased; a chunk keeps its keys, then their values, so that a small
// value sits beside no padding. The probe table (linear probing, at most three quarters full)
// holds only a hash tag and the entry's slot. Iteration follows insertion order, whatever
// the keys' addresses. A table filled with a known number of entries should be reserved first:
// filling a table that doubles on the way probes further.
//
// A map given an identity reader (NodeMap<K, V, Ident>) finds the keys that carry an identity
// through a dense index by identity instead of the probe table: keys met in identity order (a
// walk in source order over nodes numbered in source order) then fill and read it in order,
// so that a table of many megabytes costs about the same per entry as a small one. The probe
// table keeps the keys without an identity, and a key whose identity another key already
// holds. A key may get an identity while in the table (it is still found), but one that has
// an identity must keep it. A reader with `kIsKey` true says each key is its own identity: a
// lookup then takes the dense index's answer without reading the key back.
#include <bit>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace osk {

namespace node_map_detail {

template <class K>
concept TableKey = std::is_pointer_v<K> ||(std::is_integral_v<K> && sizeof(K) == 8);

// Keys are hashed in runs of 128 neighbouring key values: nodes (32 bytes at least) of an arena
// are told apart from the 32nd byte on (a run spans 4 KiB of them), identities count up by one.
inline constexpr unsigned kRunBits = 7;

template <class K>
std::uint64_t keyValue(K k) {
  if constexpr (std::is_pointer_v<K>) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k)) >> 5;
  } else {
    return static_cast<std::uint64_t>(k);
  }
}

// The 32-bit hash: a run starts at a multiplicative hash of the run and keeps its keys in
// order, every 4th position, so that a walk in allocation order touches the probe table in
// order instead of at random, and even keys packed as densely as they can be leave room for
// the keys of other runs that land in the same place. The tag stored in the probe table is the
// whole hash; the home slot is its low bits.
template <class K>
std::uint32_t hashOf(K k) {
  const std::uint64_t v = keyValue(k);
  return static_cast<std::uint32_t>(((v >> kRunBits) * 0x9E3779B97F4A7C15ull) >> 32) +
         (static_cast<std::uint32_t>(v & ((1u << kRunBits) - 1)) << 2);
}

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Chunks (and dense pages) of this size come whole from the blocks that arenas pool: faulted in
// many at a time on a first run, and used again by the next tables after a table dies, instead
// of first touching fresh heap page by page.
inline constexpr std::size_t kPooledBytes = 64 * 1024;
void* takePooled();
void givePooled(void* block);

// Memory carved in order from pooled blocks, given back all together.
class PooledCarver {
 public:
  PooledCarver() = default;
  PooledCarver(PooledCarver&& o) noexcept { steal(o); }
  PooledCarver& operator=(PooledCarver&& o) noexcept {
    if (this != &o) {
      Release();
      steal(o);
    }
    return *this;
  }
  PooledCarver(const PooledCarver&) = delete;
  PooledCarver& operator=(const PooledCarver&) = delete;
  ~PooledCarver() { Release(); }

  // At most kPooledBytes, rounded up to 8-byte alignment.
  void* Carve(std::size_t bytes);
  // Every block back to the pool.
  void Release();

 private:
  void steal(PooledCarver& o) noexcept;

  std::vector<void*> blocks_;
  std::byte* spare_ = nullptr;  // the rest of the newest block
  std::size_t spareLeft_ = 0;   // bytes left there
};

// What the dense indexes share: the directory of their groups (a file each), the summary of the
// keys that went to the probe table, and the memory their pages are carved from.
class IndexBase {
 public:
  // A summary of the keys ever entered in the table's probe table since the last Clear, by key
  // value: false means a key is not there, so that a key met first with its identity costs no
  // search of the probe table.
  void NoteProbed(std::uint64_t key) {
    if (probed_ == nullptr) probed_ = std::make_unique<std::uint64_t[]>(kProbedWords);
    probed_[(key >> 6) & (kProbedWords - 1)] |= std::uint64_t{1} << (key & 63);
  }
  bool MayBeProbed(std::uint64_t key) const {
    return probed_ != nullptr &&
           (probed_[(key >> 6) & (kProbedWords - 1)] & (std::uint64_t{1} << (key & 63))) != 0;
  }

 protected:
  IndexBase() = default;
  IndexBase(const IndexBase&) = delete;
  IndexBase& operator=(const IndexBase&) = delete;
  ~IndexBase() { releaseBase(); }

  // The index of a group, or kNone: the groups of the last Make and the last lookup are tried
  // first, since lookups come file by file.
  std::uint32_t lookup(std::uint64_t group) const {
    if (last_ < ids_.size() && ids_[last_] == group) return last_;
    if (lastFound_ < ids_.size() && ids_[lastFound_] == group) return lastFound_;
    const std::uint32_t g = findGroup(group);
    if (g != kNone) lastFound_ = g;
    return g;
  }
  // The index of a group, added when missing (the next index, GroupCount() - 1).
  std::uint32_t lookupForMake(std::uint64_t group) {
    if (last_ >= ids_.size() || ids_[last_] != group) last_ = addGroup(group);
    return last_;
  }
  std::size_t groupCount() const { return ids_.size(); }
  // Memory for a page: the first few requests of `heapBytes` from the heap, so that the many
  // small tables stay small; the rest carved from pooled blocks.
  void* carve(std::size_t bytes, std::size_t heapBytes);
  void resetProbed() { probed_.reset(); }
  void releaseBase();
  void stealBase(IndexBase& o) noexcept;

 private:
  std::uint32_t findGroup(std::uint64_t group) const;
  std::uint32_t addGroup(std::uint64_t group);

  static constexpr std::size_t kProbedWords = 1024;  // 64 Ki bits
  static constexpr std::size_t kHeapUnits = 4;

  std::vector<std::unique_ptr<std::byte[]>> heapUnits_;
  PooledCarver pooled_;                      // the later pages
  std::unique_ptr<std::uint64_t[]> probed_;  // made by the first NoteProbed
  std::vector<std::uint64_t> ids_;           // the groups' ids, by index
  // Open addressing over the groups' ids: a group's index + 1, or 0 for an empty place.
  std::vector<std::uint32_t> places_;
  std::uint32_t last_ = kNone;  // the group of the last Make
  // The group the last lookup found apart from last_. Written by const lookups, so a table is
  // read from one thread at a time, like the rest of a context.
  mutable std::uint32_t lastFound_ = kNone;
};

// The dense index of a table whose keys carry an identity: a group (a file) and a number in it
// that counts up from 0. Each group keeps a cell per number, in pages made as their numbers
// are first met; a cell holds an entry's slot, or kNone.
class DenseIndex : public IndexBase {
 public:
  static constexpr unsigned kPageBits = 10;

  DenseIndex() = default;
  DenseIndex(DenseIndex&& o) noexcept { steal(o); }
  DenseIndex& operator=(DenseIndex&& o) noexcept {
    if (this != &o) {
      Release();
      steal(o);
    }
    return *this;
  }
  ~DenseIndex() { Release(); }

  // The cell of a number, or nullptr when its page was never made.
  std::uint32_t* Find(std::uint64_t group, std::uint32_t number) const {
    const std::uint32_t g = lookup(group);
    if (g == kNone) return nullptr;
    const auto& pages = pages_[g];
    const std::size_t p = number >> kPageBits;
    if (p >= pages.size() || pages[p] == nullptr) return nullptr;
    return &pages[p][number & ((1u << kPageBits) - 1)];
  }
  // The cell of a number, its page made when needed.
  std::uint32_t& Make(std::uint64_t group, std::uint32_t number) {
    const std::uint32_t g = lookupForMake(group);
    if (g >= pages_.size()) pages_.resize(g + 1);
    auto& pages = pages_[g];
    const std::size_t p = number >> kPageBits;
    if (p >= pages.size() || pages[p] == nullptr) makePage(pages, p);
    return pages[p][number & ((1u << kPageBits) - 1)];
  }

  // Every cell empty again; the pages are kept.
  void Clear();
  // Everything freed.
  void Release();

 private:
  void makePage(std::vector<std::uint32_t*>& pages, std::size_t p);
  void steal(DenseIndex& o) noexcept;

  static constexpr std::size_t kPageBytes = sizeof(std::uint32_t) << kPageBits;

  std::vector<std::vector<std::uint32_t*>> pages_;  // by group
};

// The dense index of a NodeMap whose keys carry an identity: like DenseIndex, a group and a
// number in it, each group with a cell per number in pages made as their numbers are first
// met. A page's cells are an entry's slot less a base (the first slot entered in the page): a
// table's entries come in about the order of their numbers, so the slots of a page lie close
// together. A page starts with 8-bit cells, which serve a table that holds a few of the nodes
// (the scopes a walk opens) at a quarter of the memory of whole slots; it widens to 16-bit cells
// (based a margin lower) and then to whole slots as slots land out of its reach. Once a page
// needed 16-bit cells, the table's later pages start with them.
class CompactIndex : public IndexBase {
 public:
  static constexpr unsigned kPageBits = 10;

  CompactIndex() = default;
  CompactIndex(CompactIndex&& o) noexcept { steal(o); }
  CompactIndex& operator=(CompactIndex&& o) noexcept {
    if (this != &o) {
      Release();
      steal(o);
    }
    return *this;
  }
  ~CompactIndex() { Release(); }

  struct Page {
    // 8- or 16-bit cells of slot - base + 1, or 0 for none; whole slots (or kNone) when wide.
    void* cells = nullptr;
    std::uint32_t base = kNone;  // kNone until the page's first slot
    std::uint32_t bytes = 1;     // of a cell

    std::uint32_t Get(std::uint32_t i) const {
      // 16-bit first: the tables read most hold most nodes.
      std::uint32_t c;
      if (bytes == 2) {
        c = static_cast<const std::uint16_t*>(cells)[i];
      } else if (bytes == 1) {
        c = static_cast<const std::uint8_t*>(cells)[i];
      } else {
        return static_cast<const std::uint32_t*>(cells)[i];
      }
      return c == 0 ? kNone : base + c - 1;
    }
  };

  // The slot of a number, or kNone.
  std::uint32_t Find(std::uint64_t group, std::uint32_t number) const {
    const std::uint32_t g = lookup(group);
    if (g == kNone) return kNone;
    const auto& pages = pages_[g];
    const std::size_t p = number >> kPageBits;
    if (p >= pages.size() || pages[p].base == kNone) return kNone;
    return pages[p].Get(number & kCellMask);
  }
  // The page of a number, made when needed; its cell is number & kCellMask.
  Page& Make(std::uint64_t group, std::uint32_t number) {
    const std::uint32_t g = lookupForMake(group);
    if (g >= pages_.size()) pages_.resize(g + 1);
    auto& pages = pages_[g];
    const std::size_t p = number >> kPageBits;
    if (p >= pages.size() || pages[p].cells == nullptr) makePage(pages, p);
    return pages[p];
  }
  // Sets the cell of a number in its page to a slot, or to none with kNone.
  void Put(Page& page, std::uint32_t number, std::uint32_t slot) {
    const std::uint32_t i = number & kCellMask;
    if (page.bytes == 1) {
      auto* cells = static_cast<std::uint8_t*>(page.cells);
      if (slot == kNone) {
        cells[i] = 0;
        return;
      }
      if (page.base == kNone) page.base = slot;
      if (slot - page.base < 0xFFu) {
        cells[i] = static_cast<std::uint8_t>(slot - page.base + 1);
        return;
      }
      widen(page, 2);
    }
    if (page.bytes == 2) {
      auto* cells = static_cast<std::uint16_t*>(page.cells);
      if (slot == kNone) {
        cells[i] = 0;
        return;
      }
      if (page.base == kNone) page.base = slot > kMargin ? slot - kMargin : 0;
      if (slot - page.base < 0xFFFFu) {
        cells[i] = static_cast<std::uint16_t>(slot - page.base + 1);
        return;
      }
      widen(page, 4);
    }
    page.base = 0;
    static_cast<std::uint32_t*>(page.cells)[i] = slot;
  }
  // Sets the cell of a number that has one to none.
  void Drop(std::uint64_t group, std::uint32_t number) { Put(Make(group, number), number, kNone); }

  // Every cell empty again; the pages are kept.
  void Clear();
  // Everything freed.
  void Release();

 private:
  void makePage(std::vector<Page>& pages, std::size_t p);
  // Gives the page cells of `bytes`, 2 or 4, holding the same slots.
  void widen(Page& page, std::uint32_t bytes);
  void steal(CompactIndex& o) noexcept;

  static constexpr std::uint32_t kCellMask = (1u << kPageBits) - 1;
  // How far below a page's first slot a later one may land (a slot freed and used again).
  static constexpr std::uint32_t kMargin = 4096;
  // Memory is carved in units of a page of 8-bit cells.
  static constexpr std::size_t kUnitBytes = std::size_t{1} << kPageBits;

  std::vector<std::vector<Page>> pages_;  // by group
  bool startNarrow_ = false;              // new pages start with 16-bit cells
};

// No dense index: the table of a map without an identity reader.
struct NoIndex {};

struct Probe {
  std::uint32_t tag = 0;
  std::uint32_t slot = kNone;  // kNone: empty
};

// A probe table of `cap` empty probes. One of kPooledBytes or more is a run of pooled blocks, so
// that the table a rehash leaves behind serves the next table that grows to its size instead
// of going back to the system.
Probe* newProbes(std::size_t cap);
void freeProbes(Probe* probes, std::size_t cap);

// Order bookkeeping, made by the first erase: until then the slots in use are 0..n-1 in
// insertion order. Afterwards `order` lists the slots in insertion order (kNone where an entry
// was erased), `pos` gives each slot's place in it (kNone for a free slot), and freed slots are
// used again.
struct Holes {
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> pos;
  std::vector<std::uint32_t> free;
  std::uint32_t dead = 0;  // kNone entries in order
};

// A map's entry as its iterators give it: the key and the value, which the table keeps apart
// (a chunk's keys, then its values) so that no padding sits between them. Bind it by value,
// `const auto&` or `auto&&`; the value is the table's own either way.
template <class K, class V>
struct EntryRef {
  const K& first;
  V& second;

  template <class A, class B>
  requires std::is_constructible_v<A, const K&> && std::is_constructible_v<B, V&>
  operator std::pair<A, B>() const { return std::pair<A, B>(first, second); }
};

// The table shared by NodeMap (V the value) and NodeSet (V void).
// Ident, when not void, reads a key's identity (0 for none; the group above Ident::kLocalBits).
template <class K, class V, class Ident = void>
class Table {
  static constexpr bool kSet = std::is_void_v<V>;
  using Val = std::conditional_t<kSet, char, V>;  // a set's is never made
  using E = std::conditional_t<kSet, K, std::pair<const K, Val>>;
  template <bool Const>
  using Ref =
      std::conditional_t<kSet, const K&, EntryRef<K, std::conditional_t<Const, const Val, Val>>>;
  // Where a slot's key and value are.
  struct At {
    K* key = nullptr;
    Val* value = nullptr;
  };

 public:
  using key_type = K;
  using value_type = E;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Ref<kSet>;
  using const_reference = Ref<true>;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = E;
    using difference_type = std::ptrdiff_t;
    using reference = Ref<Const>;
    // What operator-> gives: a map's entry is made on the spot, so it is held by a wrapper.
    struct Arrow {
      reference r;
      const std::remove_reference_t<reference>* operator->() const { return &r; }
    };
    using pointer = std::conditional_t<kSet, const K*, Arrow>;

    Iter() = default;
    template <bool C = Const>
    requires C Iter(const Iter<false>& o) : t_(o.t_), at_(o.at_), slot_(o.slot_) {}

    reference operator*() const {
      if constexpr (kSet) {
        return *at_.key;
      } else {
        return {*at_.key, *at_.value};
      }
    }
    pointer operator->() const {
      if constexpr (kSet) {
        return at_.key;
      } else {
        return Arrow{**this};
      }
    }
    Iter& operator++() {
      slot_ = t_->nextSlot(slot_);
      at_ = slot_ == kNone ? At{} : t_->locate(slot_);
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_.key == b.at_.key; }

   private:
    friend class Table;
    template <bool>
    friend class Iter;
    Iter(const Table* t, std::uint32_t slot)
        : t_(t), at_(slot == kNone ? At{} : t->locate(slot)), slot_(slot) {}

    const Table* t_ = nullptr;
    At at_;  // null at the end
    std::uint32_t slot_ = kNone;
  };
  // A set's entries are its keys: its iterators give them read-only.
  using iterator = std::conditional_t<kSet, Iter<true>, Iter<false>>;
  using const_iterator = Iter<true>;

  Table() = default;
  Table(const Table& o) { copyFrom(o); }
  Table(Table&& o) noexcept { steal(o); }
  Table& operator=(const Table& o) {
    if (this != &o) {
      Table copy(o);
      swap(copy);
    }
    return *this;
  }
  Table& operator=(Table&& o) noexcept {
    if (this != &o) {
      release();
      steal(o);
    }
    return *this;
  }
  ~Table() { release(); }

  void swap(Table& o) noexcept {
    Table tmp(std::move(o));
    o.steal(*this);
    steal(tmp);
  }
  friend void swap(Table& a, Table& b) noexcept { a.swap(b); }

  iterator begin() { return {this, firstSlot()}; }
  iterator end() { return {}; }
  const_iterator begin() const { return {this, firstSlot()}; }
  const_iterator end() const { return {}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  bool empty() const { return size_ == 0; }
  size_type size() const { return size_; }

  iterator find(const K& k) { return {this, findSlot(k)}; }
  const_iterator find(const K& k) const { return {this, findSlot(k)}; }
  bool contains(const K& k) const { return findSlot(k) != kNone; }
  size_type count(const K& k) const { return contains(k) ? 1 : 0; }

  // Starts loading the probe line where the search for k begins, so that a batch of inserts
  // or lookups waits for its misses together instead of one after another. Changes nothing.
  void prefetch(const K& k) const {
    if constexpr (!kDense) {
      if (probeCap_ != 0) __builtin_prefetch(&probes_[hashOf(k) & mask()]);
    }
  }

  // Room for n entries without growing the probe table. A table with a dense index needs none:
  // its probe table holds only the few keys without an identity.
  void reserve(size_type n) {
    if (kDense || n == 0) return;
    if (n > kMaxEntries) throw std::length_error("NodeMap: too many entries");
    std::size_t cap = probeCap_ == 0 ? kMinProbes : probeCap_;
    while (n * 4 > cap * 3) cap *= 2;
    if (cap != probeCap_) rehash(cap);
  }

  // Empties the table; the chunks and the probe table are kept for what comes next.
  void clear() {
    destroyAll();
    for (std::size_t i = 0; i < probeCap_; ++i) probes_[i] = Probe{};
    if constexpr (kDense) dense_.Clear();
    size_ = probed_ = 0;
    restartSlots();
  }

  size_type erase(const K& k) {
    const std::uint32_t slot = findSlot(k);
    if (slot == kNone) return 0;
    eraseSlot(slot);
    return 1;
  }
  iterator erase(const_iterator pos) {
    const std::uint32_t next = nextSlot(pos.slot_);
    eraseSlot(pos.slot_);
    // An erase that empties the table starts slot numbering afresh; nothing follows then.
    return size_ == 0 ? end() : iterator(this, next);
  }
  iterator erase(iterator pos) requires(!kSet) { return erase(const_iterator(pos)); }

  // Erases the entries whose key's identity is in ids: each found through the dense index, and
  // the few keys of the probe table tested, instead of every entry.
  template <class Ids>
  size_type EraseIdentities(const Ids& ids) requires(!std::is_void_v<Ident>) {
    if (size_ == 0) return 0;
    std::vector<std::uint32_t> slots;
    for (const std::uint64_t id : ids) {
      if (id == 0) continue;
      const std::uint32_t cell = dense_.Find(groupOf(id), numberOf(id));
      if (cell != kNone && Ident{}(*locate(cell).key) == id) slots.push_back(cell);
    }
    for (std::size_t i = 0; probed_ != 0 && i < probeCap_; ++i) {
      const std::uint32_t s = probes_[i].slot;
      if (s == kNone) continue;
      if (const std::uint64_t id = Ident{}(*locate(s).key); id != 0 && ids.contains(id))
        slots.push_back(s);
    }
    for (const std::uint32_t s : slots) eraseSlot(s);
    return slots.size();
  }

  template <class Pred>
  friend size_type erase_if(Table& t, Pred pred) {
    size_type n = 0;
    for (auto it = t.begin(); it != t.end();) {
      if (pred(*const_iterator(it))) {
        it = t.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    return n;
  }

 protected:
  // The entry of k, its value made by make(void* at) when k has none.
  struct Found {
    Val* value;  // small enough to come back in registers; the key is found again by its slot
    std::uint32_t slot;
    bool made;
  };
  template <class Make>
  Found findOrMake(const K& k, Make&& make) {
    if constexpr (kDense) {
      if (const std::uint64_t id = Ident{}(k); id != 0) {
        const std::uint32_t number = numberOf(id);
        CompactIndex::Page& page = dense_.Make(groupOf(id), number);
        const std::uint32_t cell = page.Get(number & kCellMask);
        if (cell == kNone) {
          // A key entered before it had an identity is in the probe table.
          if (dense_.MayBeProbed(keyValue(k))) {
            if (const std::uint32_t s = findProbed(k); s != kNone)
              return {locate(s).value, s, false};
          }
          At a;
          const std::uint32_t slot = place(k, make, a);
          dense_.Put(page, number, slot);
          return {a.value, slot, true};
        }
        if (const At a = locate(cell); *a.key == k) return {a.value, cell, false};
        // Another key of the same identity holds the cell: this one goes to the probe table.
      }
    }
    const std::uint32_t h = hashOf(k);
    if constexpr (kDense) dense_.NoteProbed(keyValue(k));
    std::size_t i = 0;
    if (probeCap_ != 0) {
      const std::size_t m = probeCap_ - 1;
      for (i = h & m;; i = (i + 1) & m) {
        const Probe p = probes_[i];
        if (p.slot == kNone) break;
        if (p.tag == h) {
          if (const At a = locate(p.slot); *a.key == k) return {a.value, p.slot, false};
        }
      }
    }
    if ((probed_ + 1) * 4 > probeCap_ * 3) i = growFor(h);
    At a;
    const std::uint32_t slot = place(k, make, a);
    probes_[i] = Probe{h, slot};
    ++probed_;
    return {a.value, slot, true};
  }

  // A new entry of key k and the value made by make(void* at), in the next slot at the end of
  // the last chunk unless a freed slot or a new chunk is due. A throw leaves the table as it was.
  template <class Make>
  std::uint32_t place(const K& k, Make&& make, At& a) {
    if (size_ >= kMaxEntries) throw std::length_error("NodeMap: too many entries");
    const bool append = holes_ == nullptr && tailLeft_ != 0;
    const std::uint32_t slot = append ? used_ : freeSlot();
    a = append ? tail_ : locate(slot);
    make(static_cast<void*>(a.value));
    std::construct_at(a.key, k);
    if (slot == used_) {
      ++used_;
      stepTail();
      if (holes_ != nullptr) holes_->pos.push_back(kNone);
    }
    if (holes_ != nullptr) placeInOrder(slot);
    ++size_;
    return slot;
  }

  iterator iterAt(const Found& f) { return {this, f.slot}; }

  // Each item's key gets the item's value, in turn, as by insert_or_assign. With a dense index, a
  // new key whose page was met last and that the probe table never held goes at the end with no
  // search: a walk in identity order stamps a file page by page.
  void assignAll(std::span<const std::pair<K, Val>> items) {
    const auto one = [this](const std::pair<K, Val>& kv) {
      const Found f = findOrMake(kv.first, [&](void* to) { ::new (to) V(kv.second); });
      if (!f.made) *f.value = kv.second;
    };
    if constexpr (kDense) {
      static_assert(Ident::kLocalBits >= CompactIndex::kPageBits);
      if (holes_ == nullptr && size_ + items.size() < kMaxEntries) {
        // The page of the last item: a group and a page number, found above the cell bits.
        std::uint64_t pageKey = ~std::uint64_t{0};
        CompactIndex::Page* page = nullptr;
        for (const auto& kv : items) {
          const std::uint64_t id = Ident{}(kv.first);
          if (id != 0) {
            const std::uint32_t number = numberOf(id);
            if (id >> CompactIndex::kPageBits != pageKey) {
              page = &dense_.Make(groupOf(id), number);
              pageKey = id >> CompactIndex::kPageBits;
            }
            const std::uint32_t cell = page->Get(number & kCellMask);
            if (cell == kNone) {
              if (tailLeft_ != 0 && !dense_.MayBeProbed(keyValue(kv.first))) {
                ::new (static_cast<void*>(tail_.value)) V(kv.second);
                std::construct_at(tail_.key, kv.first);
                stepTail();
                ++size_;
                dense_.Put(*page, number, used_++);
                continue;
              }
            } else if (const At a = locate(cell); *a.key == kv.first) {
              *a.value = kv.second;
              continue;
            }
          }
          // A search may make pages: the page is looked up again.
          one(kv);
          pageKey = ~std::uint64_t{0};
        }
        return;
      }
    }
    for (const auto& kv : items) one(kv);
  }

  // The key and value of a slot in use or about to be.
  At locate(std::uint32_t slot) const {
    std::byte* chunk;
    std::uint32_t i;
    [[maybe_unused]] std::size_t n;
    if (slot < kFirst) {
      chunk = chunks_[0];
      i = slot;
      n = kFirst;
    } else if (slot < kFixedStart) {
      const int c = std::bit_width(slot / kFirst);
      n = std::size_t{kFirst} << (c - 1);
      chunk = chunks_[c];
      i = slot - static_cast<std::uint32_t>(n);
    } else {
      const std::uint32_t q = (slot - kFixedStart) / kFixed;
      chunk = chunks_[kGeometric + q];
      i = slot - kFixedStart - q * kFixed;
      n = kFixed;
    }
    At a;
    a.key = reinterpret_cast<K*>(chunk) + i;
    if constexpr (!kSet) a.value = reinterpret_cast<V*>(chunk + n * sizeof(K)) + i;
    return a;
  }

  void copyFrom(const Table& o) {
    reserve(o.size_);
    for (auto it = o.begin(); it != o.end(); ++it) {
      if constexpr (kSet) {
        findOrMake(*it, [](void*) {});
      } else {
        findOrMake(it->first, [&](void* to) { ::new (to) V(it->second); });
      }
    }
  }

  // Whether the entry of slot s holds what e (a key, or a key and value) does.
  template <class Entry>
  bool holds(std::uint32_t s, const Entry& e) const {
    if constexpr (kSet) {
      return s != kNone;
    } else {
      return s != kNone && *locate(s).value == e.second;
    }
  }
  template <class Entry>
  static const K& keyIn(const Entry& e) {
    if constexpr (kSet) {
      return e;
    } else {
      return e.first;
    }
  }

  friend bool operator==(const Table& a,
                         const Table& b) requires(kSet || requires(const Val& x) { x == x; }) {
    if (a.size_ != b.size_) return false;
    for (const auto& e : a) {
      if (!b.holds(b.findSlot(keyIn(e)), e)) return false;
    }
    return true;
  }
  // Equal to a std::unordered_map or unordered_set with the same entries.
  template <class Other>
  requires(!std::is_base_of_v<Table, Other> &&
           requires(const Other& o) {
             typename Other::key_type;
             o.size();
             o.begin();
           }) friend bool
  operator==(const Table& a, const Other& b) {
    if (a.size_ != b.size()) return false;
    for (const auto& e : b) {
      if (!a.holds(a.findSlot(keyIn(e)), e)) return false;
    }
    return true;
  }

 private:
  // Chunk c holds kFirst << (c - 1) slots (the first kFirst) up to kGeometricMax, then kFixed
  // each, and never fewer than kFirst; a chunk holds its keys, then their values. kFixed is the
  // largest power of two that fits a pooled block, so that a slot's chunk is found by shifts; but
  // where a pair would have padded the value, as many as fill the block, since the power of two
  // would leave a quarter of it unused.
  static constexpr std::size_t kSlotBytes = sizeof(K) + (kSet ? 0 : sizeof(Val));
  static constexpr bool kPadded = !kSet && sizeof(std::pair<const K, Val>) > kSlotBytes;
  static constexpr std::uint32_t kFirst = 8;
  static constexpr std::uint32_t kPerBlock =
      kPooledBytes / kSlotBytes <= kFirst ? kFirst
                                          : static_cast<std::uint32_t>(kPooledBytes / kSlotBytes);
  static constexpr std::uint32_t kFixed =
      kPadded ? kPerBlock & ~(kFirst - 1) : std::bit_floor(kPerBlock);
  static constexpr std::uint32_t kGeometricMax = std::bit_floor(kFixed);
  static constexpr std::uint32_t kGeometric = std::bit_width(kGeometricMax / kFirst) + 1;
  // The first slot of the first chunk of kFixed.
  static constexpr std::uint32_t kFixedStart = 2 * kGeometricMax;
  static constexpr std::size_t kMinProbes = 16;
  // Slots and probe positions are 32-bit, and the probe table stays under a quarter full of
  // the 32-bit range.
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 30;
  static constexpr bool kDense = !std::is_void_v<Ident>;
  static constexpr bool kKeyIsIdentity = [] {
    if constexpr (kDense) {
      return requires { requires Ident::kIsKey; };
    } else {
      return false;
    }
  }();
  static constexpr std::uint32_t kCellMask = (1u << CompactIndex::kPageBits) - 1;
  static_assert(sizeof(K) == 8 && (kSet || alignof(Val) <= alignof(std::max_align_t)));

  std::size_t mask() const { return probeCap_ - 1; }

  static std::uint64_t groupOf(std::uint64_t id) {
    if constexpr (kDense) return id >> Ident::kLocalBits;
    return 0;
  }
  static std::uint32_t numberOf(std::uint64_t id) {
    if constexpr (kDense) {
      return static_cast<std::uint32_t>(id & ((std::uint64_t{1} << Ident::kLocalBits) - 1));
    }
    return 0;
  }

  static std::size_t chunkSize(std::uint32_t c) {
    if (c == 0) return kFirst;
    if (c < kGeometric) return std::size_t{kFirst} << (c - 1);
    return kFixed;
  }

  // The probe position for a new key of hash h once the probe table has grown.
  [[gnu::noinline]] std::size_t growFor(std::uint32_t h) {
    if (probed_ >= kMaxEntries) throw std::length_error("NodeMap: too many entries");
    rehash(probeCap_ == 0 ? kMinProbes : probeCap_ * 2);
    std::size_t i = h & mask();
    while (probes_[i].slot != kNone) i = (i + 1) & mask();
    return i;
  }

  // Chunks of at least three quarters of a pooled block take a whole one.
  static bool pooledChunk(std::uint32_t c) {
    const std::size_t bytes = chunkSize(c) * kSlotBytes;
    return bytes * 4 >= kPooledBytes * 3 && bytes <= kPooledBytes;
  }
  static std::byte* allocateChunk(std::uint32_t c) {
    if (pooledChunk(c)) return static_cast<std::byte*>(takePooled());
    return std::allocator<std::byte>().allocate(chunkSize(c) * kSlotBytes);
  }
  static void deallocateChunk(std::byte* chunk, std::uint32_t c) {
    if (pooledChunk(c)) {
      givePooled(chunk);
    } else {
      std::allocator<std::byte>().deallocate(chunk, chunkSize(c) * kSlotBytes);
    }
  }

  static std::uint32_t chunkOf(std::uint32_t slot) {
    if (slot < kFirst) return 0;
    if (slot < kFixedStart) return std::bit_width(slot / kFirst);
    return kGeometric + (slot - kFixedStart) / kFixed;
  }

  // The tail moves on to the next slot of its chunk.
  void stepTail() {
    ++tail_.key;
    if constexpr (!kSet) ++tail_.value;
    --tailLeft_;
  }

  // A slot for a new entry: a freed one, else the next at the end, its chunk allocated and the
  // tail moved to it. Not yet counted as used.
  [[gnu::noinline]] std::uint32_t freeSlot() {
    if (holes_ != nullptr && !holes_->free.empty()) return holes_->free.back();
    if (tailLeft_ != 0) return used_;
    const std::uint32_t c = chunkOf(used_);
    if (c >= nChunks_) {
      if (nChunks_ == chunkCap_) {
        const std::uint32_t cap = chunkCap_ == 0 ? 4 : chunkCap_ * 2;
        auto grown = std::make_unique<std::byte*[]>(cap);
        for (std::uint32_t i = 0; i < nChunks_; ++i) grown[i] = chunks_[i];
        chunks_ = std::move(grown);
        chunkCap_ = cap;
      }
      chunks_[nChunks_] = allocateChunk(nChunks_);
      ++nChunks_;
    }
    tail_ = locate(used_);
    tailLeft_ = static_cast<std::uint32_t>(chunkSize(c));
    return used_;
  }

  // Puts a slot just filled at the end of the insertion order (once there are holes).
  void placeInOrder(std::uint32_t slot) {
    if (!holes_->free.empty() && holes_->free.back() == slot) holes_->free.pop_back();
    if (holes_->dead > 32 && holes_->dead > holes_->order.size() / 2) compactOrder();
    holes_->pos[slot] = static_cast<std::uint32_t>(holes_->order.size());
    holes_->order.push_back(slot);
  }

  // Slot numbering starts afresh: the tail goes back to the first chunk, if any.
  void restartSlots() {
    used_ = 0;
    holes_.reset();
    tail_ = nChunks_ != 0 ? locate(0) : At{};
    tailLeft_ = nChunks_ != 0 ? kFirst : 0;
  }

  void compactOrder() {
    std::uint32_t n = 0;
    for (const std::uint32_t s : holes_->order) {
      if (s == kNone) continue;
      holes_->pos[s] = n;
      holes_->order[n++] = s;
    }
    holes_->order.resize(n);
    holes_->dead = 0;
  }

  std::uint32_t firstSlot() const {
    if (size_ == 0) return kNone;
    if (holes_ == nullptr) return 0;
    for (const std::uint32_t s : holes_->order) {
      if (s != kNone) return s;
    }
    return kNone;
  }

  std::uint32_t nextSlot(std::uint32_t slot) const {
    if (holes_ == nullptr) return slot + 1 < used_ ? slot + 1 : kNone;
    const auto& order = holes_->order;
    for (std::size_t p = holes_->pos[slot] + 1; p < order.size(); ++p) {
      if (order[p] != kNone) return order[p];
    }
    return kNone;
  }

  std::uint32_t findSlot(const K& k) const {
    if constexpr (kDense) {
      if (size_ == 0) return kNone;
      if (const std::uint64_t id = Ident{}(k); id != 0) {
        const std::uint32_t cell = dense_.Find(groupOf(id), numberOf(id));
        // A key that is its own identity has a cell of its own and is never probed: the cell
        // answers without a read of the key, which lies apart from the value.
        if constexpr (kKeyIsIdentity) {
          assert(cell == kNone || *locate(cell).key == k);
          return cell;
        }
        if (cell != kNone && *locate(cell).key == k) return cell;
      }
    }
    return findProbed(k);
  }

  std::uint32_t findProbed(const K& k) const {
    if (probed_ == 0) return kNone;
    const std::uint32_t h = hashOf(k);
    for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
      const Probe& p = probes_[i];
      if (p.slot == kNone) return kNone;
      if (p.tag == h && *locate(p.slot).key == k) return p.slot;
    }
  }

  void eraseSlot(std::uint32_t slot) {
    if constexpr (kDense) {
      if (const std::uint64_t id = Ident{}(*locate(slot).key); id != 0) {
        if (dense_.Find(groupOf(id), numberOf(id)) == slot) {
          dense_.Drop(groupOf(id), numberOf(id));
          dropEntry(slot);
          return;
        }
      }
    }
    unprobe(slot);
    --probed_;
    dropEntry(slot);
  }

  // Takes the probe of the slot out: the entries after it in its run move back where their home
  // allows, so that no probe sequence crosses an empty position (no tombstones).
  void unprobe(std::uint32_t slot) {
    std::size_t i = hashOf(*locate(slot).key) & mask();
    while (probes_[i].slot != slot) i = (i + 1) & mask();
    for (std::size_t j = (i + 1) & mask(); probes_[j].slot != kNone; j = (j + 1) & mask()) {
      const std::size_t home = probes_[j].tag & mask();
      // The entry at j may move to i unless its home lies cyclically in (i, j].
      if (((j - home) & mask()) >= ((j - i) & mask())) {
        probes_[i] = probes_[j];
        i = j;
      }
    }
    probes_[i] = Probe{};
  }

  void destroyAt(std::uint32_t slot) {
    if constexpr (!kSet) {
      if constexpr (!std::is_trivially_destructible_v<Val>) std::destroy_at(locate(slot).value);
    }
  }

  void dropEntry(std::uint32_t slot) {
    destroyAt(slot);
    --size_;
    if (size_ == 0) {
      restartSlots();
      return;
    }
    if (holes_ == nullptr) {
      holes_ = std::make_unique<Holes>();
      holes_->order.resize(used_);
      holes_->pos.resize(used_);
      for (std::uint32_t s = 0; s < used_; ++s) holes_->order[s] = holes_->pos[s] = s;
    }
    holes_->order[holes_->pos[slot]] = kNone;
    holes_->pos[slot] = kNone;
    holes_->free.push_back(slot);
    ++holes_->dead;
  }

  void rehash(std::size_t cap) {
    Probe* const fresh = newProbes(cap);
    const std::size_t m = cap - 1;
    for (std::size_t i = 0; i < probeCap_; ++i) {
      const Probe p = probes_[i];
      if (p.slot == kNone) continue;
      std::size_t j = p.tag & m;
      while (fresh[j].slot != kNone) j = (j + 1) & m;
      fresh[j] = p;
    }
    freeProbes(probes_, probeCap_);
    probes_ = fresh;
    probeCap_ = cap;
  }

  void destroyAll() {
    if constexpr (!kSet && !std::is_trivially_destructible_v<Val>) {
      for (std::uint32_t s = firstSlot(); s != kNone; s = nextSlot(s)) destroyAt(s);
    }
  }

  void release() {
    destroyAll();
    for (std::uint32_t c = 0; c < nChunks_; ++c) deallocateChunk(chunks_[c], c);
    chunks_.reset();
    freeProbes(std::exchange(probes_, nullptr), probeCap_);
    holes_.reset();
    if constexpr (kDense) dense_.Release();
    nChunks_ = chunkCap_ = 0;
    probeCap_ = 0;
    size_ = used_ = probed_ = 0;
    tail_ = At{};
    tailLeft_ = 0;
  }

  void steal(Table& o) noexcept {
    probes_ = std::exchange(o.probes_, nullptr);
    chunks_ = std::move(o.chunks_);
    holes_ = std::move(o.holes_);
    probeCap_ = std::exchange(o.probeCap_, 0);
    size_ = std::exchange(o.size_, 0);
    probed_ = std::exchange(o.probed_, 0);
    used_ = std::exchange(o.used_, 0);
    if constexpr (kDense) {
      dense_ = std::move(o.dense_);
      o.dense_.Release();
    }
    nChunks_ = std::exchange(o.nChunks_, 0);
    chunkCap_ = std::exchange(o.chunkCap_, 0);
    tail_ = std::exchange(o.tail_, At{});
    tailLeft_ = std::exchange(o.tailLeft_, 0);
  }

  Probe* probes_ = nullptr;  // probeCap_ of them
  std::unique_ptr<std::byte*[]> chunks_;
  std::unique_ptr<Holes> holes_;
  std::size_t probeCap_ = 0;  // a power of two, or 0 before the first entry
  std::uint32_t size_ = 0;
  std::uint32_t probed_ = 0;  // entries in the probe table (all of them without a dense index)
  [[no_unique_address]] std::conditional_t<kDense, CompactIndex, NoIndex> dense_;
  std::uint32_t used_ = 0;  // slots handed out so far, free ones included
  std::uint32_t nChunks_ = 0;
  std::uint32_t chunkCap_ = 0;
  At tail_;                     // the key and value of slot used_, when tailLeft_ is not 0
  std::uint32_t tailLeft_ = 0;  // slots from used_ to the end of its chunk
};

}  // namespace node_map_detail

// A map from a pointer or a 64-bit identity to V; with Ident, one with a dense index (see top).
// Its iterators give an entry view (node_map_detail::EntryRef), not a reference to a pair.
template <class K, class V, class Ident = void>
requires node_map_detail::TableKey<K>
class NodeMap : public node_map_detail::Table<K, V, Ident> {
  using Base = node_map_detail::Table<K, V, Ident>;

 public:
  using mapped_type = V;
  using typename Base::const_iterator;
  using typename Base::iterator;
  using typename Base::value_type;

  NodeMap() = default;
  NodeMap(std::initializer_list<value_type> init) { insert(init); }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(const K& k, Args&&... args) {
    const auto f =
        this->findOrMake(k, [&](void* at) { ::new (at) V(std::forward<Args>(args)...); });
    return {this->iterAt(f), f.made};
  }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const K& k, M&& v) {
    auto r = try_emplace(k, std::forward<M>(v));
    if (!r.second) r.first->second = std::forward<M>(v);
    return r;
  }
  std::pair<iterator, bool> insert(const value_type& e) { return try_emplace(e.first, e.second); }
  std::pair<iterator, bool> insert(value_type&& e) {
    return try_emplace(e.first, std::move(e.second));
  }
  template <class P>
  requires std::is_constructible_v<value_type, P&&> std::pair<iterator, bool> insert(P&& p) {
    return emplace(std::forward<P>(p));
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  void insert(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    value_type e(std::forward<Args>(args)...);
    return try_emplace(e.first, std::move(e.second));
  }

  // Each key gets its value in turn, as by insert_or_assign one after another; cheaper for
  // keys in identity order past the table's last entry (stamps of a walk, see top).
  void AssignAll(std::span<const std::pair<K, V>> items) { this->assignAll(items); }

  V& operator[](const K& k) {
    return *this->findOrMake(k, [](void* at) { ::new (at) V(); }).value;
  }
  V& at(const K& k) {
    auto it = this->find(k);
    if (it == this->end()) throw std::out_of_range("NodeMap::at: no such key");
    return it->second;
  }
  const V& at(const K& k) const {
    auto it = this->find(k);
    if (it == this->end()) throw std::out_of_range("NodeMap::at: no such key");
    return it->second;
  }
};

// A bit filter in front of a set of 64-bit identities that holds few of those a walk meets: a
// clear bit tells an identity absent without probing the set. About eight bits per identity
// expected (at least 512), so that few others share one.
class IDFilter {
 public:
  explicit IDFilter(std::size_t expected = 0) {
    std::size_t bits = 512;
    while (bits < expected * 8 && bits < (std::size_t{1} << 24)) bits *= 2;
    bits_.assign(bits / 64, 0);
    shift_ = static_cast<unsigned>(64 - std::countr_zero(bits));
  }
  void Add(std::uint64_t id) {
    const std::uint64_t h = place(id);
    bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
  }
  bool MayHold(std::uint64_t id) const {
    const std::uint64_t h = place(id);
    return ((bits_[h >> 6] >> (h & 63)) & 1) != 0;
  }
  void Clear() { bits_.assign(bits_.size(), 0); }

 private:
  std::uint64_t place(std::uint64_t id) const { return (id * 0x9E3779B97F4A7C15ull) >> shift_; }
  std::vector<std::uint64_t> bits_;
  unsigned shift_ = 55;
};

// A set of pointers or 64-bit identities.
template <class K>
requires node_map_detail::TableKey<K>
class NodeSet : public node_map_detail::Table<K, void> {
  using Base = node_map_detail::Table<K, void>;

 public:
  using typename Base::const_iterator;
  using typename Base::iterator;
  using typename Base::value_type;

  NodeSet() = default;
  NodeSet(std::initializer_list<K> init) { insert(init); }

  std::pair<iterator, bool> insert(const K& k) {
    const auto f = this->findOrMake(k, [](void*) {});
    return {this->iterAt(f), f.made};
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  void insert(std::initializer_list<K> init) { insert(init.begin(), init.end()); }
  std::pair<iterator, bool> emplace(const K& k) { return insert(k); }
};

}  // namespace osk
