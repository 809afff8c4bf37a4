#include "base/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/arena_stats.h"

namespace osk {
namespace {

// Blocks of dead arenas are taken by later ones, but never by two live arenas at once: what
// two arenas fed in turns hold stays apart and unchanged.
TEST(Arena, RecycledBlocksAreNeverShared) {
  {
    Arena dead;
    for (int i = 0; i < 5000; ++i) dead.Allocate(100, 8);
    dead.Allocate(100000, 8);
    dead.Allocate(300000, 16);
  }
  const std::size_t pooled = Arena::PooledBytes();
  ASSERT_GT(pooled, 0u);

  struct Piece {
    unsigned char* p;
    std::size_t n;
    unsigned char fill;
  };
  std::vector<Piece> pieces;
  auto b = std::make_unique<Arena>();
  auto c = std::make_unique<Arena>();
  for (int i = 0; i < 4000; ++i) {
    Arena& a = i % 2 == 0 ? *b : *c;
    const std::size_t n = i % 500 == 0 ? 90000 + static_cast<std::size_t>(i) : 1 + (i * 37) % 300;
    const std::size_t align = std::size_t{1} << (i % 4);
    auto* p = static_cast<unsigned char*>(a.Allocate(n, align));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u);
    const auto fill = static_cast<unsigned char>(i);
    std::memset(p, fill, n);
    pieces.push_back({p, n, fill});
  }
  EXPECT_LT(Arena::PooledBytes(), pooled);  // the live arenas took recycled blocks

  for (const Piece& piece : pieces) {
    ASSERT_TRUE(
        std::all_of(piece.p, piece.p + piece.n, [&](unsigned char x) { return x == piece.fill; }));
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) { return x.p < y.p; });
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    ASSERT_LE(pieces[i - 1].p + pieces[i - 1].n, pieces[i].p) << "two allocations overlap";
  }
}

// Pages given back leave the rest of their block as it was, are counted once, and are never
// handed out again; a range that leaves its block gives nothing back.
TEST(Arena, ReleasedPagesStayOutOfUse) {
  Arena a;
  auto* first = static_cast<unsigned char*>(a.Allocate(20000, 8));
  std::memset(first, 7, 20000);
  EXPECT_FALSE(a.BlockOf(first + 19999 + (std::size_t{1} << 20)).has_value());
  const auto block = a.BlockOf(first);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(a.ReleasePages(first, block->second + 1), 0u);
  const std::size_t released = a.ReleasePages(first + 100, first + 19000);
  EXPECT_GE(released, std::size_t{8} << 10);
  EXPECT_EQ(a.ReleasePages(first + 100, first + 19000), 0u);
  EXPECT_EQ(a.BytesReleased(), released);
  EXPECT_EQ(first[0], 7);
  EXPECT_EQ(first[19999], 7);
  for (int i = 0; i < 100; ++i) {
    auto* p = static_cast<unsigned char*>(a.Allocate(300, 8));
    std::memset(p, 1, 300);
    EXPECT_TRUE(p + 300 <= first + 100 || p >= first + 19000);
  }
}

// A tree's own pages count as held while it lives and no more once given back; their addresses
// are never another tree's.
TEST(PagedArena, HeldUntilReleased) {
  const std::size_t before = HeldSlabBytes();
  PagedArena pages(10000);
  auto* p = static_cast<unsigned char*>(pages.Nodes().Allocate(9000, 8));
  std::memset(p, 3, 9000);
  EXPECT_THROW(pages.Nodes().Allocate(pages.End() - pages.Begin(), 8), std::bad_alloc);
  pages.Seal();
  EXPECT_GE(HeldSlabBytes() - before, 9000u);
  EXPECT_EQ(pages.BytesUsed(), 9000u);
  pages.Release();
  EXPECT_EQ(HeldSlabBytes(), before);
  EXPECT_EQ(pages.BytesUsed(), 0u);
  PagedArena next(10000);
  EXPECT_TRUE(next.Begin() >= pages.End() || next.End() <= pages.Begin());
}

// Once the pool is empty, standard blocks are carved from slabs, and counted, since the heap's
// statistics do not see them.
TEST(Arena, BlocksBeyondThePoolAreCountedAsSlabBytes) {
  const std::size_t before = Arena::SlabBytes();
  const std::size_t blocks = Arena::PooledBytes() / (64 << 10) + 3;
  Arena a;
  for (std::size_t i = 0; i < blocks * 4; ++i) {
    auto* p = static_cast<unsigned char*>(a.Allocate(16000, 8));
    p[0] = p[15999] = static_cast<unsigned char>(i);
  }
  EXPECT_GE(Arena::SlabBytes() - before, std::size_t{64} << 10);
}

