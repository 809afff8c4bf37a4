#include "base/arena.h"

#include "base/arena_stats.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define OSK_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define OSK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define OSK_POISON(p, n) ((void)(p), (void)(n))
#define OSK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace osk {

// The head of every block; the arena's memory follows it.
struct Arena::Block {
  Block* next;
  std::size_t size;  // of the whole block, head included
  bool slab;         // carved from a slab (never given back to the heap)
};

namespace {

using Block = Arena::Block;
constexpr std::size_t kBlock = Arena::kBlockBytes;

// The pool keeps at most this many bytes of blocks: the trees of documents of some 15 MB of
// ordinary source re-parsed at once, while a giant tree that is dropped goes back to the system.
constexpr std::size_t kMaxPooled = std::size_t{256} << 20;

// Standard blocks are carved from slabs of this size, aligned to it and backed by a huge page
// where the system offers one: a pass over a tree of many megabytes then misses the TLB once per
// slab instead of once per 4 KiB page.
constexpr std::size_t kSlab = std::size_t{2} << 20;

// A slab is faulted in this much at a time, as its blocks are carved: one request for many pages
// costs far less than a fault per page, while the last slab of a run leaves little faulted in
// that nobody uses (each new page costs some microseconds at first touch on some systems).
constexpr std::size_t kPopulateStep = std::size_t{256} << 10;

std::byte* payload(Block* b) { return reinterpret_cast<std::byte*>(b) + sizeof(Block); }

// Blocks of dead arenas: the standard size on one list, larger ones and runs on others. Arenas die
// on whichever thread drops their tree, hence the lock. Never destroyed, so that arenas that die
// during static destruction still find it.
struct Pool {
  std::mutex mu;
  Block* standard = nullptr;
  Block* large = nullptr;
  // Runs of slab blocks (TakeBlocks), apart from the heap's large blocks: a slab's memory is
  // not scanned for pointers by leak checkers, so no heap block may be linked from it.
  Block* runs = nullptr;
  std::size_t bytes = 0;
  // Slab blocks that nobody holds, whose addresses are taken again before a new slab is made:
  // blocks dropped while the pool was full (their pages went back to the system) and the rest
  // of a slab too short for a run of blocks.
  std::vector<Block*> released;
  std::byte* slabNext = nullptr;  // the rest of the newest slab, not yet handed out
  std::size_t slabLeft = 0;
  std::byte* populated = nullptr;  // the newest slab is faulted in up to here
  std::size_t carved = 0;          // bytes of blocks carved from slabs so far
  std::size_t held = 0;            // bytes of slab blocks out of the pool and not given back
  std::size_t heldPeak = 0;
};

// A slab block of `size` bytes leaves the pool (or the system) for a holder; under the lock.
void holdMore(Pool& p, std::size_t size) {
  p.held += size;
  if (p.held > p.heldPeak) p.heldPeak = p.held;
}

// A new slab, aligned to its size; nullptr when the system has no memory to map.
std::byte* mapSlab() {
  void* m = mmap(nullptr, 2 * kSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  auto* raw = static_cast<std::byte*>(m);
  const std::size_t head = (0 - reinterpret_cast<std::uintptr_t>(raw)) & (kSlab - 1);
  if (head != 0) munmap(raw, head);
  munmap(raw + head + kSlab, kSlab - head);
  std::byte* slab = raw + head;
  // Advised for a huge page: under a hypervisor every new small page costs a fault of some
  // 10 us at its first touch, populated or not, while a slab on a huge page pays about 0.2 us
  // per 4 KiB, which makes a process's first compile far cheaper. Older systems refuse the
  // advice harmlessly.
  madvise(slab, kSlab, MADV_HUGEPAGE);
  return slab;
}

Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

// The bytes of the blocks of a run of at least n bytes.
std::size_t runBytes(std::size_t n) {
  return n <= kBlock ? kBlock : (n + kBlock - 1) / kBlock * kBlock;
}

// Frees blocks that the pool had no room for: heap blocks go back to the heap, the pages of slab
// blocks to the system, their addresses to the released list, a block for each kBlock bytes.
void dropBlocks(Block* drop) {
  std::vector<Block*> released;
  while (drop != nullptr) {
    Block* next = drop->next;
    if (drop->slab) {
      // A slab cannot give one block back to the heap; its pages go back to the system.
      const std::size_t size = drop->size;
      madvise(drop, size, MADV_DONTNEED);
      OSK_POISON(drop, size);
      for (std::size_t at = 0; at < size; at += kBlock)
        released.push_back(reinterpret_cast<Block*>(reinterpret_cast<std::byte*>(drop) + at));
    } else {
      delete[] reinterpret_cast<std::byte*>(drop);
    }
    drop = next;
  }
  if (!released.empty()) {
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    p.released.insert(p.released.end(), released.begin(), released.end());
  }
}

// `size` bytes (whole blocks) carved from the newest slab, or from a new one when its rest is
// shorter, the rest then left for single blocks; nullptr when the system has no memory to map.
// Under the lock.
std::byte* carve(Pool& p, std::size_t size) {
  if (p.slabLeft < size) {
    for (; p.slabLeft != 0; p.slabLeft -= kBlock, p.slabNext += kBlock) {
      OSK_POISON(p.slabNext, kBlock);
      p.released.push_back(reinterpret_cast<Block*>(p.slabNext));
      p.carved += kBlock;
    }
    p.slabNext = mapSlab();
    if (p.slabNext == nullptr) return nullptr;
    p.slabLeft = kSlab;
    p.populated = p.slabNext;
  }
  std::byte* at = p.slabNext;
  p.slabNext += size;
  p.slabLeft -= size;
  p.carved += size;
  if (p.slabNext > p.populated) {
    // The slab is aligned to its size, so steps from its start are aligned to a step.
    const auto end = reinterpret_cast<std::uintptr_t>(p.slabNext);
    auto* to = reinterpret_cast<std::byte*>((end + kPopulateStep - 1) & ~(kPopulateStep - 1));
    // Older systems refuse it harmlessly.
    madvise(p.populated, static_cast<std::size_t>(to - p.populated), MADV_POPULATE_WRITE);
    p.populated = to;
  }
  return at;
}

// The first `size` bytes (whole blocks) of the shortest pooled run of at least that, out of the
// pool; the blocks after them stay pooled as standard blocks. Runs that a store gave up (the
// tables a rehash left behind) so serve other takers instead of new slabs. nullptr when the
// pool holds no such run. Under the lock.
std::byte* cutRun(Pool& p, std::size_t size) {
  Block** best = nullptr;
  for (Block** link = &p.runs; *link != nullptr; link = &(*link)->next) {
    if ((*link)->size >= size && (best == nullptr || (*link)->size < (*best)->size)) best = link;
  }
  if (best == nullptr) return nullptr;
  Block* const run = *best;
  *best = run->next;
  const std::size_t runSize = run->size;
  auto* const at = reinterpret_cast<std::byte*>(run);
  // Pushed from the end, so that the blocks are taken again in address order.
  for (std::size_t off = runSize - kBlock; off >= size; off -= kBlock) {
    auto* b = reinterpret_cast<Block*>(at + off);
    OSK_UNPOISON(b, sizeof(Block));
    b->size = kBlock;
    b->slab = true;
    b->next = p.standard;
    p.standard = b;
  }
  p.bytes -= size;
  OSK_UNPOISON(at, size);
  return at;
}

// Sizes of blocks for large requests: rounded up to an eighth of their power of two, so that the
// requests of a re-parse (the text, the longest lists) find the blocks of the last parse again.
std::size_t roundLarge(std::size_t n) {
  std::size_t step = 4096;
  while (step * 16 <= n) step *= 2;
  return (n + step - 1) / step * step;
}

// A block of `size` bytes (head included): from the pool when it holds one of that size (for a
// large one, up to a quarter larger), else new. With slabOnly, a standard block from a slab or
// nullptr.
Block* takeBlock(std::size_t size, bool standard, bool slabOnly = false) {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    Block** link = standard ? &p.standard : &p.large;
    for (; *link != nullptr; link = &(*link)->next) {
      Block* b = *link;
      if (slabOnly && !b->slab) continue;
      if (b->size >= size && b->size <= size + size / 4) {
        *link = b->next;
        p.bytes -= b->size;
        if (b->slab) holdMore(p, b->size);
        OSK_UNPOISON(payload(b), b->size - sizeof(Block));
        return b;
      }
    }
    if (standard) {
      std::byte* at = nullptr;
      if (!p.released.empty()) {
        at = reinterpret_cast<std::byte*>(p.released.back());
        p.released.pop_back();
        OSK_UNPOISON(at, size);
      } else {
        at = cutRun(p, size);
        if (at == nullptr) at = carve(p, size);
      }
      if (at != nullptr) {
        auto* b = reinterpret_cast<Block*>(at);
        b->size = size;
        b->slab = true;
        holdMore(p, size);
        return b;
      }
    }
  }
  if (slabOnly) return nullptr;
  auto* b = reinterpret_cast<Block*>(new std::byte[size]);
  b->size = size;
  b->slab = false;
  return b;
}

}  // namespace

