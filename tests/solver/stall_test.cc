// Valid programs whose compile-time evaluation once stalled on a false cycle, one case per file
// of stall_data/: each must be typed in full with no diagnostic.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::testsupport {
namespace {

TEST(StallFixtures, Testdata) {
  CheckFixtureDir(SourceDir() + "/tests/solver/stall_data", "solver");
}

}  // namespace
}  // namespace osk::testsupport
