// `try` and `catch` over the well-known Optional and Result: the type of a catch is the success
// payload, its value the payload, the default, or a propagation of the failure. The subjects'
// answers are given by hand (instances of generic types are not made by the solver itself).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solved_program.h"
#include "transform/context.h"

namespace osk::solver {
namespace {

using testing::Probe;
using testing::Solved;

const char* kProgram = R"(enum Mine {
  Ok(i32),
  No,
}
fn f(x: i32) {
  con a = x catch 5
  con b = try x
  con c = x catch { 6 }
}
)";

struct CatchFixture {
  Solved s{kProgram, false};
  Index optional{};  // Optional(i32): Some(i32), None
  Index result{};    // Result(bool, i32): Ok(i32), Err(bool)
  ast::CatchExpr* withDefault = s.find<ast::CatchExpr>("x catch 5");
  ast::CatchExpr* propagate = s.find<ast::CatchExpr>("try x");
  ast::CatchExpr* withBlock = s.find<ast::CatchExpr>("x catch { 6 }");

  CatchFixture() {
    Analyzer& a = *s.a;
    const auto instance = [&](ast::ValueDecl* callee, std::vector<Index> args,
                              std::vector<intern::VariantEntry> variants) {
      intern::OriginKey o{intern::OriginInstance, nullptr, callee, s.pool().SeqIntern(args)};
      return s.pool().Intern(intern::EnumType{o, std::move(variants)});
    };
    optional = instance(s.ctx().WellKnown.Optional, {a.i32()}, {{"Some", {a.i32()}}, {"None", {}}});
    result = instance(s.ctx().WellKnown.Result, {a.prim(intern::PrimBool), a.i32()},
                      {{"Ok", {a.i32()}}, {"Err", {a.prim(intern::PrimBool)}}});
  }
  // Every subject answers the given question with h.
  void subjectsAre(Kind k, Index h) {
    for (ast::CatchExpr* c : {withDefault, propagate, withBlock}) {
      s.a->sol->Add(std::make_unique<Probe>(Key{k, c->Subject->NodeID(), {}, emptyEnv},
                                            [h](Analyzer&) { return Step::Done(answerOf(h)); }));
    }
  }
  Index enumValue(Index type, std::int64_t variant, std::vector<Index> payload) {
    return s.pool().Intern(intern::EnumValue{type, variant, s.pool().SeqIntern(payload)});
  }
};

TEST(Catch, TypeIsTheSuccessPayloadOfOptionalAndResult) {
  for (const bool useResult : {false, true}) {
    CatchFixture f;
    f.subjectsAre(KindType, useResult ? f.result : f.optional);
    ASSERT_TRUE(f.s.a->AnalyzeProgram(kComptimeStepBudget));
    for (ast::CatchExpr* c : {f.withDefault, f.propagate, f.withBlock})
      EXPECT_EQ(f.s.fmt(f.s.answer(KindType, c)), "i32") << useResult;
  }
}

TEST(Catch, AUserEnumWithAnOkVariantHasNoCatchType) {
  CatchFixture f;
  // The handle the declaration resolves to: declared types are their declaration.
  const Index mine =
      f.s.pool().Intern(intern::EnumType{{intern::OriginDeclared, f.s.decl("Mine")}, {}});
  f.subjectsAre(KindType, mine);
  ASSERT_TRUE(f.s.a->AnalyzeProgram(kComptimeStepBudget));
  EXPECT_EQ(f.s.resolved(f.s.decl("Mine")->Value.get()), mine);
  EXPECT_EQ(f.s.pool().Get(mine).As<intern::EnumType>()->Variants.size(), 2u);
  EXPECT_EQ(f.s.answer(KindType, f.withDefault), Index{});
}

TEST(Catch, ValueOfASuccessIsItsPayloadUnderEveryForm) {
  CatchFixture f;
  const Index seven = f.s.a->intVal(7, f.s.a->i32());
  f.subjectsAre(KindValue, f.enumValue(f.optional, 0, {seven}));
  ASSERT_TRUE(f.s.a->AnalyzeProgram(kComptimeStepBudget));
  for (ast::CatchExpr* c : {f.withDefault, f.propagate, f.withBlock}) {
    Step st;
    f.s.ask([&](Analyzer& x) { return st = x.solveValue(c, emptyEnv); });
    ASSERT_EQ(st.Status, sched::StatusDone);
    EXPECT_EQ(Index{st.Result.Word}, seven);
  }
}

TEST(Catch, ValueOfAFailurePropagatesOrTakesTheDefault) {
  CatchFixture f;
  const Index none = f.enumValue(f.optional, 1, {});
  f.subjectsAre(KindValue, none);
  ASSERT_TRUE(f.s.a->AnalyzeProgram(kComptimeStepBudget));
  const auto value = [&](ast::CatchExpr* c) {
    Step st;
    f.s.ask([&](Analyzer& x) { return st = x.solveValue(c, emptyEnv); });
    return st;
  };
  EXPECT_EQ(value(f.propagate), Step::Propagated(answerOf(none)));
  EXPECT_EQ(f.s.fmt(Index{value(f.withDefault).Result.Word}), "5");
}

}  // namespace
}  // namespace osk::solver
