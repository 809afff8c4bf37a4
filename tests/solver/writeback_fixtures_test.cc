// Programs through the solver pass with what its write-back stamps into the context: one case
// per file of writeback_data/, read as the program with its node types ("node:" markers) and
// the diagnostics of the run.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::testsupport {
namespace {

TEST(WritebackFixtures, Testdata) {
  CheckFixtureDir(SourceDir() + "/tests/solver/writeback_data", "solver");
}

}  // namespace
}  // namespace osk::testsupport