Arena::~Arena() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  for (const auto& [at, n] : released_) mprotect(at, n, PROT_READ | PROT_WRITE);
#endif
  Pool& p = pool();
  Block* drop = nullptr;
  {
    std::lock_guard lock(p.mu);
    for (Block* b = blocks_; b != nullptr;) {
      Block* next = b->next;
      if (b->slab) p.held -= b->size;
      Block** list = b->size == kBlock ? &p.standard : b->slab ? &p.runs : &p.large;
      if (p.bytes + b->size <= kMaxPooled) {
        // Poisoned while pooled: a pointer still into the dead tree is caught under ASan.
        OSK_POISON(payload(b), b->size - sizeof(Block));
        b->next = *list;
        *list = b;
        p.bytes += b->size;
      } else {
        b->next = drop;
        drop = b;
      }
      b = next;
    }
  }
  dropBlocks(drop);
}

void* Arena::TakeBlock() {
  Block* b = takeBlock(kBlock, true, true);
  if (b == nullptr) throw std::bad_alloc();
  // The head is the holder's too while it holds the block.
  OSK_UNPOISON(b, kBlock);
  return b;
}

void Arena::GiveBlock(void* block) { GiveBlocks(block, kBlock); }

void* Arena::TakeBlocks(std::size_t bytes) {
  const std::size_t size = runBytes(bytes);
  if (size == kBlock) return TakeBlock();
  if (size > kSlab) return ::operator new (size, std::align_val_t{kBlock});
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  std::byte* run = cutRun(p, size);
  if (run == nullptr) run = carve(p, size);
  if (run == nullptr) throw std::bad_alloc();
  holdMore(p, size);
  return run;
}

