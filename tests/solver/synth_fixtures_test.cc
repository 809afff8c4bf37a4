// Programs through the solver pass with the diagnostics of synthesized operator calls and of
// method calls without a method, one case per file of synth_data/.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::testsupport {
namespace {

TEST(SynthFixtures, Testdata) {
  CheckFixtureDir(SourceDir() + "/tests/solver/synth_data", "solver");
}

}  // namespace
}  // namespace osk::testsupport