// Whole blocks taken for other stores are aligned to their size, apart from every arena's
// memory and from each other while held, and go back to the pool for the next taker.
TEST(Arena, TakenBlocksAreWholeAndApartUntilGivenBack) {
  constexpr std::size_t n = Arena::kBlockBytes;
  std::vector<unsigned char*> taken;
  Arena a;
  for (int i = 0; i < 40; ++i) {
    auto* b = static_cast<unsigned char*>(Arena::TakeBlock());
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b) % n, 0u);
    std::memset(b, i, n);
    taken.push_back(b);
    std::memset(a.Allocate(20000, 8), 0xEE, 20000);
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const auto fill = static_cast<unsigned char>(i);
    ASSERT_TRUE(std::all_of(taken[i], taken[i] + n, [&](unsigned char x) { return x == fill; }));
  }
  const std::size_t pooled = Arena::PooledBytes();
  const std::size_t held = HeldSlabBytes();
  ResetPeakHeldSlabBytes();
  for (unsigned char* b : taken) Arena::GiveBlock(b);
  EXPECT_EQ(Arena::PooledBytes(), pooled + taken.size() * n);
  EXPECT_EQ(HeldSlabBytes(), held - taken.size() * n);
  // A block taken again from the pool is held again.
  void* again = Arena::TakeBlock();
  EXPECT_NE(std::find(taken.begin(), taken.end(), again), taken.end());
  EXPECT_EQ(HeldSlabBytes(), held - taken.size() * n + n);
  EXPECT_EQ(PeakHeldSlabBytes(), held);
  Arena::GiveBlock(again);
}

// Blocks carved across several slabs are whole, apart, and read as fresh memory.
TEST(Arena, BlocksCarvedAcrossSlabsAreFreshAndApart) {
  constexpr std::size_t n = Arena::kBlockBytes;
  constexpr std::size_t slabBlocks = (std::size_t{2} << 20) / n;
  std::vector<unsigned char*> taken;
  for (std::size_t carved = 0; carved < 3 * slabBlocks;) {
    const std::size_t before = Arena::SlabBytes();
    auto* b = static_cast<unsigned char*>(Arena::TakeBlock());
    if (Arena::SlabBytes() != before) {
      ++carved;
      // Past the few bytes where the pool keeps its record of the block.
      ASSERT_TRUE(std::all_of(b + 64, b + n, [](unsigned char x) { return x == 0; }));
    }
    std::memset(b, 0xA5, n);
    taken.push_back(b);
  }
  std::sort(taken.begin(), taken.end());
  for (std::size_t i = 1; i < taken.size(); ++i)
    ASSERT_GE(static_cast<std::size_t>(taken[i] - taken[i - 1]), n);
  for (unsigned char* b : taken) Arena::GiveBlock(b);
}

// Runs of blocks, at the edges of their sizes, are aligned to a block, whole and apart from each
// other and from single blocks while held; given back, a run of the same size is the same
// memory again. Past a slab's size a run is the heap's.
TEST(Arena, RunsOfBlocksAreWholeAndApartUntilGivenBack) {
  constexpr std::size_t n = Arena::kBlockBytes;
  constexpr std::size_t slab = std::size_t{2} << 20;
  struct Run {
    unsigned char* p;
    std::size_t bytes;
  };
  std::vector<Run> runs;
  for (const std::size_t bytes : {std::size_t{1}, n, n + 1, 5 * n, slab - n + 1, slab, slab + 1}) {
    runs.push_back({static_cast<unsigned char*>(Arena::TakeBlocks(bytes)), bytes});
    runs.push_back({static_cast<unsigned char*>(Arena::TakeBlock()), n});
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(runs[i].p) % n, 0u) << runs[i].bytes;
    std::memset(runs[i].p, static_cast<int>(i), runs[i].bytes);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto fill = static_cast<unsigned char>(i);
    ASSERT_TRUE(std::all_of(runs[i].p, runs[i].p + runs[i].bytes, [&](unsigned char x) {
      return x == fill;
    })) << runs[i].bytes;
  }
  std::vector<Run> sorted = runs;
  std::sort(sorted.begin(), sorted.end(), [](const Run& x, const Run& y) { return x.p < y.p; });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    ASSERT_LE(sorted[i - 1].p + sorted[i - 1].bytes, sorted[i].p) << "two runs overlap";

  const std::size_t held = HeldSlabBytes();
  Arena::GiveBlocks(runs[6].p, 5 * n);
  EXPECT_EQ(HeldSlabBytes(), held - 5 * n);
  EXPECT_EQ(Arena::TakeBlocks(4 * n + 1), runs[6].p);
  EXPECT_EQ(HeldSlabBytes(), held);
  for (const Run& r : runs) Arena::GiveBlocks(r.p, r.bytes);
}

