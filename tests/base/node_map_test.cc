// NodeMap and NodeSet against std::unordered_map / unordered_set on random operation sequences:
// the same entries, iteration in insertion order, and values that stay at their addresses.
#include "base/node_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/arena_stats.h"

namespace osk {
namespace {

struct Obj {
  char bytes[40];  // about the size of a small node
};

// Keys of the kinds the tables see: pointers into one array (neighbours, as nodes of an arena),
// and identities counting up within a few files.
std::vector<Obj*> pointerKeys(std::vector<Obj>& objs) {
  std::vector<Obj*> keys;
  for (Obj& o : objs) keys.push_back(&o);
  return keys;
}
std::vector<std::uint64_t> idKeys(std::size_t n) {
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 0; i < n; ++i) keys.push_back(((i % 3 + 1) << 24) | (i / 3 + 1));
  return keys;
}

// A value that owns memory, so that a lost or doubled destruction shows under ASan.
std::string valueFor(std::mt19937& rng) {
  return "value-" + std::to_string(rng()) + std::string(24, 'x');
}

// The model: a std::unordered_map for the entries and a list for their insertion order.
template <class K>
class Model {
 public:
  std::unordered_map<K, std::string> map;
  std::vector<K> order;

  void added(K k) { order.push_back(k); }
  void erased(K k) { order.erase(std::find(order.begin(), order.end(), k)); }
};

template <class K, class Map>
void expectSame(const Map& m, const Model<K>& model,
                const std::unordered_map<K, const std::string*>& addr) {
  ASSERT_EQ(m.size(), model.map.size());
  ASSERT_EQ(m.empty(), model.map.empty());
  std::vector<K> seen;
  for (const auto& [k, v] : m) {
    seen.push_back(k);
    auto it = model.map.find(k);
    ASSERT_NE(it, model.map.end());
    EXPECT_EQ(v, it->second);
    EXPECT_EQ(&v, addr.at(k)) << "a value moved";
  }
  EXPECT_EQ(seen, model.order);
}

// Between steps, `between(rng)` may change the keys' identities (for maps with a dense index).
template <class K, class Map = NodeMap<K, std::string>>
void runMapSequence(const std::vector<K>& keys, std::uint32_t seed, int steps,
                    const std::function<void(std::mt19937&)>& between = nullptr) {
  std::mt19937 rng(seed);
  Map m;
  Model<K> model;
  std::unordered_map<K, const std::string*> addr;  // where each value was made
  auto key = [&] { return keys[rng() % keys.size()]; };
  for (int step = 0; step < steps; ++step) {
    if (between) between(rng);
    const K k = key();
    const bool present = model.map.contains(k);
    const std::string v = valueFor(rng);
    switch (rng() % 14) {
      case 0: {
        std::string& r = m[k];
        if (!present) {
          EXPECT_TRUE(r.empty());
          model.map[k] = "";
          model.added(k);
          addr[k] = &r;
        }
        break;
      }
      case 1: {
        auto [it, made] = m.try_emplace(k, v);
        EXPECT_EQ(made, !present);
        if (made) {
          model.map[k] = v;
          model.added(k);
          addr[k] = &it->second;
        }
        break;
      }
      case 2: {
        auto [it, made] = m.insert_or_assign(k, v);
        EXPECT_EQ(made, !present);
        if (made) {
          model.added(k);
          addr[k] = &it->second;
        }
        model.map[k] = v;
        break;
      }
      case 3: {
        auto [it, made] = rng() % 2 ? m.emplace(k, v) : m.insert({k, v});
        EXPECT_EQ(made, !present);
        if (made) {
          model.map[k] = v;
          model.added(k);
          addr[k] = &it->second;
        }
        break;
      }
      case 4:
      case 5:
        EXPECT_EQ(m.erase(k), present ? 1u : 0u);
        if (present) {
          model.map.erase(k);
          model.erased(k);
          addr.erase(k);
        }
        break;
      case 6: {
        auto it = m.find(k);
        ASSERT_EQ(it != m.end(), present);
        if (!present) break;
        // The entry after the erased one is where iteration goes on.
        const auto at = std::find(model.order.begin(), model.order.end(), k) + 1;
        auto next = m.erase(it);
        if (at == model.order.end()) {
          EXPECT_EQ(next, m.end());
        } else {
          ASSERT_NE(next, m.end());
          EXPECT_EQ(next->first, *at);
        }
        model.map.erase(k);
        model.erased(k);
        addr.erase(k);
        break;
      }
      case 7:
      case 8: {
        EXPECT_EQ(m.contains(k), present);
        EXPECT_EQ(m.count(k), present ? 1u : 0u);
        if (present) {
          EXPECT_EQ(m.at(k), model.map.at(k));
          EXPECT_EQ(&m.find(k)->second, addr.at(k));
        } else {
          EXPECT_THROW((void)m.at(k), std::out_of_range);
        }
        break;
      }
      case 9: {
        // Drop about a third, chosen by a property of the value.
        const char drop = static_cast<char>('0' + rng() % 3);
        auto pred = [&](const auto& e) { return e.second.size() > 6 && e.second[6] == drop; };
        std::size_t want = 0;
        for (auto it = model.order.begin(); it != model.order.end();) {
          if (pred(*model.map.find(*it))) {
            model.map.erase(*it);
            addr.erase(*it);
            it = model.order.erase(it);
            ++want;
          } else {
            ++it;
          }
        }
        EXPECT_EQ(erase_if(m, pred), want);
        break;
      }
      case 10:
        if (rng() % 8 == 0) {
          m.reserve(m.size() + rng() % 5000);
        } else if (rng() % 16 == 0) {
          m.clear();
          model = {};
          addr.clear();
        }
        break;
      case 11: {
        if (rng() % 16 != 0) break;
        // A copy is equal and independent; a move keeps the values where they are.
        Map copy = m;
        EXPECT_EQ(copy, m);
        if (!copy.empty()) {
          copy.begin()->second += "!";
          EXPECT_FALSE(copy == m);
        }
        Map moved = std::move(m);
        m = std::move(moved);
        Map other{{k, v}};
        swap(m, other);
        swap(m, other);
        break;
      }
      default: {
        // Values made by one insertion stay put through a run of others.
        for (int i = 0; i < 8; ++i) {
          const K more = key();
          if (model.map.contains(more)) continue;
          std::string& r = m[more];
          model.map[more] = "";
          model.added(more);
          addr[more] = &r;
        }
        break;
      }
    }
    if (step % 97 == 0 || step == steps - 1) {
      expectSame(m, model, addr);
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(NodeMap, MatchesUnorderedMapOnPointerKeys) {
  std::vector<Obj> objs(3000);
  const auto keys = pointerKeys(objs);
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    runMapSequence(keys, seed, 6000);
  }
}

TEST(NodeMap, MatchesUnorderedMapOnIdentityKeys) {
  const auto keys = idKeys(3000);
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    runMapSequence(keys, seed, 6000);
  }
}

// A node-like key: an identity (0 until stamped; group above bit 24) and a node's size.
struct IdObj {
  std::uint64_t id = 0;
  char bytes[32];
};
struct IdOf {
  static constexpr unsigned kLocalBits = 24;
  std::uint64_t operator()(const IdObj* o) const { return o == nullptr ? 0 : o->id; }
};
using DenseMap = NodeMap<IdObj*, std::string, IdOf>;

TEST(NodeMap, WithDenseIndexMatchesUnorderedMap) {
  // Keys stamped in order within a few groups, keys stamped while in the table, keys that share
  // an identity (a copied node), and keys that never get one.
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<IdObj> objs(3000);
    std::vector<IdObj*> keys;
    std::vector<std::uint32_t> next(3, 0);
    for (std::size_t i = 0; i < objs.size(); ++i) {
      if (i % 5 != 4) {
        const std::uint64_t group = i % 3;
        objs[i].id = (group << 24) | next[group]++;
      }
      keys.push_back(&objs[i]);
    }
    for (std::size_t i = 0; i + 7 < objs.size(); i += 97) objs[i + 7].id = objs[i].id;
    std::size_t stamped = 4;
    runMapSequence<IdObj*, DenseMap>(keys, seed, 6000, [&](std::mt19937& rng) {
      if (rng() % 4 != 0 || stamped >= objs.size()) return;
      if (objs[stamped].id == 0) objs[stamped].id = (std::uint64_t{7} << 24) | (stamped + 1);
      stamped += 5;
    });
  }
}

TEST(NodeMap, EraseIdentitiesErasesWhatAFilterOnTheIdentityWould) {
  // Keys held by the dense index, keys stamped once entered and keys sharing an identity (both
  // in the probe table), and keys without one; identities asked that no key has.
  std::vector<IdObj> objs(4000);
  DenseMap byIdentity, filtered;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    if (i % 7 != 3 && i % 11 != 5) objs[i].id = (std::uint64_t{1 + i % 2} << 24) | (i + 1);
  }
  for (std::size_t i = 0; i + 13 < objs.size(); i += 101) objs[i + 13].id = objs[i].id;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    byIdentity[&objs[i]] = std::to_string(i);
    filtered[&objs[i]] = std::to_string(i);
  }
  for (std::size_t i = 5; i < objs.size(); i += 11) objs[i].id = (std::uint64_t{3} << 24) | i;
  std::unordered_set<std::uint64_t> ids{0, (std::uint64_t{9} << 24) | 1};
  for (std::size_t i = 0; i < objs.size(); i += 3) ids.insert(objs[i].id);
  const std::size_t n = byIdentity.EraseIdentities(ids);
  EXPECT_EQ(n, erase_if(filtered, [&](const auto& e) {
              return e.first->id != 0 && ids.contains(e.first->id);
            }));
  ASSERT_EQ(byIdentity.size(), filtered.size());
  auto a = byIdentity.begin();
  for (const auto& e : filtered) {
    ASSERT_EQ(a->first, e.first);
    ASSERT_EQ(a->second, e.second);
    ++a;
  }
  for (std::size_t i = 0; i < objs.size(); ++i)
    EXPECT_EQ(byIdentity.contains(&objs[i]), filtered.contains(&objs[i]));
}

