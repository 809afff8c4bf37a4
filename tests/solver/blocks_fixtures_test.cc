// Programs through the passes and the solver for blocks, conditional expressions and arrows,
// placeholders, narrowing and pattern bindings: one case per file of blocks_data/, each read as
// the program with the types and diagnostics the solver finds (support/solver_run.h).
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::testsupport {
namespace {

TEST(BlocksFixtures, Testdata) {
  CheckFixtureDir(SourceDir() + "/tests/solver/blocks_data", "solver");
}

}  // namespace
}  // namespace osk::testsupport
