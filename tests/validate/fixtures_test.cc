// The validate pass over whole programs: one fixture per diagnostic kind (tests/validate/testdata),
// each program with every expected diagnostic as a marker under the offending text.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace osk::validate {
namespace {

TEST(ValidateFixtures, EveryKind) {
  testsupport::CheckFixtureDir(testsupport::SourceDir() + "/tests/validate/testdata", "validate");
}

}  // namespace
}  // namespace osk::validate
