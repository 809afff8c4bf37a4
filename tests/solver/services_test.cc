// The services of the solver pass that the engine and the type side use: frame specialization,
// the returned values and `try` expressions of a body, the enclosing known names a closure
// refers to, literal singleton members; and the receiver and small type functions of typing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "solved_program.h"
#include "transform/context.h"

namespace osk::solver {
namespace {

using testing::Solved;

// The source text of a node, its first line only.
std::string textOf(const Solved& s, const ast::Node* n) {
  if (n == nullptr) return "<none>";
  const std::string& src = s.ctx().Sources.at(s.ctx().Entry);
  std::string t = src.substr(static_cast<std::size_t>(n->Span.Start),
                             static_cast<std::size_t>(n->Span.End - n->Span.Start));
  return t.substr(0, t.find('\n'));
}

// Specializes the body of f in the empty environment, the whole body or only the paths to its
// `if`s: the folded conditions ("cond=value") and the dead nodes, each in source order.
std::vector<std::string> specialize(const Solved& s, bool onPaths = false) {
  ast::ArrowExpr* f = s.arrow("f");
  EXPECT_TRUE(!onPaths || s.a->ifPathsKnown);
  const FrameFacts facts =
      s.a->specializeFrame(f->Body.get(), emptyEnv, nullptr, onPaths ? &s.a->ifPaths : nullptr);
  std::map<ast::NodeID, ast::Node*> byID;
  ast::EachNode(f, [&](ast::Node* n) { byID[n->NodeID()] = n; });
  std::vector<std::pair<std::int64_t, std::string>> lines;
  for (const auto& [id, v] : facts.knownConds) {
    auto* i = ast::As<ast::IfStmt>(byID.at(id));
    lines.emplace_back(i->Span.Start, textOf(s, i->Cond.get()) + "=" + (v ? "true" : "false"));
    EXPECT_EQ(s.a->condFacts.at(CondKey{id, emptyEnv}), v);
  }
  for (ast::NodeID id : facts.dead) {
    lines.emplace_back(byID.at(id)->Span.Start, "dead: " + textOf(s, byID.at(id)));
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> out;
  for (auto& [pos, line] : lines) out.push_back(line);
  return out;
}

TEST(SpecializeFrame, FoldsKnownConditionsAndWhatTheyRuleOut) {
  struct Case {
    std::string body;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Known true without else: nothing dead. Known false: the then block is.
      {"if T { g() }\n  g()", {"T=true"}},
      {"if F { g() }\n  g()", {"F=false", "dead: { g() }"}},
      {"if F { g() } else { g() }", {"F=false", "dead: { g() }"}},
      // A statement that ends the block only thanks to a folded condition makes the rest dead;
      // an undecided condition or an unconditional return does not.
      {"if T { return }\n  g()\n  g()", {"T=true", "dead: g()", "dead: g()"}},
      {"if c { return }\n  g()", {}},
      {"return\n  g()", {}},
      // Through a nested block statement, outward.
      {"{\n    if T { return }\n    g()\n  }\n  g()", {"T=true", "dead: g()", "dead: g()"}},
      // A value block keeps its statements; its if is still folded.
      {"con v = {\n    if T { return }\n    1\n  }\n  g()", {"T=true"}},
      // A dead branch is not visited: its conditions are neither evaluated nor recorded.
      {"if F { if T { g() } }", {"F=false", "dead: { if T { g() } }"}},
      // An if inside the condition of another is folded first (the outer one, a block, has no
      // value until blocks are executed at compile time).
      {"if { if T { g() }\n true } { g() }", {"T=true"}},
      // Statements off the paths to an `if`, before and after one, ending their block or not.
      {"g()\n  {\n    return\n  }\n  if T { return }\n  g()", {"T=true", "dead: g()"}},
      {"if c { return }\n  {\n    g()\n  }\n  if T { return } else { g() }\n  g()",
       {"T=true", "dead: { g() }", "dead: g()"}},
  };
  for (const Case& c : cases) {
    Solved s("con T = true\ncon F = false\nfn g() {}\nfn f(c: bool) {\n  " + c.body + "\n}\n",
             false);
    EXPECT_EQ(specialize(s), c.want) << c.body;
    // The walk of the top-level bodies, which enters only what leads to an `if`, agrees.
    EXPECT_EQ(specialize(s, true), c.want) << c.body;
  }
}

// The frame walk goes through the children itself: its scan, alone or under specialization with
// nothing folded, meets a body's expressions in the shared visitor's order.
TEST(SpecializeFrame, ScanMeetsExpressionsInVisitorOrder) {
  Solved s(R"(struct P { n: i32 }
struct A { }
struct B { }
fn (a: P) @add(b: P) P { return a }
fn g(x: i32) i32 { return x }
fn f(c: bool, xs: [3]i32, p: P, u: A | B) i32 {
  mut t = 0
  for x in xs {
    t += g(x) * 2
  }
  con h = (y: i32) i32 => y + xs[0]
  con q = p + P{ n: 1 }
  switch u {
    A: { t = h(1) },
    B: { t = -t },
  }
  if c { t = h(2) } else { xs[1] = t }
  return t + xs[1] + q.n
}
)",
           false);
  ast::Node* body = s.arrow("f")->Body.get();
  const std::vector<ast::Expr> want = collectExprs(body, nullptr);
  ASSERT_GT(want.size(), 40u);

  std::vector<ast::Expr> scanned;
  EdgeScanner scan;
  scan.exprs = &scanned;
  scan.Scan(body);
  EXPECT_EQ(scanned, want);
  EXPECT_EQ(scan.calls.size(), 3u);
  EXPECT_EQ(scan.forIns.size(), 1u);
  EXPECT_EQ(scan.compounds.size(), 1u);
  EXPECT_EQ(scan.idxWrites.size(), 1u);
  EXPECT_EQ(scan.idxReads.size(), 2u);

  std::vector<ast::Expr> walked;
  EdgeScanner during;
  during.exprs = &walked;
  EXPECT_TRUE(s.a->specializeFrame(body, emptyEnv, &during).dead.empty());
  EXPECT_EQ(walked, want);
  EXPECT_EQ(during.idents.size(), scan.idents.size());
  EXPECT_EQ(during.binaries.size(), scan.binaries.size());
}

TEST(BodyCollectors, ReturnsAndTriesOutsideNestedFunctions) {
  Solved s(R"(fn f(x: i32) i32 {
  if x == 1 {
    return 1
  }
  con inner = () i32 => {
    return 3
  }
  return 2
}
con g = () i32 => 4
fn h() {
  return
}
)",
           false);
  const auto texts = [&](const std::vector<ast::Expr>& es) {
    std::vector<std::string> out;
    for (ast::Expr e : es) out.push_back(textOf(s, e.get()));
    return out;
  };
  EXPECT_EQ(texts(Analyzer::factoryReturnValues(s.arrow("f"))),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(texts(Analyzer::factoryReturnValues(s.arrow("g"))), (std::vector<std::string>{"4"}));
  EXPECT_EQ(texts(Analyzer::factoryReturnValues(s.arrow("h"))),
            (std::vector<std::string>{"<none>"}));
  EXPECT_TRUE(Analyzer::factoryReturnValues(nullptr).empty());
}

TEST(BodyCollectors, PropagatesOutsideNestedFunctions) {
  Solved s(R"(fn p() !i32 {
  return Ok(1)
}
fn f() !i32 {
  con a = try p()
  con b = p() catch 0
  con c = () !i32 => {
    con d = try p()
    return Ok(d)
  }
  return Ok(try p())
}
)",
           false);
  std::vector<std::string> got;
  for (ast::CatchExpr* c : Analyzer::collectPropagates(s.arrow("f")->Body.get()))
    got.push_back(textOf(s, c));
  EXPECT_EQ(got, (std::vector<std::string>{"try p()", "try p()"}));
}

