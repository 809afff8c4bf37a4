#include "base/run_map.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace osk {
namespace {

constexpr unsigned kBits = 24;

std::uint64_t id(std::uint64_t group, std::uint64_t number) { return (group << kBits) | number; }

std::optional<std::uint64_t> get(const RunMap& m, std::uint64_t key) {
  const std::uint64_t* v = m.Find(key);
  return v == nullptr ? std::nullopt : std::optional<std::uint64_t>(*v);
}

// Checks the map against the entries it should hold, and that the numbers around them
// (up to `upTo` in each group) are absent.
void expectHolds(const RunMap& m, const std::map<std::uint64_t, std::uint64_t>& want,
                 std::uint64_t upTo) {
  EXPECT_EQ(m.size(), want.size());
  for (std::uint64_t g : {1, 2}) {
    for (std::uint64_t n = 0; n <= upTo; ++n) {
      const auto it = want.find(id(g, n));
      const std::optional<std::uint64_t> expected =
          it == want.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
      ASSERT_EQ(get(m, id(g, n)), expected) << "group " << g << " number " << n;
    }
  }
}

TEST(RankMap, CountsBitsAsTheLibraryDoes) {
  for (const std::uint64_t x :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 63, ~std::uint64_t{0},
        std::uint64_t{0x5555555555555555u}, std::uint64_t{0xF0F0F0F0F0F0F0F0u},
        std::uint64_t{0x8000000000000001u}, std::uint64_t{0x0123456789ABCDEFu},
        std::uint64_t{0xFF} << 56})
    EXPECT_EQ(run_map_detail::BitCount(x), static_cast<unsigned>(std::popcount(x))) << x;
}

TEST(RunMap, EmptyFindsNothing) {
  RunMap m(kBits);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.Find(id(1, 1)), nullptr);
  EXPECT_FALSE(m.Erase(id(1, 1)));
  m.EraseUpTo(1, 100);
  EXPECT_EQ(m.size(), 0u);
}

