/*
 * Checks the mapping from a target name to its pair of system and architecture, and the error
 * given for a name that is not known.
 */
#include "driver/target.h"

#include <gtest/gtest.h>

namespace osk::driver {
namespace {

TEST(Target, AcceptedNames) {
  const struct {
    const char* name;
    Target want;
  } cases[] = {
      {"", {"wasm", "wasm32"}},
      {"wasm", {"wasm", "wasm32"}},
      {"x86-64", {"none", "x86-64"}},
      {"x86-32", {"none", "x86-32"}},
      {"arm64", {"none", "arm64"}},
      {"arm32", {"none", "arm32"}},
      {"risc-v-64", {"none", "risc-v-64"}},
      {"x86-64-linux", {"linux", "x86-64"}},
      {"x86-32-linux", {"linux", "x86-32"}},
      {"arm64-linux", {"linux", "arm64"}},
      {"arm32-linux", {"linux", "arm32"}},
      {"risc-v-64-linux", {"linux", "risc-v-64"}},
  };
  for (const auto& c : cases) {
    auto t = ResolveTarget(c.name);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(*t, c.want) << c.name;
  }
}

TEST(Target, RejectedNames) {
  // Matching is exact: case, a trailing space, underscores and word order all matter, and the
  // pair's own parts, "wasm32" and "none", are not names.
  for (const char* name : {"wasm32", "linux-x64", "WASM", "x86-64 ", "x86_64", "riscv64", "none"}) {
    auto t = ResolveTarget(name);
    ASSERT_FALSE(t) << name;
  }
  EXPECT_EQ(
      ResolveTarget("wasm32").error().Message(),
      "unsupported target \"wasm32\" (known: wasm, x86-64-linux, arm64-linux, x86-32-linux, arm32-linux, "
      "risc-v-64-linux, x86-64, x86-32, arm64, arm32, risc-v-64)");
}

}  // namespace
}  // namespace osk::driver