// A run given back serves a shorter run and single blocks before any slab is carved: the
// shortest longer run is cut, and its blocks past the cut are taken in address order.
TEST(Arena, GivenBackRunsAreCutForShorterTakers) {
  constexpr std::size_t n = Arena::kBlockBytes;
  auto* run = static_cast<unsigned char*>(Arena::TakeBlocks(23 * n));
  const std::size_t held = HeldSlabBytes();
  Arena::GiveBlocks(run, 23 * n);
  const std::size_t carved = Arena::SlabBytes();

  auto* shorter = static_cast<unsigned char*>(Arena::TakeBlocks(13 * n));
  EXPECT_EQ(shorter, run);
  std::memset(shorter, 0x5A, 13 * n);
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 10; ++i) {
    blocks.push_back(static_cast<unsigned char*>(Arena::TakeBlock()));
    EXPECT_EQ(blocks.back(), run + (13 + i) * n);
    std::memset(blocks.back(), i, n);
  }
  EXPECT_EQ(Arena::SlabBytes(), carved);
  EXPECT_EQ(HeldSlabBytes(), held);
  EXPECT_TRUE(std::all_of(shorter, shorter + 13 * n, [](unsigned char x) { return x == 0x5A; }));

  Arena::GiveBlocks(shorter, 13 * n);
  for (unsigned char* b : blocks) Arena::GiveBlock(b);
  EXPECT_EQ(HeldSlabBytes(), held - 23 * n);
}

// Arenas and runs taken, filled and given back on several threads at once, the runs at sizes
// that leave a slab too short a rest (whose blocks serve later single takers): each holds its
// memory alone and whole.
TEST(Arena, ThreadsCarvingSlabsAtOnceKeepTheirMemoryApart) {
  constexpr std::size_t n = Arena::kBlockBytes;
  constexpr std::size_t slab = std::size_t{2} << 20;
  struct Piece {
    unsigned char* p;
    std::size_t n;
    unsigned char fill;
  };
  std::atomic<int> damaged{0};
  auto work = [&](int t) {
    for (int round = 0; round < 4; ++round) {
      std::vector<Piece> pieces;
      Arena a;
      std::vector<Piece> runs;
      for (int i = 0; i < 400; ++i) {
        const auto fill = static_cast<unsigned char>(t * 64 + i);
        const std::size_t size = 1000 + static_cast<std::size_t>(i * 131 + t * 17) % 15000;
        auto* p = static_cast<unsigned char*>(a.Allocate(size, 8));
        std::memset(p, fill, size);
        pieces.push_back({p, size, fill});
        if (i % 100 == 0) {
          const std::size_t bytes = i % 200 == 0 ? slab - n : n;
          auto* r = static_cast<unsigned char*>(Arena::TakeBlocks(bytes));
          std::memset(r, fill, bytes);
          runs.push_back({r, bytes, fill});
        }
      }
      pieces.insert(pieces.end(), runs.begin(), runs.end());
      for (const Piece& piece : pieces) {
        if (!std::all_of(piece.p, piece.p + piece.n,
                         [&](unsigned char x) { return x == piece.fill; }))
          ++damaged;
      }
      for (const Piece& r : runs) Arena::GiveBlocks(r.p, r.n);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(damaged.load(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
// A pointer kept into a dead arena's memory is caught, although the block lives on in the pool.
TEST(ArenaDeathTest, DeadArenaMemoryIsPoisoned) {
  char* p = nullptr;
  {
    Arena a;
    p = static_cast<char*>(a.Allocate(64, 8));
    p[0] = 1;
  }
  EXPECT_DEATH(
      {
        volatile char x = p[0];
        (void)x;
      },
      "use-after-poison|heap-use-after-free");
}
#endif

}  // namespace
}  // namespace osk
