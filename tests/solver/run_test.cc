// The whole-program analysis run: what it seeds, and how a run that stalls or runs out of steps
// is reported (where, and how often).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solved_program.h"
#include "transform/context.h"

namespace osk::solver {
namespace {

using testing::Probe;
using testing::Solved;

TEST(AnalyzeProgram, ACleanProgramLeavesNothingPendingAndReportsNothing) {
  Solved s(R"(struct P {
  x: i32 = 3,
  y: *con P,
}
enum E { A, B(P) }
mut m = P{ x: 1, y: 0 }
fn f(a: i32, b: [4]u8) i32 {
  con c = (a, 1, "s")
  mut d: [2]u8 = [2]u8[1, 2]
  return 2
}
)");
  EXPECT_TRUE(s.a->sol->Pending().empty());
  EXPECT_TRUE(s.ctx().Diagnostics.empty());
  // The field default is typed and the field type resolved. A binding's annotation is
  // resolved, but nothing inside it is asked about; a parameter's is walked like the rest.
  ast::StructExpr* p = ast::As<ast::StructExpr>(s.decl("P")->Value);
  EXPECT_EQ(s.fmt(s.answer(KindType, p->Fields[0].Default.get())), "i32");
  const auto asked = [&](Kind k, ast::Node* n) {
    return s.a->sol->Registered(s.a->sol->Find(Key{k, n->NodeID(), {}, emptyEnv}.Sched()));
  };
  auto* param = ast::As<ast::ArrayType>(s.arrow("f")->Params[1].Type);
  EXPECT_EQ(s.fmt(s.resolved(param)), "[4]u8");
  EXPECT_TRUE(asked(KindType, param->Length.get()));
  auto* local = s.find<ast::ValueDecl>("mut d: [2]u8 = [2]u8[1, 2]");
  auto* annotation = ast::As<ast::ArrayType>(local->Type);
  EXPECT_EQ(s.fmt(s.resolved(annotation)), "[2]u8");
  EXPECT_FALSE(asked(KindType, annotation));
  EXPECT_FALSE(asked(KindType, annotation->Length.get()));
  EXPECT_FALSE(asked(KindType, annotation->Element.get()));
}

// Out of steps: one report, at the first question left pending (in registration order) that
// has a place: here a question about the first literal, whose value the budget cut off.
TEST(AnalyzeProgram, BudgetExceeded) {
  Solved s("mut a = 1\nmut b = 2\nmut c = 3\n", false);
  ASSERT_TRUE(s.a->AnalyzeProgram(4));
  EXPECT_FALSE(s.a->sol->Pending().empty());
  EXPECT_EQ(testsupport::DiagLines(s.o),
            (std::vector<std::string>{
                "main.osk:1:9+1 comptimeBudgetExceeded: compile-time evaluation did not terminate "
                "within the step budget (a runaway loop or unbounded recursion)"}));
}

// A stall whose pending questions have no place is reported at file level of the entry.
TEST(AnalyzeProgram, StallWithoutPlace) {
  Solved s("con z = 0\n", false);
  s.a->sol->Add(std::make_unique<Probe>(Key{KindExec, 1, {}, emptyEnv},
                                        [](Analyzer&) { return Step::Blocked(sched::kNoKey); }));
  ASSERT_TRUE(s.a->AnalyzeProgram(kComptimeStepBudget));
  EXPECT_EQ(testsupport::DiagLines(s.o),
            (std::vector<std::string>{"main.osk:1:1+0 unresolvableCycle: compile-time "
                                      "evaluation stalled on an unresolvable cycle"}));
}

// A stalled value of a call that an all-known function makes to itself: once per function,
// in place of the cycle report.
TEST(AnalyzeProgram, KnownRecursion) {
  Solved s(R"(fn rec(known n: i32) i32 {
  con a = rec(n)
  return rec(n)
}
fn other(known n: i32, x: i32) i32 {
  return other(n, x)
}
)",
           false);
  const auto stall = [&](ast::Node* call) {
    const Key k{KindValue, call->NodeID(), {}, emptyEnv};
    s.a->sol->Add(
        std::make_unique<Probe>(k, [](Analyzer&) { return Step::Blocked(sched::kNoKey); }));
  };
  for (const char* call : {"rec(n)", "other(n, x)"}) stall(s.find<ast::CallExpr>(call));
  auto* second =
      ast::As<ast::ReturnStmt>(ast::As<ast::Block>(s.arrow("rec")->Body)->Stmts[1])->Value.get();
  stall(second);
  ASSERT_TRUE(s.a->AnalyzeProgram(kComptimeStepBudget));
  EXPECT_EQ(testsupport::DiagLines(s.o),
            (std::vector<std::string>{
                "main.osk:2:11+6 knownRecursion: known evaluation of \"rec\" recurses on itself"}));
}

}  // namespace
}  // namespace osk::solver