TEST(EnclosingKnownNames, ReceiverTypeParamsFirstThenKnownParams) {
  Solved s(R"(fn f(known N: i32, known M: i32, x: i32) i32 {
  con c = (y: i32) i32 => y + M + N + x
  return c(1)
}
)",
           false);
  ast::ArrowExpr* f = s.arrow("f");
  auto* closure = s.find<ast::ArrowExpr>("(y: i32) i32 => y + M + N + x");
  // Declaration order, not the order of use; a runtime parameter is not named.
  EXPECT_EQ(Analyzer::referencedEnclosingKnownNames(closure, f),
            (std::vector<std::string>{"N", "M"}));
}

TEST(UnionParams, RuntimeUnionOfTypesOnly) {
  Solved s(R"(fn a(x: i32 | bool) {}
fn b(x: 1 | 2) {}
fn c(known T: i32 | bool, x: i32) {}
fn d(x: "a" | i32) {}
)",
           false);
  EXPECT_TRUE(Analyzer::hasUnionRuntimeParam(s.arrow("a")));
  EXPECT_FALSE(Analyzer::hasUnionRuntimeParam(s.arrow("b")));
  EXPECT_FALSE(Analyzer::hasUnionRuntimeParam(s.arrow("c")));
  EXPECT_TRUE(Analyzer::hasUnionRuntimeParam(s.arrow("d")));
}