// A walk of group 1 over numbers [from, to) with value v.
std::vector<std::pair<std::uint64_t, std::uint64_t>> walk(std::uint64_t from, std::uint64_t to,
                                                          std::uint64_t v) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sets;
  for (std::uint64_t n = from; n < to; ++n) sets.emplace_back(id(1, n), v);
  return sets;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> operator+(
    std::vector<std::pair<std::uint64_t, std::uint64_t>> a,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr std::uint64_t kErase = ~std::uint64_t{0};

// Sets (or erases, for the value kErase) in the order given, against a std::map.
TEST(RunMap, SetsInAndOutOfOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sets;
  };
  const Case cases[] = {
      {"one run with gaps", {{id(1, 1), 7}, {id(1, 2), 7}, {id(1, 4), 7}, {id(1, 9), 7}}},
      {"value zero and changing runs",
       {{id(1, 0), 0}, {id(1, 1), 5}, {id(1, 2), 5}, {id(1, 3), 0}, {id(1, 8), 5}}},
      {"two groups interleaved",
       {{id(1, 3), 1}, {id(2, 3), 2}, {id(1, 4), 1}, {id(2, 9), 3}, {id(1, 10), 4}}},
      {"out of order: a gap, a set one again, below the first",
       {{id(1, 10), 1},
        {id(1, 20), 2},
        {id(1, 15), 3},
        {id(1, 10), 4},
        {id(1, 2), 5},
        {id(1, 21), 2},
        {id(1, 20), 2}}},
      {"across a page of bits", {{id(1, 4095), 1}, {id(1, 4096), 1}, {id(1, 9000), 2}}},
      // Far above the walk: a one-off, a jump when a set above it follows, with the same value
      // as the walk or another, and numbers held back then reached in order or erased.
      {"a far one-off", walk(0, 50, 1) + walk(3000, 3001, 1) + walk(50, 100, 1)},
      {"a far one-off of another value", walk(0, 50, 1) + walk(3000, 3001, 2) + walk(50, 99, 1)},
      {"far jumps", walk(0, 5, 1) + walk(3000, 3001, 1) + walk(3001, 3005, 1) +
                        walk(8000, 8001, 2) + walk(8100, 8102, 3) + walk(5, 9, 1)},
      {"a stride of far jumps", walk(0, 1, 1) + walk(2000, 2001, 2) + walk(4000, 4001, 2) +
                                    walk(6000, 6001, 3) + walk(8000, 8001, 3)},
      {"one-offs reached in order", walk(0, 10, 1) + walk(2000, 2001, 5) + walk(3100, 3101, 6) +
                                        walk(10, 3200, 1) + walk(2000, 2001, 7)},
      {"a one-off erased, then a set above it",
       walk(0, 10, 1) + walk(5000, 5001, 2) + walk(5000, 5001, kErase) + walk(5002, 5010, 2)},
      {"a one-off set again, then a set above it",
       walk(0, 10, 1) + walk(5000, 5001, 2) + walk(5000, 5001, 3) + walk(5001, 5003, 3)},
      {"a first set far up", walk(4000, 4001, 1) + walk(0, 10, 2) + walk(4001, 4003, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunMap m(kBits);
    std::map<std::uint64_t, std::uint64_t> want;
    for (auto [k, v] : c.sets) {
      if (v == kErase) {
        EXPECT_EQ(m.Erase(k), want.erase(k) == 1);
        continue;
      }
      m.Set(k, v);
      want[k] = v;
    }
    expectHolds(m, want, 9100);
  }
}

TEST(RunMap, GrowsAcrossChunksAndPages) {
  // A new run at every other number: many chunks of runs, many pages of bits.
  RunMap m(kBits);
  std::map<std::uint64_t, std::uint64_t> want;
  for (std::uint64_t n = 1; n < 60'000; n += 2) {
    m.Set(id(1, n), n % 3);
    want[id(1, n)] = n % 3;
  }
  expectHolds(m, want, 60'001);
}

TEST(RunMap, ErasesOneOrEverythingUpToANumber) {
  RunMap m(kBits);
  std::map<std::uint64_t, std::uint64_t> want;
  for (std::uint64_t n = 1; n < 9000; n += 3) {
    for (std::uint64_t g : {1, 2}) {
      m.Set(id(g, n), n / 100);
      want[id(g, n)] = n / 100;
    }
  }
  m.Set(id(1, 5), 99);  // out of order
  want[id(1, 5)] = 99;

  EXPECT_TRUE(m.Erase(id(1, 7)));
  EXPECT_FALSE(m.Erase(id(1, 7)));
  EXPECT_FALSE(m.Erase(id(1, 8)));
  want.erase(id(1, 7));
  m.EraseUpTo(1, 4200);  // within a word of the second page
  std::erase_if(
      want, [](const auto& e) { return e.first >> kBits == 1 && (e.first & 0xFFFFFF) <= 4200; });
  expectHolds(m, want, 9100);

  // Numbers set again after the erase: out of order, then in order past the last one.
  m.Set(id(1, 5), 1);
  m.Set(id(1, 9500), 2);
  want[id(1, 5)] = 1;
  want[id(1, 9500)] = 2;
  expectHolds(m, want, 9600);
}

TEST(RunMap, IsUsedAgainAfterClearAndMove) {
  RunMap m(kBits);
  for (std::uint64_t n = 1; n < 10'000; ++n) m.Set(id(1, n), n);
  m.Clear();
  expectHolds(m, {}, 10'000);
  m.Set(id(1, 3), 4);
  m.Set(id(1, 2), 5);
  RunMap moved(std::move(m));
  EXPECT_TRUE(m.empty());
  expectHolds(moved, {{id(1, 2), 5}, {id(1, 3), 4}}, 10);
  m = std::move(moved);
  expectHolds(m, {{id(1, 2), 5}, {id(1, 3), 4}}, 10);
}

// Checks a RankMap against the entries it should hold, numbers up to `upTo` of groups 1 and 2.
void expectRanks(const RankMap& m, const std::map<std::uint64_t, std::uint32_t>& want,
                 std::uint64_t upTo) {
  EXPECT_EQ(m.size(), want.size());
  for (std::uint64_t g : {1, 2}) {
    for (std::uint64_t n = 0; n <= upTo; ++n) {
      const auto it = want.find(id(g, n));
      ASSERT_EQ(m.Find(id(g, n)), it == want.end() ? 0u : it->second)
          << "group " << g << " number " << n;
    }
  }
}

// Sets (or erases, for the value 0) in the order given, against a std::map: in order, below
// the last one set, over places that were erased, across a word, a page of words and a page of
// values.
TEST(RankMap, SetsAndErasesInAndOutOfOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sets;
  };
  std::vector<std::pair<std::uint64_t, std::uint32_t>> dense;  // past a page of values
  for (std::uint32_t n = 0; n < 2500; ++n) dense.emplace_back(id(1, n), n + 1);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sparse;  // past a page of words
  for (std::uint32_t n = 7; n < 40'000; n += 97) sparse.emplace_back(id(2, n), n);
  const Case cases[] = {
      {"one", {{id(1, 0), 9}}},
      {"gaps within and across words",
       {{id(1, 1), 1}, {id(1, 63), 2}, {id(1, 64), 3}, {id(1, 300), 4}}},
      {"set again", {{id(1, 5), 1}, {id(1, 9), 2}, {id(1, 5), 3}, {id(1, 9), 4}}},
      {"below the last: in a gap, below the first, then again",
       {{id(1, 10), 1},
        {id(1, 20), 2},
        {id(1, 15), 3},
        {id(1, 2), 4},
        {id(1, 15), 5},
        {id(1, 21), 6}}},
      {"erased, then set again in place and out of order",
       {{id(1, 3), 1},
        {id(1, 4), 2},
        {id(1, 3), 0},
        {id(1, 8), 3},
        {id(1, 6), 4},
        {id(1, 6), 0},
        {id(1, 3), 5},
        {id(1, 6), 0},
        {id(1, 6), 7}}},
      {"two groups interleaved", {{id(1, 3), 1}, {id(2, 3), 2}, {id(1, 4), 3}, {id(2, 1), 4}}},
      {"many in order", dense},
      {"far apart", sparse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RankMap m(kBits);
    std::map<std::uint64_t, std::uint32_t> want;
    for (auto [k, v] : c.sets) {
      if (v == 0) {
        EXPECT_EQ(m.Erase(k), want.erase(k) == 1);
        continue;
      }
      m.Set(k, v);
      want[k] = v;
    }
    expectRanks(m, want, 40'100);
  }
}

TEST(RankMap, ErasesUpToANumberAndIsUsedAgain) {
  RankMap m(kBits);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.Find(id(1, 1)), 0u);
  EXPECT_FALSE(m.Erase(id(1, 1)));
  m.EraseUpTo(1, 100);
  std::map<std::uint64_t, std::uint32_t> want;
  for (std::uint32_t n = 1; n < 9000; n += 3) {
    for (std::uint64_t g : {1, 2}) {
      m.Set(id(g, n), n);
      want[id(g, n)] = n;
    }
  }
  m.Set(id(1, 5), 99);  // out of order
  want[id(1, 5)] = 99;
  m.EraseUpTo(1, 4200);
  std::erase_if(
      want, [](const auto& e) { return e.first >> kBits == 1 && (e.first & 0xFFFFFF) <= 4200; });
  expectRanks(m, want, 9100);
  m.Set(id(1, 5), 1);
  m.Set(id(1, 7), 2);
  m.Set(id(1, 9500), 3);
  want[id(1, 5)] = 1;
  want[id(1, 7)] = 2;
  want[id(1, 9500)] = 3;
  expectRanks(m, want, 9600);

  RankMap moved(std::move(m));
  EXPECT_TRUE(m.empty());
  expectRanks(moved, want, 9600);
  moved.Clear();
  expectRanks(moved, {}, 9600);
  moved.Set(id(2, 4), 6);
  moved.Set(id(2, 2), 5);
  m = std::move(moved);
  expectRanks(m, {{id(2, 2), 5}, {id(2, 4), 6}}, 10);
}

}  // namespace
}  // namespace osk
