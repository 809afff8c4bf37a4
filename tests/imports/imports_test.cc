// The imports pass: loading of project files, the prelude and packages, member checks, and
// the diagnostics and errors of bad imports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace osk::imports {
namespace {

using testsupport::CheckFixtureDir;
using testsupport::SourceDir;

TEST(Imports, Fixtures) { CheckFixtureDir(SourceDir() + "/tests/imports/testdata", "imports"); }

}  // namespace
}  // namespace osk::imports