void Arena::GiveBlocks(void* run, std::size_t bytes) {
  if (run == nullptr) return;
  const std::size_t size = runBytes(bytes);
  if (size > kSlab) return ::operator delete (run, std::align_val_t{kBlock});
  // Handed back as an arena holding only these blocks would be: pooled, or given up.
  Arena holder;
  auto* b = static_cast<Block*>(run);
  b->next = nullptr;
  b->size = size;
  b->slab = true;
  holder.blocks_ = b;
}

void* Arena::TakeTable(std::size_t bytes) {
  return bytes >= kBlock ? TakeBlocks(bytes) : ::operator new(bytes);
}

void Arena::GiveTable(void* table, std::size_t bytes) {
  if (table == nullptr) return;
  if (bytes >= kBlock) return GiveBlocks(table, bytes);
  ::operator delete(table, bytes);
}

std::size_t Arena::PooledBytes() {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  return p.bytes;
}

std::size_t HeldSlabBytes() {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  return p.held;
}

std::size_t PeakHeldSlabBytes() {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  return p.heldPeak;
}

void ResetPeakHeldSlabBytes() {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  p.heldPeak = p.held;
}

std::size_t Arena::SlabBytes() {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  return p.carved;
}

void* Arena::allocateSlow(std::size_t size, std::size_t align) {
  if (fixed_) throw std::bad_alloc();
  // Large requests get a block of their own so the current block keeps its slack.
  const std::size_t want = size + align;
  if (want > kBlock / 4 && sizeof(Block) + want <= kBlock) {
    // Still a standard block (a slab's, faulted in already), whose rest becomes the current
    // block when it is the larger slack of the two.
    Block* b = takeBlock(kBlock, true);
    b->next = blocks_;
    blocks_ = b;
    std::byte* p = payload(b);
    p += (0 - reinterpret_cast<std::uintptr_t>(p)) & (align - 1);
    used_ += size;
    const std::size_t rest =
        kBlock - static_cast<std::size_t>(p + size - reinterpret_cast<std::byte*>(b));
    if (cur_ == nullptr || rest > left_) {
      cur_ = p + size;
      left_ = rest;
    }
    return p;
  }
  if (want > kBlock / 4) {
    Block* b = takeBlock(roundLarge(sizeof(Block) + want), false);
    b->next = blocks_;
    blocks_ = b;
    std::byte* p = payload(b);
    p += (0 - reinterpret_cast<std::uintptr_t>(p)) & (align - 1);
    used_ += size;
    return p;
  }
  Block* b = takeBlock(kBlock, true);
  b->next = blocks_;
  blocks_ = b;
  cur_ = payload(b);
  left_ = kBlock - sizeof(Block);
  return Allocate(size, align);
}

