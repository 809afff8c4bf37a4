// Interned environments: ids by bindings whichever way they are made, lookups past the short
// scan, values newer than every bound one, large environments that share what a binding leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transform/solver/env_impl.h"

namespace osk::solver {
namespace {

intern::Index I(std::uint32_t v) { return intern::Index{v}; }

TEST(EnvTable, ExtendingAndInterningAgreeOnIds) {
  EnvTable t;
  // Twelve names, bound one by one (past the scan of short environments), and all at once.
  Bindings all;
  EnvID grown = emptyEnv;
  for (int i = 11; i >= 0; --i) {
    const std::string name = "n" + std::to_string(i);
    all[name] = I(100 + i);
    grown = t.Child(grown, name, I(100 + i));
  }
  EXPECT_EQ(t.Intern(all), grown);
  EXPECT_EQ(t.Map(grown), all);
  for (const auto& [name, value] : all) EXPECT_EQ(t.Lookup(grown, name), value);
  EXPECT_EQ(t.Lookup(grown, "n12"), std::nullopt);
  EXPECT_EQ(t.Lookup(grown, "m"), std::nullopt);
  EXPECT_EQ(t.Count(grown), 12u);

  // Rebinding to the same value is the same environment; to a new one, a new environment
  // that interning its map finds again (a newer handle than any bound included).
  EXPECT_EQ(t.Child(grown, "n3", I(103)), grown);
  const EnvID newer = t.Child(grown, "n3", I(5000));
  EXPECT_NE(newer, grown);
  all["n3"] = I(5000);
  EXPECT_EQ(t.Intern(all), newer);
  EXPECT_EQ(t.Lookup(newer, "n3"), I(5000));
  EXPECT_EQ(t.Lookup(grown, "n3"), I(103));
  EXPECT_EQ(t.Child(grown, "n3", I(5000)), newer);
  // Ids are dense in order of first making.
  EXPECT_EQ(static_cast<std::uint32_t>(newer), 13u);
  EXPECT_EQ(t.Text(t.Child(emptyEnv, "b", I(2))), "b=2;");
  EXPECT_EQ(t.Intern({}), emptyEnv);
}

TEST(EnvTable, ValueBoundBeforeUnderAnotherNameStillFindsItsEnvironments) {
  EnvTable t;
  // "a" counts ahead of "b": b's next value was a's earlier, never b's, so b's environments are
  // new; binding b back to a value it had finds the earlier environment again.
  EnvID env = t.Child(t.Child(emptyEnv, "a", I(1)), "b", I(1));
  for (std::uint32_t v = 2; v <= 5; ++v) env = t.Child(env, "a", I(v));
  const EnvID b2 = t.Child(env, "b", I(2));
  EXPECT_NE(b2, env);
  EXPECT_EQ(t.Lookup(b2, "b"), I(2));
  EXPECT_EQ(t.Child(env, "b", I(1)), env);
  EXPECT_EQ(t.Child(t.Child(b2, "b", I(3)), "b", I(2)), b2);
  // Nine names share the bits of eight: a binding under a name whose bit another name set is
  // looked up and still found only where it is.
  Bindings nine;
  for (int i = 0; i < 9; ++i) nine["x" + std::to_string(i)] = I(7);
  const EnvID all = t.Intern(nine);
  EXPECT_EQ(t.Count(all), 9u);
  EXPECT_EQ(t.Child(all, "x8", I(7)), all);
  nine.erase("x8");
  EXPECT_EQ(t.Child(t.Intern(nine), "x8", I(7)), all);
  // Values past the tracked range are always looked up.
  const EnvID huge = t.Child(emptyEnv, "h", I(0xFFFF0000u));
  EXPECT_EQ(t.Child(t.Child(huge, "h", I(9)), "h", I(0xFFFF0000u)), huge);
}

// Past the flat ones, environments are tries: made one binding at a time or at once, in any
// order, equal bindings are one environment, and every binding reads back from every step.
TEST(EnvTable, LargeEnvironmentsAgreeWhicheverWayTheyAreMade) {
  EnvTable t;
  constexpr int kNames = 70;
  Bindings all;
  std::vector<EnvID> steps;
  EnvID grown = emptyEnv;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = "v" + std::to_string(i * 13 % kNames);
    all[name] = I(1000 + i);
    grown = t.Child(grown, name, I(1000 + i));
    steps.push_back(grown);
  }
  EXPECT_EQ(t.Count(grown), static_cast<std::size_t>(kNames));
  EXPECT_EQ(t.Intern(all), grown);
  EXPECT_EQ(t.Map(grown), all);
  // Bound the other way round, the names meet in another order: the same trie.
  EnvID back = emptyEnv;
  for (auto it = all.rbegin(); it != all.rend(); ++it) back = t.Child(back, it->first, it->second);
  EXPECT_EQ(back, grown);
  for (int i = 0; i < kNames; ++i) {
    const std::string name = "v" + std::to_string(i * 13 % kNames);
    EXPECT_EQ(t.Lookup(grown, name), I(1000 + i));
    EXPECT_EQ(t.Lookup(steps[static_cast<std::size_t>(i)], name), I(1000 + i));
    if (i > 0) {
      EXPECT_EQ(t.Lookup(steps[static_cast<std::size_t>(i - 1)], name), std::nullopt);
    }
  }
  EXPECT_EQ(t.Lookup(grown, "w"), std::nullopt);
  // Rebinding: the same value is the same environment; a new one replaces, and back again.
  EXPECT_EQ(t.Child(grown, "v13", I(1001)), grown);
  const EnvID other = t.Child(grown, "v13", I(5));
  EXPECT_NE(other, grown);
  EXPECT_EQ(t.Count(other), static_cast<std::size_t>(kNames));
  EXPECT_EQ(t.Lookup(other, "v13"), I(5));
  EXPECT_EQ(t.Child(other, "v13", I(1001)), grown);
  // The step from flat to trie: seventeen bindings, either way.
  Bindings seventeen;
  for (int i = 0; i < 17; ++i) seventeen["s" + std::to_string(i)] = I(i + 1);
  Bindings sixteen = seventeen;
  sixteen.erase("s9");
  EXPECT_EQ(t.Child(t.Intern(sixteen), "s9", I(10)), t.Intern(seventeen));
  EXPECT_EQ(t.Text(t.Intern(seventeen)), canonicalEnvText(seventeen));
}

// A block that binds many names one after another: each binding adds a few nodes to the table,
// never a copy of every binding made before it.
TEST(EnvTable, BindingNamesOneByOneGrowsTheTableLinearly) {
  const auto bytesFor = [](int n) {
    EnvTable t;
    EnvID env = emptyEnv;
    for (int i = 0; i < n; ++i) env = t.Child(env, "x" + std::to_string(i), I(i + 1));
    EXPECT_EQ(t.Lookup(env, "x0"), I(1));
    EXPECT_EQ(t.Lookup(env, "x" + std::to_string(n - 1)), I(n));
    return t.Bytes();
  };
  constexpr int kNames = 4000;
  // Copies would hold kNames * kNames / 2 bindings of 8 bytes.
  EXPECT_LT(bytesFor(kNames), std::size_t{1000} * kNames);
  EXPECT_LT(bytesFor(2 * kNames), 3 * bytesFor(kNames));
}

}  // namespace
}  // namespace osk::solver