TEST(NodeMap, DenseIndexFindsKeysStampedAfterEntry) {
  // Entered without an identity, found again once stamped, whatever is entered meanwhile.
  std::vector<IdObj> objs(5000);
  DenseMap m;
  for (std::size_t i = 0; i < objs.size(); ++i) m[&objs[i]] = std::to_string(i);
  for (std::size_t i = 0; i < objs.size(); ++i) objs[i].id = (std::uint64_t{3} << 24) | i;
  std::vector<IdObj> later(5000);
  for (std::size_t i = 0; i < later.size(); ++i) {
    later[i].id = (std::uint64_t{4} << 24) | i;
    m[&later[i]] = "later";
  }
  ASSERT_EQ(m.size(), objs.size() + later.size());
  for (std::size_t i = 0; i < objs.size(); ++i) {
    ASSERT_EQ(m.at(&objs[i]), std::to_string(i));
    ASSERT_FALSE(m.try_emplace(&objs[i], "again").second);
  }
  for (std::size_t i = 0; i < objs.size(); i += 2) ASSERT_EQ(m.erase(&objs[i]), 1u);
  for (std::size_t i = 0; i < objs.size(); ++i) ASSERT_EQ(m.contains(&objs[i]), i % 2 == 1);
  EXPECT_EQ(m.size(), objs.size() / 2 + later.size());
}