TEST(SingletonMembers, LiteralUnionsAndLiterals) {
  Solved s("con z = 0\n", false);
  intern::Pool& pool = s.pool();
  Analyzer& a = *s.a;
  const Index one = a.intVal(1, a.i32());
  const Index two = a.intVal(2, a.i32());
  const Index str = pool.Intern(intern::StringValue{"x"});
  const Index yes = pool.Intern(intern::BoolValue{true});
  const auto uni = [&](std::initializer_list<Index> ms) {
    return pool.Intern(intern::UnionType{pool.SeqIntern(ms)});
  };
  using Members = std::optional<std::vector<Index>>;
  EXPECT_EQ(a.singletonMembers(uni({one, two})), (Members{{one, two}}));
  EXPECT_EQ(a.singletonMembers(str), (Members{{str}}));
  EXPECT_EQ(a.singletonMembers(yes), (Members{{yes}}));
  EXPECT_EQ(a.singletonMembers(uni({one, str})), std::nullopt);  // mixed kinds
  EXPECT_EQ(a.singletonMembers(uni({one, a.i32()})), std::nullopt);
  EXPECT_EQ(a.singletonMembers(intern::EmptyUnion(pool)), std::nullopt);
  EXPECT_EQ(a.singletonMembers(a.i32()), std::nullopt);

  EXPECT_EQ(a.mixedSingletonMembers(uni({one, str})), (Members{{one, str}}));
  EXPECT_EQ(a.mixedSingletonMembers(intern::EmptyUnion(pool)), (Members{std::vector<Index>{}}));
  EXPECT_EQ(a.mixedSingletonMembers(uni({one, two})), std::nullopt);  // a singleton union
  EXPECT_EQ(a.mixedSingletonMembers(uni({one, yes})), std::nullopt);
  EXPECT_EQ(a.mixedSingletonMembers(one), std::nullopt);
}

