#include "base/arena.h"

#include <cstdint>
#include <mutex>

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
};

namespace {

using Block = Arena::Block;

// The pool keeps at most this many bytes of blocks: the trees of documents of some 15 MB of
// ordinary source re-parsed at once, while a giant tree that is dropped goes back to the system.
constexpr std::size_t kMaxPooled = std::size_t{256} << 20;

std::byte* payload(Block* b) { return reinterpret_cast<std::byte*>(b) + sizeof(Block); }

// Blocks of dead arenas: the standard size on one list, larger ones on another. Arenas die on
// whichever thread drops their tree, hence the lock. Never destroyed, so that arenas that die
// during static destruction still find it.
struct Pool {
  std::mutex mu;
  Block* standard = nullptr;
  Block* large = nullptr;
  std::size_t bytes = 0;
};

Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

// Sizes of blocks for large requests: rounded up to an eighth of their power of two, so that the
// requests of a re-parse (the text, the longest lists) find the blocks of the last parse again.
std::size_t roundLarge(std::size_t n) {
  std::size_t step = 4096;
  while (step * 16 <= n) step *= 2;
  return (n + step - 1) / step * step;
}

// A block of `size` bytes (head included): from the pool when it holds one of that size (for a
// large one, up to a quarter larger), else new.
Block* takeBlock(std::size_t size, bool standard) {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    Block** link = standard ? &p.standard : &p.large;
    for (; *link != nullptr; link = &(*link)->next) {
      Block* b = *link;
      if (b->size >= size && b->size <= size + size / 4) {
        *link = b->next;
        p.bytes -= b->size;
        OSK_UNPOISON(payload(b), b->size - sizeof(Block));
        return b;
      }
    }
  }
  auto* b = reinterpret_cast<Block*>(new std::byte[size]);
  b->size = size;
  return b;
}

}  // namespace

Arena::~Arena() {
  Pool& p = pool();
  Block* drop = nullptr;
  {
    std::lock_guard lock(p.mu);
    for (Block* b = blocks_; b != nullptr;) {
      Block* next = b->next;
      Block** list = b->size == kBlock ? &p.standard : &p.large;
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
  while (drop != nullptr) {
    Block* next = drop->next;
    delete[] reinterpret_cast<std::byte*>(drop);
    drop = next;
  }
}

std::size_t Arena::PooledBytes() {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  return p.bytes;
}

void* Arena::allocateSlow(std::size_t size, std::size_t align) {
  // Large requests get a block of their own so the current block keeps its slack.
  const std::size_t want = size + align;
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

}  // namespace osk
