// The top-level functions a program uses as values rather than only calls, recorded before the
// solver pass's walk so that the walk reaches them through any mention.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth_util.h"

namespace osk::solver::testing {
namespace {

// The recorded declarations as "<key path> <name>", sorted.
Rows fnValues(const Program& p) {
  Rows out;
  for (ast::ValueDecl* d : p.ctx().FnValueDecls) out.push_back(testsupport::Describe(p.ctx(), d));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FnValues, FunctionsUsedAsValues) {
  Program p(R"(import { run } from "@util"
fn passed() i32 { return 1 }
fn stored() i32 { return 2 }
fn returned() i32 { return 3 }
fn called() i32 { return 4 }
fn both() i32 { return 5 }
fn generic(known T: type) i32 { return 6 }
struct S { n: i32 }
fn (s: S) method() i32 { return 7 }
fn apply(f: fn() i32) i32 { return f() }
fn pick() fn() i32 {
  return returned
}
fn main(s: S) {
  apply(passed)
  con f = stored
  con n = called()
  both()
  apply(both)
  con m = s.method()
  con g = generic
  fn inner() i32 { return 8 }
  con h = inner
  con r = run()
}
// --- std:@util-0.0.1/package.osk
export fn run() i32 {
  return helper2(helper)
}
fn helper() i32 { return 9 }
fn helper2(f: fn() i32) i32 { return f() }
)");
  EXPECT_EQ(fnValues(p), (Rows{
                             "main.osk both",
                             "main.osk passed",
                             "main.osk returned",
                             "main.osk stored",
                             "util:0.0.1:package.osk helper",
                         }));
  // The walk reaches them through their mention.
  const Rows reached = p.reachable();
  EXPECT_NE(std::find(reached.begin(), reached.end(), "stored"), reached.end());
  EXPECT_NE(std::find(reached.begin(), reached.end(), "helper"), reached.end());
}

}  // namespace
}  // namespace osk::solver::testing
