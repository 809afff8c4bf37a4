// The write-back's checks over whole programs. Each file of wbchecks_data/ is a program with the
// diagnostics of the write-back checks (expressions, calls, flow coercions, C interop and
// declarations) written under the offending text; the fixture renders them by position, so
// the order in which the checks run on one node is shown here from the report order instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/harness.h"

namespace osk::testsupport {
namespace {

TEST(WritebackChecks, Fixtures) {
  CheckFixtureDir(SourceDir() + "/tests/solver/wbchecks_data", "solver");
}

// The diagnostics of the run that start at a place of main.osk ("line:" or "line:column+"),
// notes included, in report order.
std::vector<std::string> reportedAt(const Outcome& o, const std::string& at) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : DiagLines(o)) {
    if (line.starts_with("  = ")) {
      if (inside) out.push_back(line);
      continue;
    }
    inside = line.starts_with("main.osk:" + at);
    if (inside) out.push_back(line);
  }
  return out;
}

TEST(WritebackChecks, SeveralChecksOnOneNodeReportInTheWalksOrder) {
  // A call: the flow into the annotated binding, then the argument count; the known-argument
  // checks go parameter by parameter, the runtime-argument check before the type check; an
  // opaque value before the count of a C call.
  const Outcome o = Compile(R"(import { c } from "@c"
c_struct FILE
c_fn make() c.FILE
fn two(x: i32, y: i32) i32 { return x + y }
fn pairK(known a: i32, known b: i32) i32 { return a + b }
fn f() {
  mut m = 1
  mut s: [*con]u8 = two(1)
  mut k = pairK(m, true)
  mut v = c.make(1)
}
)",
                            "solver");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(reportedAt(o, "8:21+"),
            (std::vector<std::string>{
                "main.osk:8:21+6 notAssignable: cannot assign i32 to [*con]u8",
                "  = expected type declared here @ main.osk:8:10+8",
                "main.osk:8:21+6 arityMismatch: \"two\" expects 2 argument(s), got 1",
                "  = function defined here @ main.osk:4:4+3",
            }));
  EXPECT_EQ(reportedAt(o, "9:"),
            (std::vector<std::string>{
                "main.osk:9:17+1 nonKnownArgToKnownParam: argument to known parameter \"a\" is "
                "not known at compile time",
                "main.osk:9:20+4 knownArgTypeMismatch: known argument \"b\" has type bool, "
                "expected i32",
            }));
  EXPECT_EQ(reportedAt(o, "10:11+"),
            (std::vector<std::string>{
                "main.osk:10:11+9 cOpaqueByValue: c.FILE is or contains an opaque c_struct: it "
                "has no size and can only be used behind a pointer",
                "main.osk:10:11+9 arityMismatch: \"make\" expects 0 argument(s), got 1",
                "  = function defined here @ main.osk:3:1+18",
            }));
}

}  // namespace
}  // namespace osk::testsupport
