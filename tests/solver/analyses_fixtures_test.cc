// The program-wide analyses' diagnostics through the whole "solver" pass, as fixtures.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::solver {
namespace {

TEST(AnalysesFixtures, Testdata) {
  testsupport::CheckFixtureDir(testsupport::SourceDir() + "/tests/solver/analyses_data", "solver");
}

}  // namespace
}  // namespace osk::solver