TEST(Receivers, BindingsFromTheGenericReceiverPattern) {
  Solved s(R"(struct Box {
  v: i32,
}
fn Pair(known A: type, known B: type) type {
  return struct { a: A, b: B }
}
fn (p: *con Pair(X, Y)) first() i32 {
  return 1
}
fn (b: Box) plain() i32 {
  return 1
}
)",
           false);
  Analyzer& a = *s.a;
  intern::OriginKey origin{intern::OriginInstance, nullptr, s.decl("Pair"),
                           s.pool().SeqIntern({a.i32(), a.prim(intern::PrimBool)})};
  const Index pair = s.pool().Intern(intern::StructType{origin, {}});
  const Index ptr = s.pool().Intern(intern::PointerType{pair, true});
  ast::ArrowExpr* first = s.arrow("first");
  ast::ArrowExpr* plain = s.arrow("plain");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(canonicalEnvText(a.methodReceiverBindings(first, ptr).value()),
            canonicalEnvText({{"X", a.i32()}, {"Y", a.prim(intern::PrimBool)}}));
  EXPECT_TRUE(a.methodReceiverBindings(first, a.i32()).value().empty());
  EXPECT_EQ(a.methodReceiverBindings(plain, pair), std::nullopt);
  EXPECT_EQ(a.methodReceiverEnv(plain, pair), emptyEnv);
}

TEST(TypeFunctions, NamesIndicesAndKinds) {
  EXPECT_EQ(Analyzer::tupleIndex("0"), 0);
  EXPECT_EQ(Analyzer::tupleIndex("12"), 12);
  EXPECT_EQ(Analyzer::tupleIndex("99999999999999999999999"), INT64_MAX);  // past every element
  EXPECT_EQ(Analyzer::tupleIndex(""), std::nullopt);
  EXPECT_EQ(Analyzer::tupleIndex("1a"), std::nullopt);
  EXPECT_EQ(Analyzer::tupleIndex("-1"), std::nullopt);
  const std::pair<std::string_view, std::optional<intern::PrimKind>> prims[] = {
      {"i8", intern::PrimI8},
      {"i16", intern::PrimI16},
      {"i32", intern::PrimI32},
      {"i64", intern::PrimI64},
      {"iw", intern::PrimIW},
      {"u8", intern::PrimU8},
      {"u16", intern::PrimU16},
      {"u32", intern::PrimU32},
      {"u64", intern::PrimU64},
      {"uw", intern::PrimUW},
      {"f32", intern::PrimF32},
      {"f64", intern::PrimF64},
      {"bool", intern::PrimBool},
      {"char", intern::PrimChar},
      {"type", intern::PrimType},
      {"any", intern::PrimAny},
      {"error", intern::PrimError},
      // Near misses: other widths, letters and lengths.
      {"void", std::nullopt},
      {"f8", std::nullopt},
      {"fw", std::nullopt},
      {"f16", std::nullopt},
      {"x32", std::nullopt},
      {"i128", std::nullopt},
      {"i3", std::nullopt},
      {"u6", std::nullopt},
      {"i", std::nullopt},
      {"", std::nullopt},
      {"ANY", std::nullopt},
      {"anyx", std::nullopt},
      {"boo", std::nullopt},
      {"Bool", std::nullopt},
      {"tyqe", std::nullopt},
      {"errors", std::nullopt},
      {"erro", std::nullopt},
      {"b32", std::nullopt},
  };
  for (const auto& [name, kind] : prims) EXPECT_EQ(Analyzer::primKindByName(name), kind) << name;

  Solved s("con z = 0\n", false);
  Analyzer& a = *s.a;
  EXPECT_TRUE(a.isTypeValue(a.i32()));
  EXPECT_FALSE(a.isTypeValue(a.intVal(1, a.i32())));
  EXPECT_FALSE(a.isTypeValue(Index{}));
  EXPECT_TRUE(a.isIntegerType(a.prim(intern::PrimU64)));
  EXPECT_FALSE(a.isIntegerType(a.prim(intern::PrimChar)));
  EXPECT_TRUE(a.isFloatType(a.prim(intern::PrimF32)));
  const Index arr = s.pool().Intern(intern::ArrayType{3, a.prim(intern::PrimU8), {}});
  EXPECT_EQ(a.indexElemType(arr), a.prim(intern::PrimU8));
  EXPECT_EQ(a.indexElemType(a.i32()), std::nullopt);
}

}  // namespace
}  // namespace osk::solver
