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
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace osk {

class Arena {
 public:
  Arena() = default;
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
};

// Starts loading memory a little past p. An arena hands out its memory in order, and a syntax
// tree is built in about the order a walk meets its nodes (a parent after its children, the
// children in order): a walk that calls this at every node finds what it reads next already on
// its way, which on a tree larger than the caches saves most of the waiting. Only a hint: the
// memory need not be valid.
inline void PrefetchAhead(const void* p) { __builtin_prefetch(static_cast<const char*>(p) + 2048); }

}  // namespace osk
