// Overload selection: exact matches before conversions, the error-channel tie-break under a
// catch, ties kept by the earlier candidate, AmbiguousCall with its notes in candidate order,
// explicit and inferred known parameters; and the index of the overload set of a name against
// the plain scan it replaces. Argument and parameter types are fixed answers, so each case
// shows the types selection sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dispatch_util.h"

namespace osk::solver {
namespace {

using testing::Resolved;

// A program whose identifiers in type position stand for fixed types: primitives by name,
// declared types by their declaration, and the names in `extra`.
struct Overloads {
  Resolved r;
  std::map<std::string, Index, std::less<>> extra;
  std::set<std::string, std::less<>> unresolved;  // names whose resolution fails

  explicit Overloads(std::string_view src) : r(src) {}

  Index typeNamed(std::string_view name) {
    if (auto it = extra.find(name); it != extra.end()) return it->second;
    if (auto k = Analyzer::primKindByName(name)) return r.prim(*k);
    return r.declared(name);
  }
  // Fixes the answer of every parameter and return type of main.osk's free functions.
  void fixSignatures(EnvID env = emptyEnv) {
    for (ast::Decl d : r.main()->Decls) {
      auto* v = ast::As<ast::ValueDecl>(d);
      auto* a = v != nullptr ? ast::As<ast::ArrowExpr>(v->Value) : nullptr;
      if (a == nullptr || a->Receiver != nullptr) continue;
      for (ast::Param& p : a->Params) {
        auto* id = ast::As<ast::Ident>(p.Type);
        if (id == nullptr) continue;
        if (unresolved.contains(id->Name)) {
          r.fails(Key{KindResolvedType, id->NodeID(), {}, env});
        } else {
          r.resolvesTo(p.Type, typeNamed(id->Name), env);
        }
      }
      if (auto* id = ast::As<ast::Ident>(a->Return))
        r.resolvesTo(a->Return, typeNamed(id->Name), env);
    }
  }
  // The call with that source text, its arguments typed as named ("" for a failed type).
  ast::CallExpr* call(std::string_view text, std::vector<std::string> argTypes, int nth = 0) {
    auto* c = r.find<ast::CallExpr>(text, nth);
    for (std::size_t i = 0; i < argTypes.size(); ++i) {
      if (argTypes[i].empty()) {
        r.fails(Key{KindType, c->Args[i]->NodeID(), {}, emptyEnv});
      } else {
        r.typeIs(c->Args[i], typeNamed(argTypes[i]));
      }
    }
    return c;
  }
  // The chosen overload: the number its body returns, "failed", or "blocked".
  std::string select(ast::CallExpr* c, std::string_view name) {
    auto callee = ast::As<ast::Ident>(c->Callee);
    const std::vector<ast::ArrowExpr*> cands =
        r.an().freeFnCandidates(callee->Name, static_cast<std::int64_t>(c->Args.size()));
    Out<ast::ArrowExpr*> got = r.run<ast::ArrowExpr*>([&](Analyzer& a) {
      return a.selectOverload(cands, c->Args.span(), emptyEnv, c->Span, name, c);
    });
    if (!got.Ok()) return got.Step().Status == sched::StatusBlocked ? "blocked" : "failed";
    const auto* body = ast::As<ast::Block>(got.Value()->Body);
    return std::string(
        ast::As<ast::IntLit>(ast::As<ast::ReturnStmt>(body->Stmts[0])->Value)->Value);
  }
  std::string select(ast::CallExpr* c) { return select(c, ast::As<ast::Ident>(c->Callee)->Name); }
};

TEST(SelectOverload, ExactBeforeConvertibleAndAmbiguity) {
  Overloads o(R"(fn f(x: i32) i32 { return 1 }
fn f(x: i64) i32 { return 2 }
fn use(a: i32, b: u8) {
  f(a)
  f(b)
  f(a + 1)
}
)");
  o.fixSignatures();
  EXPECT_EQ(o.select(o.call("f(a)", {"i32"})), "1");
  EXPECT_EQ(o.select(o.call("f(b)", {"u8"})), "failed");  // u8 is assignable to neither
  EXPECT_TRUE(o.r.diags().empty());
  // An argument whose typing failed matches both only by conversion: ambiguous.
  EXPECT_EQ(o.select(o.call("f(a + 1)", {""})), "failed");
  EXPECT_EQ(
      o.r.diags(),
      (std::vector<std::string>{
          "main.osk:6:3+8 ambiguousCall: ambiguous call to \"f\": multiple overloads with "
          "distinct signatures match",
          "  = candidate overload @ main.osk:1:4+1", "  = candidate overload @ main.osk:2:4+1"}));
}

TEST(SelectOverload, ErrorChannelTieBreak) {
  // Res, Opt and Plain stand for an instance of Result, one of Optional, and i32.
  Overloads o(R"(struct A { }
struct Res { }
struct Opt { }
struct Plain { }
fn f(x: A) Res { return 1 }
fn f(x: A) Plain { return 2 }
fn g(x: A) Plain { return 3 }
fn g(x: A) Plain { return 4 }
fn h(x: A) Opt { return 5 }
fn h(x: A) Res { return 6 }
fn use(a: A) !i32 {
  try f(a)
  f(a)
  g(a)
  try h(a)
  h(a)
}
)");
  ast::ValueDecl* result = o.r.ctx().WellKnown.Result;
  ast::ValueDecl* optional = o.r.ctx().WellKnown.Optional;
  ASSERT_NE(result, nullptr);
  ASSERT_NE(optional, nullptr);
  const Index i32 = o.r.prim(intern::PrimI32);
  o.extra["Res"] = o.r.pool().Intern(intern::EnumType{
      {intern::OriginInstance, nullptr, result, o.r.pool().SeqIntern({i32, i32}), 7}, {}});
  o.extra["Opt"] = o.r.pool().Intern(intern::EnumType{
      {intern::OriginInstance, nullptr, optional, o.r.pool().SeqIntern({i32}), 7}, {}});
  o.extra["Plain"] = i32;
  o.fixSignatures();
  EXPECT_EQ(o.select(o.call("f(a)", {"A"})), "1");     // under try: Result first
  EXPECT_EQ(o.select(o.call("f(a)", {"A"}, 1)), "2");  // elsewhere: the plain return
  EXPECT_EQ(o.select(o.call("g(a)", {"A"})), "3");     // equal ranks: the earlier one
  EXPECT_EQ(o.select(o.call("h(a)", {"A"})), "6");     // under try: Result, then Optional
  EXPECT_EQ(o.select(o.call("h(a)", {"A"}, 1)), "6");  // elsewhere: Result, then Optional
  EXPECT_TRUE(o.r.diags().empty());
}

TEST(SelectOverload, KnownParameters) {
  Overloads o(R"(struct A { }
fn f(known X: type, known Y: type, known Z: type, x: A) i32 { return 1 }
fn f(x: A, y: A, z: A) i32 { return 2 }
fn g(known X: type, x: A) i32 { return 3 }
fn g(known n: i32, x: A) i32 { return 4 }
fn use(a: A, t: A) {
  f(i32, a)
  f(a, a)
  g(t, a)
}
)");
  o.fixSignatures();
  // Two arguments: the first is f's first known parameter, the other two are inferred; the
  // second overload lacks an argument for its ordinary parameters and is skipped.
  EXPECT_EQ(o.select(o.call("f(i32, a)", {"type", "A"})), "1");
  EXPECT_EQ(o.select(o.call("f(a, a)", {"A", "A"})), "failed");  // a value for a type parameter
  // A value for a known type parameter rejects the candidate; a known i32 parameter takes it.
  EXPECT_EQ(o.select(o.call("g(t, a)", {"i32", "A"})), "4");
  EXPECT_TRUE(o.r.diags().empty());
}

// The overload set's index gives what checking every candidate gives. Each of 40 overloads
// takes two parameters of 4 types (some repeated, some with a known parameter in front); random
// argument types, failed ones included, are selected both ways.
TEST(SelectOverload, IndexAgreesWithThePlainScan) {
  const char* kTypes[] = {"i32", "i64", "u8", "bool"};
  std::mt19937 rng(7);
  std::string src;
  for (int i = 0; i < 40; ++i) {
    const char* x = kTypes[rng() % 4];
    const char* y = kTypes[rng() % 4];
    if (i % 9 == 4) {
      src += "fn f(known T: type, x: " + std::string(x) + ", y: T) i32 { return " +
             std::to_string(i) + " }\n";
    } else {
      src += "fn f(x: " + std::string(x) + ", y: " + y + ") i32 { return " + std::to_string(i) +
             " }\n";
    }
  }
  src += "fn use(a: i32, b: i32) {\n";
  constexpr int kCalls = 60;
  for (int i = 0; i < kCalls; ++i) src += "  f(a, b)\n";
  src += "}\n";
  Overloads o(src);
  int chosen = 0, ambiguous = 0, failed = 0;
  o.unresolved.insert("T");
  o.fixSignatures();
  for (int i = 0; i < kCalls; ++i) {
    std::vector<std::string> args;
    // Failed argument types, and f32 that no parameter takes.
    for (int k = 0; k < 2; ++k) {
      const unsigned pick = rng() % 12;
      args.push_back(pick == 0 ? "" : pick == 1 ? "f32" : kTypes[pick % 4]);
    }
    ast::CallExpr* c = o.call("f(a, b)", args, i);
    // An empty name is no overload set: the plain scan.
    const std::size_t before = o.r.diags().size();
    const std::string indexed = o.select(c, "f");
    const std::size_t reported = o.r.diags().size() - before;
    EXPECT_EQ(indexed, o.select(c, "")) << args[0] << ", " << args[1];
    EXPECT_EQ(o.r.diags().size() - before - reported, reported) << args[0] << ", " << args[1];
    if (indexed == "failed") {
      ++(reported != 0 ? ambiguous : failed);
    } else {
      ++chosen;
    }
  }
  // The random calls cover every outcome.
  EXPECT_GT(chosen, 10);
  EXPECT_GT(ambiguous, 0);
  EXPECT_GT(failed, 0);
}

// A call selected through the index reads the overload set, which read every parameter type:
// evicting any of them reaches the call.
TEST(SelectOverload, TheOverloadSetCarriesTheParameterReads) {
  std::string src = "struct A { }\n";
  for (int i = 0; i < 12; ++i)
    src +=
        "fn f(x: i" + std::to_string(8 << (i % 4)) + ") i32 { return " + std::to_string(i) + " }\n";
  src += "fn use(a: A) {\n  f(a)\n}\n";
  Overloads o(src);
  o.fixSignatures();
  ast::CallExpr* c = o.call("f(a)", {"i16"});
  Analyzer& a = o.r.an();
  const std::vector<ast::ArrowExpr*> cands = a.freeFnCandidates("f", 1);
  const Key caller{static_cast<Kind>(201), 1, {}, emptyEnv};
  a.sol->Add(std::make_unique<testing::Probe>(caller, [&](Analyzer& an) -> Step {
    OSK_TAKE(ast::ArrowExpr * chosen,
             an.selectOverload(cands, c->Args.span(), emptyEnv, c->Span, "f", c));
    return Step::Done(testing::A(chosen == cands[1] ? 1 : 0));
  }));
  ASSERT_TRUE(a.sol->Run());
  const Key set{KindOverloads, o.r.decl("f")->NodeID(), {}, emptyEnv};
  const std::vector<Key> reads = a.CollectClosure(std::vector<Key>{set});
  EXPECT_NE(std::find(reads.begin(), reads.end(), caller), reads.end());
  // The call did not read the parameter types of the candidates it never checked ...
  const Key last{KindResolvedType, cands.back()->Params[0].Type->NodeID(), {}, emptyEnv};
  const auto direct = a.sol->DepsOf(a.sol->Find(caller.Sched()));
  EXPECT_EQ(std::find(direct.begin(), direct.end(), a.sol->Find(last.Sched())), direct.end());
  // ... yet evicting one reaches it.
  const std::vector<Key> closure = a.CollectClosure(std::vector<Key>{last});
  EXPECT_NE(std::find(closure.begin(), closure.end(), caller), closure.end());
  EXPECT_EQ(a.sol->ResultOf(a.sol->Find(caller.Sched()))->Word, 1u);
}

}  // namespace
}  // namespace osk::solver
