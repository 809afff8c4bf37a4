// Interned environments: ids by bindings whichever way they are made, lookups past the short
// scan, values newer than every bound one.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace osk::solver
