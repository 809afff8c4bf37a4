#pragma once
// A bump allocator for objects that need no destructor (syntax-tree nodes and their lists).
// Addresses never change while the arena lives; everything is freed together. The blocks of a
// dead arena go to a process-wide pool that later arenas take them from, so that building tree
// after tree (a document re-parsed on every edit) does not go back to the system each time.
// Standard blocks are carved from 2 MiB slabs aligned to their size and advised for huge pages.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace osk {

class Arena {
 public:
  Arena() = default;
  // An arena over `bytes` of memory the caller owns (PagedArena's): it takes no blocks, and an
  // allocation past its end throws std::bad_alloc.
  Arena(std::byte* region, std::size_t bytes) : cur_(region), left_(bytes), fixed_(true) {}
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Uninitialised memory; recycled blocks hold what earlier arenas left there. `align` is a
  // power of two.
  void* Allocate(std::size_t size, std::size_t align) {
    const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(cur_)) & (align - 1);
    if (cur_ == nullptr || pad + size > left_) return allocateSlow(size, align);
    std::byte* p = cur_ + pad;
    cur_ = p + size;
    left_ -= pad + size;
    used_ += size;
    return p;
  }

  template <class T, class... Args>
  T* New(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (Allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }

  // Copies `items` into the arena; returns an empty span for no items.
  template <class T>
  std::span<T> Copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (items.empty()) return {};
    T* p = static_cast<T*>(Allocate(sizeof(T) * items.size(), alignof(T)));
    std::memcpy(static_cast<void*>(p), items.data(), sizeof(T) * items.size());
    return {p, items.size()};
  }

  // Copies the bytes of `s` into the arena.
  std::string_view Str(std::string_view s);

  // Bytes handed out so far (block slack excluded).
  std::size_t BytesUsed() const { return used_; }
  // Bytes left in the current block (for an arena over a region: in the region).
  std::size_t BytesLeft() const { return left_; }

  // Gives the whole pages inside [from, to) back to the system when the range lies within one
  // block of this arena; the caller vouches that nothing there is read any more (a tree the
  // program dropped). They read as zeros from then on (under the sanitizers they fault) and the
  // arena hands them out no more. Gives the bytes released.
  std::size_t ReleasePages(const void* from, const void* to);
  // The memory of the block of this arena that holds p (after the block's head), or nullopt.
  std::optional<std::pair<const std::byte*, const std::byte*>> BlockOf(const void* p) const;
  // Bytes given back by ReleasePages.
  std::size_t BytesReleased() const { return releasedBytes_; }

  // Bytes of blocks held by the pool for later arenas.
  static std::size_t PooledBytes();

  // Bytes of blocks carved from slabs so far, by every arena: memory that the heap's own
  // statistics do not count.
  static std::size_t SlabBytes();

  // Whole blocks of kBlockBytes, aligned to their size, for other stores whose memory grows in
  // blocks (tables, symbol stores): taken from the pool or carved from a slab, so they come
  // faulted in and are used again after their owner dies. GiveBlock takes back only what
  // TakeBlock handed out. TakeBlock throws std::bad_alloc when the system has no memory.
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  static void* TakeBlock();
  static void GiveBlock(void* block);

  // Contiguous memory of at least `bytes` bytes, aligned to kBlockBytes, for a store that needs
  // more than a block in one piece (a hash table): whole blocks, from the pool or carved from a
  // slab as TakeBlock's, up to a slab's size; beyond that the heap's. GiveBlocks takes back
  // what TakeBlocks handed out, given the same `bytes`. Throws std::bad_alloc as TakeBlock.
  static void* TakeBlocks(std::size_t bytes);
  static void GiveBlocks(void* run, std::size_t bytes);

  // Uninitialised memory for a table that grows by replacing its array (a hash table): from a
  // block's size up TakeBlocks', so that the array a growth leaves behind serves the next table
  // of its size; the heap's below. GiveTable takes it back, given the same `bytes`.
  static void* TakeTable(std::size_t bytes);
  static void GiveTable(void* table, std::size_t bytes);

  // One block of memory with its head (known to arena.cc only).
  struct Block;

 private:
  static constexpr std::size_t kBlock = kBlockBytes;

  void* allocateSlow(std::size_t size, std::size_t align);

  Block* blocks_ = nullptr;  // every block of this arena, newest first
  std::byte* cur_ = nullptr;
  std::size_t left_ = 0;
  std::size_t used_ = 0;
  bool fixed_ = false;  // over a caller's region
  std::size_t releasedBytes_ = 0;
  std::vector<std::pair<std::byte*, std::size_t>> released_;  // made readable again at the end
};

// Pages of its own for a small tree that a later edit replaces (a declaration an incremental
// update put in), with an arena over them. Release gives the pages back to the system but keeps
// their addresses until the PagedArena dies: they are never handed out again, so a pointer that
// still names the dead tree (a table's stale key) never names a live one. Released pages read
// as zeros; under the sanitizers they fault, so that a read of a replaced tree shows in tests.
class PagedArena {
 public:
  // Throws std::bad_alloc when the system has no memory to map.
  explicit PagedArena(std::size_t capacity);
  ~PagedArena();
  PagedArena(const PagedArena&) = delete;
  PagedArena& operator=(const PagedArena&) = delete;

  Arena& Nodes() { return arena_; }
  // Counts the pages written so far as held (HeldSlabBytes), once the tree is in.
  void Seal();
  void Release();
  bool Released() const { return released_; }
  // Bytes of the tree; 0 once released.
  std::size_t BytesUsed() const { return released_ ? 0 : arena_.BytesUsed(); }
  const std::byte* Begin() const { return base_; }
  const std::byte* End() const { return base_ + size_; }

 private:
  std::byte* base_;
  std::size_t size_;
  Arena arena_;
  std::size_t held_ = 0;  // bytes counted as held
  bool released_ = false;
};

// Starts loading memory a little past p. An arena hands out its memory in order, and a syntax
// tree is built in about the order a walk meets its nodes (a parent after its children, the
// children in order): a walk that calls this at every node finds what it reads next already on
// its way, which on a tree larger than the caches saves most of the waiting. Only a hint: the
// memory need not be valid.
inline void PrefetchAhead(const void* p) { __builtin_prefetch(static_cast<const char*>(p) + 2048); }

}  // namespace osk