TEST(NodeMap, DenseIndexHoldsSlotsFarFromTheFirstOfTheirPage) {
  // One page of identities whose entries come before, between and long after 70,000 others, an
  // entry made in a slot freed long before, and the same again after a clear.
  std::vector<IdObj> page(64), others(70000), late(2);
  for (std::size_t i = 0; i < page.size(); ++i) page[i].id = (std::uint64_t{1} << 24) | i;
  for (std::size_t i = 0; i < late.size(); ++i) late[i].id = (std::uint64_t{3} << 24) | i;
  for (std::size_t i = 0; i < others.size(); ++i) others[i].id = (std::uint64_t{2} << 24) | i;
  DenseMap m;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    m[&others[0]] = "first";
    for (std::size_t i = 0; i < 16; ++i) m[&page[i]] = std::to_string(i);
    for (std::size_t i = 1; i < 40000; ++i) m[&others[i]] = "other";
    for (std::size_t i = 16; i < 32; ++i) m[&page[i]] = std::to_string(i);
    for (std::size_t i = 40000; i < others.size(); ++i) m[&others[i]] = "other";
    for (std::size_t i = 32; i < 48; ++i) m[&page[i]] = std::to_string(i);
    ASSERT_EQ(m.erase(&others[0]), 1u);
    m[&page[48]] = "48";  // takes the freed slot 0
    // A page first met late, then given a slot far below its first.
    m[&late[0]] = "late0";
    ASSERT_EQ(m.erase(&others[5]), 1u);
    m[&late[1]] = "late1";
    ASSERT_EQ(m.at(&late[0]), "late0");
    ASSERT_EQ(m.at(&late[1]), "late1");
    ASSERT_EQ(m.erase(&late[0]) + m.erase(&late[1]) + m.erase(&late[1]), 2u);
    m[&others[5]] = "other";
    ASSERT_EQ(m.size(), 49 + others.size() - 1);
    for (std::size_t i = 0; i <= 48; ++i) ASSERT_EQ(m.at(&page[i]), std::to_string(i));
    for (std::size_t i = 49; i < page.size(); ++i) ASSERT_FALSE(m.contains(&page[i]));
    ASSERT_FALSE(m.contains(&others[0]));
    ASSERT_EQ(m.at(&others[69999]), "other");
    for (std::size_t i = 0; i < 48; i += 3) ASSERT_EQ(m.erase(&page[i]), 1u);
    for (std::size_t i = 0; i <= 48; ++i) ASSERT_EQ(m.contains(&page[i]), i % 3 != 0 || i == 48);
    m.clear();
    for (IdObj& o : page) ASSERT_FALSE(m.contains(&o));
    ASSERT_TRUE(m.empty());
  }
}

