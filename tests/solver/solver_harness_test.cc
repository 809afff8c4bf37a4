// The solver's stand-in pass and the markers that read its answers back: every form renders
// to the text that produced it.
#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/solver_run.h"
#include "transform/context.h"
#include "transform/solver/solver.h"

namespace osk::testsupport {
namespace {

TEST(SolverHarness, LeavesTheAnalyzerInTheContext) {
  Outcome o = Compile("con x = 1\n", "solver");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_FALSE(o.error.has_value());
  EXPECT_NE(solver::AnalyzerOf(*o.ctx), nullptr);
  EXPECT_EQ(o.rendered, o.text);
}

// A caret and a spelled-out span; a span that no expression has; a run that stops before the
// solver.
TEST(SolverHarness, AnswerMarkersRoundTrip) {
  CheckFixture(R"(con x = 1
//@1+3 type: <no node>
//      ^ type: i32
con y = 2
//      ^ value: 2
)",
               "solver");
  CheckFixture(R"(con x = 1
//      ^ type: <not solved>
)",
               "markers");
}

TEST(SolverHarness, SnippetHelpers) {
  Outcome o = Compile("con x = 1\n", "solver");
  EXPECT_EQ(TypeOf(o, "main.osk", "1"), "i32");
  EXPECT_EQ(TypeOf(o, "main.osk", "nothing"), "<no snippet>");
  EXPECT_EQ(ValueOf(o, "other.osk", "1"), "<no file>");
}

}  // namespace
}  // namespace osk::testsupport
