// Whole programs through the passes and the solver, one case per file of integ_data/: run-time
// and compile-time calls through overloads, methods, operator methods and function values,
// inferred known parameters, union receivers, and the diagnostics of typing that no narrower
// fixture raises, each read as the program with the types, values and diagnostics it must give.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::testsupport {
namespace {

TEST(IntegFixtures, Testdata) {
  CheckFixtureDir(SourceDir() + "/tests/solver/integ_data", "solver");
}

}  // namespace
}  // namespace osk::testsupport