TEST(NodeMap, DenseIndexPagesWidenAsTheirSlotsSpread) {
  // Two keys of one page whose slots lie `gap` apart: at the edge of a page's 8-bit and 16-bit
  // reach and beyond both; then a page made after that, and all again after a clear.
  for (const std::size_t gap : {254u, 255u, 4000u, 65'534u, 65'535u, 70'000u}) {
    SCOPED_TRACE(gap);
    std::vector<IdObj> page(2), later(2), others(gap - 1);
    for (std::size_t i = 0; i < page.size(); ++i) page[i].id = (std::uint64_t{1} << 24) | i;
    for (std::size_t i = 0; i < later.size(); ++i)
      later[i].id = (std::uint64_t{1} << 24) | 5000 | i;
    for (std::size_t i = 0; i < others.size(); ++i) others[i].id = (std::uint64_t{2} << 24) | i;
    DenseMap m;
    for (int round = 0; round < 2; ++round) {
      m[&page[0]] = "first";
      for (IdObj& o : others) m[&o] = "other";
      m[&page[1]] = "far";
      m[&later[0]] = "later0";
      for (IdObj& o : others) m.erase(&o);
      m[&later[1]] = "later1";  // a freed slot, below the page's first
      ASSERT_EQ(m.at(&page[0]), "first");
      ASSERT_EQ(m.at(&page[1]), "far");
      ASSERT_EQ(m.at(&later[0]), "later0");
      ASSERT_EQ(m.at(&later[1]), "later1");
      ASSERT_EQ(m.size(), 4u);
      ASSERT_FALSE(m.contains(&others[0]));
      m.clear();
      ASSERT_FALSE(m.contains(&page[1]));
    }
  }
}

// AssignAll against insert_or_assign one item at a time: the same entries, in the same order,
// with values at the same places, for runs in identity order and runs that break it.
TEST(NodeMap, AssignAllMatchesAssigningOneByOne) {
  // Groups 1 and 2; numbers past a dense page (1,024) and past the chunks' doubling sizes.
  std::vector<IdObj> objs(6000);
  for (std::size_t i = 0; i < objs.size(); ++i) {
    objs[i].id = (std::uint64_t{1 + i / 3000} << 24) | (i % 3000);
  }
  IdObj unstamped, twin, late;
  twin.id = objs[10].id;  // shares an identity with a key of the run
  using Items = std::vector<std::pair<IdObj*, std::string>>;
  const auto run = [&](std::size_t from, std::size_t to, const std::string& tag) {
    Items items;
    for (std::size_t i = from; i < to; ++i) items.push_back({&objs[i], tag + std::to_string(i)});
    return items;
  };
  struct Case {
    const char* name;
    std::vector<Items> steps;  // each applied by one AssignAll
    bool eraseFirst = false;   // an erase before the steps: a table with freed slots
  };
  Items mixed = run(0, 20, "m");
  mixed.insert(mixed.begin() + 5, {&unstamped, "none"});
  mixed.push_back({&twin, "twin"});
  mixed.push_back({&objs[3], "again"});  // a key met earlier in the same run
  Items backwards = run(1000, 1100, "b");
  std::reverse(backwards.begin(), backwards.end());
  const std::vector<Case> cases = {
      {"empty", {{}}},
      {"one", {run(0, 1, "o")}},
      {"in order across pages and groups", {run(0, 6000, "i")}},
      {"a run past entries of a later page", {run(2000, 2100, "l"), run(0, 1500, "e")}},
      {"assigned again", {run(0, 1100, "a"), run(500, 1500, "b")}},
      {"out of order", {backwards, run(990, 1010, "c")}},
      {"keys without or sharing an identity", {mixed, mixed}},
      {"entered before stamped", {{{&late, "before"}}, {{&late, "after"}}}},
      {"with freed slots", {run(0, 50, "f"), run(40, 90, "g")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    late.id = 0;
    DenseMap one, all;
    if (c.eraseFirst) {
      for (DenseMap* m : {&one, &all}) {
        (*m)[&objs[5999]] = "x";
        (*m)[&objs[5998]] = "y";
        m->erase(&objs[5999]);
      }
    }
    for (const Items& items : c.steps) {
      for (const auto& [k, v] : items) one.insert_or_assign(k, v);
      const std::vector<std::pair<IdObj*, std::string>> copy(items.begin(), items.end());
      all.AssignAll(std::span<const std::pair<IdObj*, std::string>>(copy));
      late.id = std::uint64_t{3} << 24;  // stamped after its entry: still in the probe table
    }
    std::vector<std::pair<IdObj*, std::string>> a(one.begin(), one.end());
    std::vector<std::pair<IdObj*, std::string>> b(all.begin(), all.end());
    ASSERT_EQ(a, b);
    for (const auto& [k, v] : a) ASSERT_EQ(all.at(k), v);
    // The table works on as usual: erase, reuse after a clear.
    if (!b.empty()) {
      ASSERT_EQ(all.erase(b.front().first), 1u);
      ASSERT_FALSE(all.contains(b.front().first));
    }
    all.clear();
    all.AssignAll(std::span<const std::pair<IdObj*, std::string>>(run(0, 3, "r")));
    ASSERT_EQ(all.size(), 3u);
    ASSERT_EQ(all.at(&objs[2]), "r2");
  }
}

// The identity of a key that is one.
struct Self {
  static constexpr unsigned kLocalBits = 24;
  std::uint64_t operator()(std::uint64_t id) const { return id; }
};

TEST(NodeMap, AssignAllOnIdentityKeysAndPlainMaps) {
  // Keys that are identities themselves, past the first chunk sizes (8, 8, 16, ...) and a page;
  // and a map without a dense index, which assigns one by one.
  for (const std::size_t n :
       {std::size_t{8}, std::size_t{9}, std::size_t{1024}, std::size_t{1025}, std::size_t{8192},
        std::size_t{8193}, std::size_t{13'649}, std::size_t{20'000}}) {
    SCOPED_TRACE(n);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> items;
    for (std::uint64_t i = 0; i < n; ++i) {
      items.push_back({(std::uint64_t{5} << 24) | (i + 1), static_cast<std::uint32_t>(i)});
    }
    NodeMap<std::uint64_t, std::uint32_t, Self> dense;
    NodeMap<std::uint64_t, std::uint32_t> plain;
    dense.AssignAll(items);
    plain.AssignAll(items);
    for (auto& [k, v] : items) v += 1;
    dense.AssignAll(std::span(items).first(n / 2));
    ASSERT_EQ(dense.size(), n);
    ASSERT_EQ(plain.size(), n);
    std::size_t i = 0;
    for (const auto& [k, v] : dense) {
      ASSERT_EQ(k, items[i].first);
      ASSERT_EQ(v, i < n / 2 ? i + 1 : i);
      ASSERT_EQ(plain.at(k), i);
      ++i;
    }
  }
}

TEST(NodeMap, GrowsPastManyChunksWithValuesInPlace) {
  // Enough entries for the chunks to reach their largest size and repeat it; every value stays
  // where it was made and the probe table finds every key.
  std::vector<Obj> objs(200'000);
  NodeMap<Obj*, std::uint64_t> m;
  std::vector<const std::uint64_t*> addr;
  for (std::size_t i = 0; i < objs.size(); ++i) addr.push_back(&(m[&objs[i]] = i));
  ASSERT_EQ(m.size(), objs.size());
  std::size_t i = 0;
  for (const auto& [k, v] : m) {
    ASSERT_EQ(k, &objs[i]);
    ASSERT_EQ(&v, addr[i]);
    ++i;
  }
  for (std::size_t j = 0; j < objs.size(); j += 2) ASSERT_EQ(m.erase(&objs[j]), 1u);
  for (std::size_t j = 0; j < objs.size(); ++j) {
    ASSERT_EQ(m.contains(&objs[j]), j % 2 == 1);
    if (j % 2 == 1) {
      ASSERT_EQ(&m.at(&objs[j]), addr[j]);
    }
  }
}

TEST(NodeMap, ProbeTablesAtTheEdgeOfPooledMemory) {
  // Probe tables of 64 KiB and more are runs of arena blocks: tables just under, at and past
  // that size find every key through reserve, copy, move, swap and a refill after clear, and
  // give every run back when they die.
  std::vector<Obj> objs(13'000);
  const std::size_t held = HeldSlabBytes();
  for (const std::size_t n : {std::size_t{3072}, std::size_t{3073}, std::size_t{6144},
                              std::size_t{6145}, std::size_t{12'289}}) {
    SCOPED_TRACE(n);
    NodeMap<Obj*, std::uint64_t> m;
    if (n % 2 == 0) m.reserve(n);
    for (std::size_t i = 0; i < n; ++i) m[&objs[i]] = i;
    NodeMap<Obj*, std::uint64_t> copy = m;
    NodeMap<Obj*, std::uint64_t> moved = std::move(copy);
    swap(moved, m);
    m.clear();
    for (std::size_t i = n / 2; i < n; ++i) m[&objs[i]] = i + 1;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(moved.at(&objs[i]), i);
      ASSERT_EQ(m.contains(&objs[i]), i >= n / 2);
    }
    ASSERT_FALSE(moved.contains(&objs[n]));
  }
  EXPECT_EQ(HeldSlabBytes(), held);
}

// A value wider in alignment than the key, and one that owns memory.
struct alignas(16) Wide {
  std::uint64_t a = 0;
  std::uint32_t b = 0;
  bool operator==(const Wide&) const = default;
};
template <class V>
V valueAt(std::size_t i) {
  if constexpr (std::is_same_v<V, std::string>) {
    return "v" + std::to_string(i) + std::string(20, 'x');
  } else if constexpr (std::is_same_v<V, Wide>) {
    return Wide{i * 3, static_cast<std::uint32_t>(i)};
  } else {
    return static_cast<V>(i * 7 + 1);
  }
}

// Entries of n keys, with values of type V, every one where it was made and in insertion order;
// then a third erased and their slots taken by new keys, then a clear and a refill.
template <class V, class Map>
void checkStorage(std::size_t n) {
  SCOPED_TRACE(n);
  const auto key = [](std::size_t i) { return (std::uint64_t{1} << 24) | (i + 1); };
  Map m;
  std::vector<std::uint64_t> order;
  std::unordered_map<std::uint64_t, std::pair<V, const V*>> model;  // value and its place
  const auto add = [&](std::size_t i) {
    V& v = m[key(i)];
    v = valueAt<V>(i);
    order.push_back(key(i));
    model[key(i)] = {v, &v};
  };
  const auto expectSame = [&] {
    ASSERT_EQ(m.size(), model.size());
    ASSERT_EQ(m.empty(), model.empty());
    std::size_t at = 0;
    for (const auto& [k, v] : m) {
      ASSERT_LT(at, order.size());
      ASSERT_EQ(k, order[at++]);
      ASSERT_EQ(v, model.at(k).first);
      ASSERT_EQ(&v, model.at(k).second) << "a value moved";
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(&v) % alignof(V), 0u);
    }
    ASSERT_EQ(at, order.size());
    for (const auto& [k, e] : model) ASSERT_EQ(&m.at(k), e.second);
  };
  for (std::size_t i = 0; i < n; ++i) add(i);
  expectSame();
  for (std::size_t i = 0; i < n; i += 3) {
    ASSERT_EQ(m.erase(key(i)), 1u);
    model.erase(key(i));
  }
  std::erase_if(order, [&](std::uint64_t k) { return !model.contains(k); });
  for (std::size_t i = n; i < n + n / 3; ++i) add(i);  // into the freed slots
  expectSame();
  const Map copy = m;
  ASSERT_EQ(copy, m);
  m.clear();
  ASSERT_EQ(m.begin(), m.end());
  ASSERT_FALSE(m.contains(key(0)));
  model.clear();
  order.clear();
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 20); ++i) add(i + 7);
  expectSame();
}

TEST(NodeMap, KeysAndValuesKeptApartAcrossChunkEdges) {
  // Chunks double from 8 slots up to the largest power of two that fits a pooled block, then
  // hold as many as fill one: for 4-byte values the edges lie at 8, 16, ..., 8192, 13648, and
  // 19104; other value sizes have theirs within the same range.
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{9}, std::size_t{8192},
        std::size_t{8193}, std::size_t{13'648}, std::size_t{13'649}, std::size_t{40'000}}) {
    checkStorage<std::uint32_t, NodeMap<std::uint64_t, std::uint32_t>>(n);
    checkStorage<std::uint32_t, NodeMap<std::uint64_t, std::uint32_t, Self>>(n);
    checkStorage<std::uint8_t, NodeMap<std::uint64_t, std::uint8_t>>(n);
    checkStorage<Wide, NodeMap<std::uint64_t, Wide, Self>>(n);
    checkStorage<std::string, NodeMap<std::uint64_t, std::string>>(n);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(NodeMap, IteratorsGiveViewsOfTheTablesEntries) {
  // However an entry is bound, its value is the table's own; a copy out is a plain pair.
  NodeMap<std::uint64_t, std::uint32_t> m{{5, 10}, {3, 20}};
  for (auto [k, v] : m) v += static_cast<std::uint32_t>(k);
  for (auto&& e : m) e.second *= 2;
  m.find(3)->second += 1;
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> out(m.begin(), m.end());
  EXPECT_EQ(out, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{5, 30}, {3, 47}}));
  EXPECT_EQ(m, (std::unordered_map<std::uint64_t, std::uint32_t>{{3, 47}, {5, 30}}));
  EXPECT_FALSE(m == (std::unordered_map<std::uint64_t, std::uint32_t>{{3, 47}, {5, 31}}));
  EXPECT_EQ(erase_if(m, [](const auto& e) { return e.second == 30; }), 1u);
  EXPECT_EQ(m.begin()->first, 3u);
}

TEST(NodeSet, MatchesUnorderedSet) {
  std::vector<Obj> objs(2000);
  const auto keys = pointerKeys(objs);
  std::mt19937 rng(7);
  NodeSet<Obj*> s;
  std::unordered_set<Obj*> model;
  std::vector<Obj*> order;
  for (int step = 0; step < 20000; ++step) {
    Obj* k = keys[rng() % keys.size()];
    switch (rng() % 5) {
      case 0:
      case 1: {
        const bool made = s.insert(k).second;
        EXPECT_EQ(made, model.insert(k).second);
        if (made) order.push_back(k);
        break;
      }
      case 2: {
        const std::size_t n = model.erase(k);
        EXPECT_EQ(s.erase(k), n);
        if (n) order.erase(std::find(order.begin(), order.end(), k));
        break;
      }
      case 3:
        EXPECT_EQ(s.contains(k), model.contains(k));
        EXPECT_EQ(s.find(k) != s.end(), model.contains(k));
        break;
      default:
        if (rng() % 200 == 0) {
          s.clear();
          model.clear();
          order.clear();
        }
        break;
    }
  }
  ASSERT_EQ(s.size(), model.size());
  EXPECT_EQ(std::vector<Obj*>(s.begin(), s.end()), order);
  EXPECT_EQ(s, NodeSet<Obj*>(s));
}

}  // namespace
}  // namespace osk
