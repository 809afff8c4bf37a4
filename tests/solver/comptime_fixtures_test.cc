// Compile-time evaluation over whole programs run through the passes and the solver, one case
// per file of testdata/comptime: each reads as the program with the values the solver finds.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::testsupport {
namespace {

TEST(ComptimeFixtures, Testdata) {
  CheckFixtureDir(SourceDir() + "/tests/solver/testdata/comptime", "solver");
}

}  // namespace
}  // namespace osk::testsupport