std::string_view Arena::Str(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(Allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

namespace {

std::size_t pageBytes() {
  static const std::size_t n = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return n;
}

std::size_t roundToPages(std::size_t n) {
  const std::size_t page = pageBytes();
  return (n + page - 1) / page * page;
}

std::byte* mapPages(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<std::byte*>(p);
}

}  // namespace

std::optional<std::pair<const std::byte*, const std::byte*>> Arena::BlockOf(const void* p) const {
  const auto* at = static_cast<const std::byte*>(p);
  for (Block* b = blocks_; b != nullptr; b = b->next) {
    const std::byte* begin = payload(b);
    const std::byte* end = reinterpret_cast<const std::byte*>(b) + b->size;
    if (at >= begin && at < end) return std::pair{begin, end};
  }
  return std::nullopt;
}

std::size_t Arena::ReleasePages(const void* from, const void* to) {
  const auto* lo = static_cast<const std::byte*>(from);
  const auto* hi = static_cast<const std::byte*>(to);
  for (Block* b = blocks_; b != nullptr; b = b->next) {
    const std::byte* begin = payload(b);
    const std::byte* end = reinterpret_cast<const std::byte*>(b) + b->size;
    if (lo < begin || lo >= end) continue;
    if (hi > end) return 0;
    const std::size_t page = pageBytes();
    const auto first = (reinterpret_cast<std::uintptr_t>(lo) + page - 1) / page * page;
    const auto last = reinterpret_cast<std::uintptr_t>(hi) / page * page;
    if (first >= last) return 0;
    auto* at = reinterpret_cast<std::byte*>(first);
    const std::size_t n = last - first;
    for (const auto& [was, len] : released_) {
      if (at < was + len && was < at + n) return 0;  // given back already
    }
    madvise(at, n, MADV_DONTNEED);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    mprotect(at, n, PROT_NONE);
#endif
    released_.emplace_back(at, n);
    releasedBytes_ += n;
    return n;
  }
  return 0;
}

PagedArena::PagedArena(std::size_t capacity)
    : base_(mapPages(roundToPages(std::max<std::size_t>(capacity, 1)))),
      size_(roundToPages(std::max<std::size_t>(capacity, 1))),
      arena_(base_, size_) {}

PagedArena::~PagedArena() {
  if (held_ != 0) {
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    p.held -= held_;
  }
  munmap(base_, size_);
}

void PagedArena::Seal() {
  const std::size_t written = roundToPages(size_ - arena_.BytesLeft());
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  p.held -= held_;
  held_ = written;
  holdMore(p, held_);
}

void PagedArena::Release() {
  if (released_) return;
  released_ = true;
  madvise(base_, size_, MADV_DONTNEED);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  mprotect(base_, size_, PROT_NONE);
#endif
  if (held_ != 0) {
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    p.held -= held_;
    held_ = 0;
  }
}

}  // namespace osk
