// Programs through the passes and the solver, one case per file of dispatch_data/: expected
// types, identifiers, fields and indexing, operator methods, overload selection and method
// dispatch, each read as the program with the types, values and diagnostics the solver finds.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::testsupport {
namespace {

TEST(DispatchFixtures, Testdata) {
  CheckFixtureDir(SourceDir() + "/tests/solver/dispatch_data", "solver");
}

}  // namespace
}  // namespace osk::testsupport
