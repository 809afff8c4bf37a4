// Programs through the passes and the solver, one case per file of testdata/: each reads as the
// program with the types, values and diagnostics the solver finds for it (see
// support/solver_run.h for the answer markers).
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::testsupport {
namespace {

TEST(SolverFixtures, Testdata) {
  CheckFixtureDir(SourceDir() + "/tests/solver/testdata", "solver");
}

}  // namespace
}  // namespace osk::testsupport
