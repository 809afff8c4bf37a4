// The whole-program analysis run: what it seeds, and how a run that stalls or runs out of steps
// is reported (where, and how often).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "solved_program.h"
#include "transform/context.h"

namespace osk::solver {
namespace {

using testing::Probe;
using testing::Solved;

// Every key in the empty environment: its kind, node and outcome, the answer rendered; sorted.
std::vector<std::string> outcomes(Solved& s) {
  std::vector<std::string> out;
  for (const sched::Key& sk : s.a->sol->Keys()) {
    const Key k = Key::FromSched(sk);
    if (k.Env != emptyEnv || k.Node == 0) continue;
    const sched::KeyID id = s.a->sol->Find(sk);
    std::string line = std::to_string(k.Kind) + " " + std::to_string(k.Node) + " ";
    if (s.a->sol->PoisonedID(id)) {
      line += "failed";
    } else if (const auto r = s.a->sol->ResultOf(id)) {
      line += (s.a->sol->PropagatedID(id) ? "propagated " : "") +
              (r->Set ? s.fmt(Index{r->Word}) : std::string("empty"));
    } else {
      line += s.a->sol->Registered(id) ? "pending" : "read";
    }
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The pending keys in registration order, a nominal type rendered (the intern handle it got
// depends on the order types were met in).
std::vector<std::string> pendingInOrder(Solved& s) {
  std::vector<std::string> out;
  for (const sched::Key& sk : s.a->sol->Pending()) {
    const Key k = Key::FromSched(sk);
    out.push_back(std::to_string(k.Kind) + " " + std::to_string(k.Node) + " " +
                  std::to_string(static_cast<std::uint32_t>(k.Env)) + " " +
                  (k.Idx == Index{} ? std::string("-") : s.fmt(k.Idx)));
  }
  return out;
}

// Analyses one fixture twice: in one run (once) and with the early runs (early).
void analyzeOnceAndEarly(Solved& once, Solved& early, std::int64_t budget) {
  ASSERT_TRUE(once.a && early.a);
  once.a->runPerFile = false;
  ASSERT_TRUE(once.a->AnalyzeProgram(budget));
  ASSERT_TRUE(early.a->AnalyzeProgram(budget));
}

// Analyses one fixture twice: with seeding's shortcuts (lean) and asking every question (full).
void analyzeLeanAndFull(Solved& lean, Solved& full) {
  ASSERT_TRUE(lean.a && full.a);
  full.a->seedEconomy = false;
  ASSERT_TRUE(lean.a->AnalyzeProgram(kComptimeStepBudget));
  ASSERT_TRUE(full.a->AnalyzeProgram(kComptimeStepBudget));
}

// Whether the run asked the type question of n.
bool askedType(Solved& s, const ast::Node* n) {
  return s.a->sol->Registered(
      s.a->sol->Find(Key{KindResolvedType, n->NodeID(), {}, emptyEnv}.Sched()));
}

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

// Out of steps: one report, at the first question of the run's own left pending (in registration
// order) that has a place: here the value of the last binding, which the budget cut off. What
// the literals would denote as types is only good to know: those questions are not named.
TEST(AnalyzeProgram, BudgetExceeded) {
  Solved s("mut a = 1\nmut b = 2\nmut c = 3\n", false);
  ASSERT_TRUE(s.a->AnalyzeProgram(4));
  EXPECT_FALSE(s.a->sol->Pending().empty());
  EXPECT_EQ(testsupport::DiagLines(s.o),
            (std::vector<std::string>{
                "main.osk:3:9+1 comptimeBudgetExceeded: compile-time evaluation did not terminate "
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

// Each file's questions answered before the next file is seeded: every question of one run
// after seeding every file gets the same outcome, whichever file a question reaches into
// (here an earlier file into later ones and back), and the run reports the same.
TEST(AnalyzeProgram, RunsPerFileAnswerAsOneRun) {
  const char* fixture = R"(import { Point, Kind, make, scale, twice } from "./geo"
import { total } from "./sum"
con k = twice(21)
fn main() !u8 {
  con p = make(1, 2)
  con q = Point{ x: k, y: p.y }
  mut n = total(p, q) + scale(i32, 3, 4)
  for i in 0..4 {
    n = n + i
  }
  con v = switch Kind.Large(n) {
    Small: 0,
    Large(w): w + 1,
  }
  return Ok(0)
}
// --- geo.osk
export struct Point {
  pub x: i32 = 7,
  pub y: i32,
}
export enum Kind { Small, Large(i32) }
export fn make(x: i32, y: i32) Point {
  return Point{ x: x, y: y }
}
export fn scale(known T: type, a: T, b: T) T {
  return a * b
}
export fn twice(known n: i32) i32 {
  return n * 2
}
fn (p: *con Point) sum() i32 {
  return p.x + p.y
}
// --- sum.osk
import { Point, twice } from "./geo"
export fn total(a: Point, b: Point) i32 {
  con c: [twice(2)]u8 = [twice(2)]u8[1, 2, 3, 4]
  return a.sum() + b.sum() + twice(3)
}
)";
  Solved once(fixture, false);
  Solved perFile(fixture, false);
  ASSERT_NO_FATAL_FAILURE(analyzeOnceAndEarly(once, perFile, kComptimeStepBudget));
  ASSERT_GE(perFile.a->programFiles().size(), 3u);
  const std::vector<std::string> expected = outcomes(once);
  EXPECT_GT(expected.size(), 100u);
  EXPECT_EQ(outcomes(perFile), expected);
  // A question asked speculatively in one order may be the run's own in the other: its steps
  // count on the other side, the sum is the same.
  EXPECT_EQ(perFile.a->sol->Steps() + perFile.a->sol->SpeculativeSteps(),
            once.a->sol->Steps() + once.a->sol->SpeculativeSteps());
  EXPECT_EQ(testsupport::DiagLines(perFile.o), testsupport::DiagLines(once.o));
}

// The type syntax questions the run leaves out (of names bound by parameters, patterns and
// muts, of cons whose value reads such a name first, and of field reads and method calls on
// them) are the ones that would fail without counting a step: asking them too changes no
// other answer, no step count and no report.
TEST(AnalyzeProgram, LeftOutTypeSyntaxQuestionsWouldFail) {
  const char* fixture = R"(struct Point {
  x: i32,
  y: i32,
}
enum Kind { Small, Large(i32) }
fn (p: *con Point) sum() i32 {
  return p.x + p.y
}
mut origin = Point{ x: 0, y: 0 }
mut kinds = Kind
con base = Point{ x: 4, y: 5 }
con ten = 10
fn f(a: i32, p: Point, k: Kind) i32 {
  con q = Point{ x: p.x + base.x, y: origin.y }
  con s = p.sum() + q.sum() + origin.sum()
  con t = kinds.Small
  con u = Kind.Small
  mut n = a + p.y
  for i in 0..3 {
    n = n + i + q.x
  }
  for i2 in 0..a {
    n = n + i2
  }
  con r = switch k {
    Small: 0,
    Large(w): w + p.x,
  }
  con c = a + 1
  con d = p.x * 2
  con e = d - c + base.y
  con pp = p
  mut m = typeof(a)
  con w = m
  con g = twice(a + 1, 2)
  con h = make(p.y).x + make(3).y
  con j = twice(4, a)
  con j2 = twice(base.x, a)
  con j3 = 2 * a
  con j4 = ten - a
  con cl = (x: i32) i32 => x + 1
  con l = cl(2)
  con cc = (x: i32) i32 => x + a
  con lc = cc(2)
  return n + s + r + e + pp.x + g + h + j + j2 + j3 + j4 + l + lc + once(a) + make(a).sum()
}
fn twice(x: i32, y: i32) i32 {
  return x * 2 + y
}
fn make(v: i32) Point {
  return Point{ x: v, y: v }
}
fn once(x: i32) i32 {
  return x
}
fn once(x: i32, y: i32) i32 {
  return x + y
}
con z = Point{ x: 2, y: 3 }.x
)";
  Solved lean(fixture, false);
  Solved full(fixture, false);
  ASSERT_NO_FATAL_FAILURE(analyzeLeanAndFull(lean, full));
  const std::vector<std::string> leanOut = outcomes(lean);
  const std::vector<std::string> fullOut = outcomes(full);
  std::vector<std::string> onlyLean, onlyFull;
  std::ranges::set_difference(leanOut, fullOut, std::back_inserter(onlyLean));
  std::ranges::set_difference(fullOut, leanOut, std::back_inserter(onlyFull));
  EXPECT_TRUE(onlyLean.empty()) << onlyLean.front();
  EXPECT_GE(onlyFull.size(), 10u);
  for (const std::string& o : onlyFull) EXPECT_TRUE(o.ends_with(" failed")) << o;
  EXPECT_EQ(lean.a->sol->Steps(), full.a->sol->Steps());
  EXPECT_EQ(testsupport::DiagLines(lean.o), testsupport::DiagLines(full.o));
  // Of field reads and method calls on such names in particular.
  const auto asked = [&](const ast::Node* n) { return askedType(lean, n); };
  EXPECT_FALSE(asked(lean.find<ast::FieldExpr>("p.x")));
  EXPECT_FALSE(asked(lean.find<ast::CallExpr>("p.sum()")));
  EXPECT_FALSE(asked(lean.find<ast::CallExpr>("origin.sum()")));
  EXPECT_TRUE(asked(lean.find<ast::CallExpr>("q.sum()")));  // q's value is a struct
  // Of cons whose value fails so, through the operators' left operands.
  EXPECT_FALSE(asked(lean.find<ast::Ident>("e")));
  EXPECT_FALSE(asked(lean.find<ast::FieldExpr>("pp.x")));
  EXPECT_TRUE(asked(lean.find<ast::Ident>("base")));
  // A mut declared as the type of an expression denotes that type: its question answers.
  EXPECT_TRUE(asked(lean.find<ast::Ident>("m")));
  // Of calls whose first argument's value fails so, or whose first argument other than a
  // number does, of cons holding them, and of field reads and method calls on such calls; not
  // where such an argument is known or the name is overloaded. Of cons whose value is a number
  // times such a name.
  EXPECT_FALSE(asked(lean.find<ast::CallExpr>("twice(a + 1, 2)")));
  EXPECT_FALSE(asked(lean.find<ast::Ident>("g")));
  EXPECT_FALSE(asked(lean.find<ast::FieldExpr>("make(p.y).x")));
  EXPECT_FALSE(asked(lean.find<ast::CallExpr>("make(a).sum()")));
  EXPECT_TRUE(asked(lean.find<ast::FieldExpr>("make(3).y")));
  EXPECT_FALSE(asked(lean.find<ast::CallExpr>("twice(4, a)")));
  EXPECT_TRUE(asked(lean.find<ast::CallExpr>("twice(base.x, a)")));
  EXPECT_FALSE(asked(lean.find<ast::Ident>("j3")));
  EXPECT_FALSE(asked(lean.find<ast::Ident>("j4")));  // a con whose value is a number
  EXPECT_TRUE(asked(lean.find<ast::CallExpr>("once(a)")));
  // Of names of functions: their value is asked alone. A name of a closure that captures
  // nothing keeps its question.
  const auto valueAsked = [&](const ast::Node* n) {
    return lean.a->sol->Registered(
        lean.a->sol->Find(Key{KindValue, n->NodeID(), {}, emptyEnv}.Sched()));
  };
  for (const char* name : {"twice", "make", "once"}) {
    SCOPED_TRACE(name);
    auto* callee = lean.find<ast::Ident>(name);
    EXPECT_FALSE(asked(callee));
    EXPECT_TRUE(valueAsked(callee));
  }
  EXPECT_TRUE(asked(lean.find<ast::Ident>("cl")));
  // Of names of closures that capture anything, and of ranges between anything but numbers.
  EXPECT_FALSE(asked(lean.find<ast::Ident>("cc")));
  EXPECT_FALSE(asked(lean.find<ast::RangeExpr>("0..a")));
  EXPECT_TRUE(asked(lean.find<ast::RangeExpr>("0..3")));
}

// The walk behind a left-out question follows a chain of names for at most 64 steps: a con
// 63 names from a mut is left out, one 64 names away is asked about, the walk from each name
// reading the rest of the chain as the walk from the name before it found it.
TEST(AnalyzeProgram, LeftOutTypeSyntaxQuestionsFollowChainsOfNamesSoFar) {
  std::string fixture = "mut m = 1\ncon c0 = m\n";
  for (int k = 1; k <= 70; ++k)
    fixture += "con c" + std::to_string(k) + " = c" + std::to_string(k - 1) + "\n";
  Solved lean(fixture, false);
  Solved full(fixture, false);
  ASSERT_NO_FATAL_FAILURE(analyzeLeanAndFull(lean, full));
  EXPECT_EQ(testsupport::DiagLines(lean.o), testsupport::DiagLines(full.o));
  const auto asked = [&](std::string_view name) {
    return askedType(lean, lean.decl(name)->Value.get());
  };
  for (const char* name : {"c1", "c40", "c63"}) EXPECT_FALSE(asked(name)) << name;
  for (const char* name : {"c64", "c70"}) EXPECT_TRUE(asked(name)) << name;
}

// The conditions of top-level bodies fold where they have a value, whatever they read first;
// one whose value fails at its first read (a parameter's, a mut's, through a con, an operand
// past a number, a call's first argument or a field read) folds to nothing, in the lean run
// and the full one.
TEST(AnalyzeProgram, FoldsTheConditionsThatHaveAValue) {
  const char* fixture = R"(struct Point {
  x: i32,
  y: i32,
}
con base = Point{ x: 4, y: 5 }
mut m = 1
fn twice(x: i32, y: i32) i32 {
  return x * 2 + y
}
fn f(a: i32, p: Point) i32 {
  con k = base.x - 1
  con c = a + 1
  if base.x == 4 {
    con z = 1
  }
  if k != 3 {
    con z = 1
  }
  if twice(1, 2) == 4 {
    con z = 1
  }
  if 1 + a == 2 {
    con z = 1
  }
  if 1 + base.x == 5 {
    con z = 1
  }
  if a == 1 {
    con z = 1
  }
  if p.x == 1 {
    con z = 1
  }
  if c == 2 {
    con z = 1
  }
  if m == 1 {
    con z = 1
  }
  if twice(a, 1) == 3 {
    con z = 1
  }
  return 0
}
)";
  const std::pair<const char*, const char*> cases[] = {
      {"base.x == 4", "true"},      {"k != 3", "false"},         {"twice(1, 2) == 4", "true"},
      {"1 + a == 2", "none"},       {"1 + base.x == 5", "true"}, {"a == 1", "none"},
      {"p.x == 1", "none"},         {"c == 2", "none"},          {"m == 1", "none"},
      {"twice(a, 1) == 3", "none"},
  };
  Solved lean(fixture, false);
  Solved full(fixture, false);
  ASSERT_NO_FATAL_FAILURE(analyzeLeanAndFull(lean, full));
  EXPECT_EQ(testsupport::DiagLines(lean.o), std::vector<std::string>{});
  for (Solved* s : {&lean, &full}) {
    for (const auto& [cond, want] : cases) {
      SCOPED_TRACE(cond);
      const ast::Node* c = s->find<ast::BinaryExpr>(cond);
      ASSERT_NE(c, nullptr);
      const ast::IfStmt* stmt = nullptr;
      ast::EachNode(s->arrow("f"), [&](ast::Node* n) {
        if (auto* i = ast::As<ast::IfStmt>(n); i != nullptr && i->Cond.get() == c) stmt = i;
      });
      ASSERT_NE(stmt, nullptr);
      const auto& known = s->ctx().KnownConds;
      const auto it = known.find(stmt->NodeID());
      EXPECT_EQ(it == known.end() ? "none" : it->second ? "true" : "false", std::string(want));
    }
  }
  EXPECT_EQ(lean.a->sol->Steps(), full.a->sol->Steps());
}

// A type question that blocked on the last question it reads finishes by that question's
// outcome alone when resumed: as an answer for a name's type (a propagated one included), with
// the propagation handed on for a literal in type position, and through the rest of the
// evaluation as a type for a name in type position. Once the question it waits on is evicted
// (without it), it runs from the start again.
TEST(AnalyzeProgram, AQuestionWaitingAtItsTailFinishesByItsRule) {
  const char* fixture = R"(con T = i32
fn f(a: i32) i32 {
  con x: T = 3
  return a
}
)";
  struct Case {
    const char* name;
    Kind askedKind;
    const char* asked;  // the source text of the node asked about
    Kind waitedKind;
    const char* waited;
    Step outcome;  // of the question waited on; empty: the type i32
    bool evict;
    std::string want;  // the asked question's outcome
  };
  const auto i32Value = [](Solved& s) { return s.a->prim(intern::PrimI32); };
  const Case cases[] = {
      {"a name's type", KindType, "a", KindResolvedType, "i32", Step::Propagated(testing::A(8)),
       false, "done 8"},
      {"a literal as a type", KindResolvedType, "3", KindValue, "3",
       Step::Propagated(testing::A(9)), false, "propagated 9"},
      {"a name as a type", KindResolvedType, "T", KindValue, "T", Step::Failed(), false, "failed"},
      {"a name as a type, a type", KindResolvedType, "T", KindValue, "T", Step{}, false,
       "done i32"},
      {"after an eviction", KindType, "a", KindResolvedType, "i32", Step{}, true, "done i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solved s(fixture, false);
    ASSERT_TRUE(s.a);
    // The first name or literal in f with that text: the parameter's annotation, the
    // annotation of x, the literal, the name returned.
    const std::string& src =
        s.ctx().Sources.find(testsupport::FileByKey(s.ctx(), "main.osk"))->second;
    const auto node = [&](std::string_view text) -> ast::Node* {
      ast::Node* found = nullptr;
      ast::EachNode(s.arrow("f"), [&](ast::Node* n) {
        if (found != nullptr || (ast::As<ast::Ident>(n) == nullptr && !ast::As<ast::IntLit>(n)))
          return;
        const auto b = static_cast<std::size_t>(n->Span.Start);
        if (src.substr(b, static_cast<std::size_t>(n->Span.End) - b) == text) found = n;
      });
      return found;
    };
    ast::Node* asked = node(c.asked);
    ast::Node* waited = node(c.waited);
    ASSERT_TRUE(asked && waited);
    const Key waitedKey{c.waitedKind, waited->NodeID(), {}, emptyEnv};
    bool held = true;
    Step outcome = c.outcome.Empty() ? Step::Done(answerOf(i32Value(s))) : c.outcome;
    s.a->sol->Add(std::make_unique<Probe>(
        waitedKey, [&](Analyzer&) { return held ? Step::Blocked(sched::kNoKey) : outcome; }));
    ASSERT_TRUE(s.a->AnalyzeProgram(kComptimeStepBudget));  // stalls on the held question
    const sched::Key askedKey = Key{c.askedKind, asked->NodeID(), {}, emptyEnv}.Sched();
    ASSERT_TRUE(s.a->sol->Registered(s.a->sol->Find(askedKey)));
    ASSERT_FALSE(s.a->sol->Solved(askedKey));
    if (c.evict) s.a->EvictSet(std::vector<Key>{waitedKey});
    held = false;
    (void)s.a->sol->Run();
    const sched::KeyID id = s.a->sol->Find(askedKey);
    std::string got = "pending";
    if (s.a->sol->PoisonedID(id)) {
      got = "failed";
    } else if (const auto r = s.a->sol->ResultOf(id)) {
      got = std::string(s.a->sol->PropagatedID(id) ? "propagated " : "done ") +
            (Index{r->Word} == i32Value(s) ? std::string("i32") : std::to_string(r->Word));
    }
    EXPECT_EQ(got, c.want);
  }
}

// A run that fails across files reports as one run after seeding every file would: the same
// pending questions, the same first one, the same reports.
TEST(AnalyzeProgram, RunsPerFileFailAsOneRun) {
  const char* fixtures[] = {
      R"(import { rec } from "./b"
con x = rec(1)
fn main() i32 {
  return rec(2)
}
// --- b.osk
export fn rec(known n: i32) i32 {
  con a = rec(n)
  return rec(n)
}
)",
      R"(import { Box } from "./b"
con b = Box(i32)
// --- b.osk
export fn Box(known T: type) type {
  return Box(T)
}
fn use() i32 {
  con c: Box(u8) = 0
  return 1
}
)",
  };
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    Solved once(fixture, false);
    Solved perFile(fixture, false);
    ASSERT_NO_FATAL_FAILURE(analyzeOnceAndEarly(once, perFile, kComptimeStepBudget));
    const std::vector<sched::Key> expected = once.a->sol->Pending();
    ASSERT_FALSE(expected.empty());
    const std::vector<sched::Key> got = perFile.a->sol->Pending();
    EXPECT_EQ(got.front(), expected.front());
    auto sorted = [](std::vector<sched::Key> v) {
      std::sort(v.begin(), v.end(), [](const sched::Key& a, const sched::Key& b) {
        return std::tie(a.W0, a.W1, a.W2) < std::tie(b.W0, b.W1, b.W2);
      });
      return v;
    };
    EXPECT_EQ(sorted(got), sorted(expected));
    EXPECT_FALSE(testsupport::DiagLines(once.o).empty());
    EXPECT_EQ(testsupport::DiagLines(perFile.o), testsupport::DiagLines(once.o));
  }
}

// Runs after each declaration and file are a guess: where one stalls or runs out of steps, the
// analysis starts afresh and runs once, so that the report stands where one run puts it. Here a
// runaway loop or a cycle in one declaration of several, and across files: an imported file
// whose loop the entry's value reaches, a loop no one reaches, a cycle the entry reads.
TEST(AnalyzeProgram, EarlyRunsFailAsOneRun) {
  const char* fixtures[] = {
      R"(import { k } from "./b"
con y = k + 1
fn main() i32 {
  return y
}
// --- b.osk
fn spin() i32 {
  for { }
}
export con k = 3
mut x = spin()
)",
      R"(import { spin } from "./b"
mut x = spin()
con y = 1 + 2
// --- b.osk
export fn spin() i32 {
  for { }
}
)",
      R"(con y = 1
fn f() i32 {
  return 2
}
mut x = spin()
fn spin() i32 {
  for { }
}
con z = f() + y
)",
      R"(import { A } from "./b"
con y = sizeof A
con w = y + 1
// --- b.osk
export struct A {
  x: [sizeof A]u8,
}
)",
      R"(con a = 1
struct A {
  x: [sizeof A]u8,
}
fn g() i32 {
  return a
}
)",
  };
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    Solved once(fixture, false);
    Solved early(fixture, false);
    ASSERT_NO_FATAL_FAILURE(analyzeOnceAndEarly(once, early, 20000));
    const std::vector<std::string> pending = pendingInOrder(once);
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pendingInOrder(early), pending);
    EXPECT_EQ(early.a->sol->Steps(), once.a->sol->Steps());
    EXPECT_EQ(outcomes(early), outcomes(once));
    ASSERT_EQ(testsupport::DiagLines(once.o).size(), 1u);
    EXPECT_EQ(testsupport::DiagLines(early.o), testsupport::DiagLines(once.o));
  }
}

// What the failed guess recorded does not survive it: a report that a computation makes before
// the budget runs out appears once, and the facts the runs record for lowering are one run's
// (one run meets the loop in a type before it asks the value of the literal of Box(i32)).
TEST(AnalyzeProgram, EarlyRunsThatFailLeaveNothingBehind) {
  const char* fixture = R"(fn pick(x: i32) i32 {
  return 1
}
fn pick(x: i64) i32 {
  return 2
}
mut e = known pick(*1)
fn Box(known T: type) type {
  return struct { v: T, n: i32 = 1 }
}
mut b = Box(i32){ v: 4 }
fn spin() i32 {
  for { }
}
fn f() {
  con z: [spin()]u8 = 0
}
)";
  Solved once(fixture, false);
  Solved early(fixture, false);
  ASSERT_NO_FATAL_FAILURE(analyzeOnceAndEarly(once, early, 20000));
  const std::vector<std::string> diags = testsupport::DiagLines(once.o);
  ASSERT_FALSE(diags.empty());
  EXPECT_NE(diags.front().find("ambiguousCall"), std::string::npos);
  EXPECT_NE(diags.back().find("comptimeBudgetExceeded"), std::string::npos);
  EXPECT_EQ(testsupport::DiagLines(early.o), diags);
  const transform::Context& a = once.ctx();
  const transform::Context& b = early.ctx();
  EXPECT_EQ(b.Monomorphs.size(), a.Monomorphs.size());
  EXPECT_EQ(b.FieldDefaults.size(), a.FieldDefaults.size());
  EXPECT_EQ(b.FieldDefaultKnown.size(), a.FieldDefaultKnown.size());
  EXPECT_EQ(b.FieldDefaultOwner.size(), a.FieldDefaultOwner.size());
}

// The reports computations make during the runs come in one run's order, and once each: here
// calls of values that are not callable, and opaque C structs held by value (a C type's symbol
// keeps the type its first evaluation made).
TEST(AnalyzeProgram, EarlyRunsReportAsOneRun) {
  const char* fixtures[] = {
      R"(mut a = 1(2)
mut b = 1(2)
mut c = "text"(2, 3)
mut d = (1, 2)()
mut e = true(false)(1)
)",
      R"(import { c } from "@c"
c_struct FILE
c_struct Holder { f: c.FILE, ok: *c_ptr c.FILE }
c_union Either { f: c.FILE, n: i32 }
fn held(h: *c_ptr c.Holder, e: *c_ptr c.Either) {}
struct Pair { a: i32, b: (i32, i32) }
enum Flag { On(i32), Off }
fn twins(p: c_struct(Pair), f: c_enum(Flag)) {}
)",
  };
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    Solved once(fixture, false);
    Solved early(fixture, false);
    ASSERT_NO_FATAL_FAILURE(analyzeOnceAndEarly(once, early, kComptimeStepBudget));
    const std::vector<std::string> diags = testsupport::DiagLines(once.o);
    EXPECT_GE(diags.size(), 3u);
    EXPECT_EQ(testsupport::DiagLines(early.o), diags);
  }
}

// Early, a stretch of evaluation may take only part of the budget; one that needs more is
// answered by the one run that follows, within the whole budget: by a run, and by the folding of
// a condition.
TEST(AnalyzeProgram, EvaluationPastAnEarlyStretchIsAnswered) {
  const char* fixtures[] = {
      R"(con a = 1
fn count() i32 {
  mut t = 0
  for i in 0..100 {
    t = t + i
  }
  return t
}
mut x = count()
con b = a + 1
)",
      R"(fn count() i32 {
  mut t = 0
  for i in 0..100 {
    t = t + i
  }
  return t
}
fn f() i32 {
  if count() == 4950 {
    return 1
  }
  return 2
}
con b = 1
)",
  };
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    Solved once(fixture, false);
    Solved early(fixture, false);
    ASSERT_NO_FATAL_FAILURE(analyzeOnceAndEarly(once, early, 1000));
    EXPECT_EQ(testsupport::DiagLines(once.o), std::vector<std::string>{});
    EXPECT_EQ(testsupport::DiagLines(early.o), std::vector<std::string>{});
    EXPECT_EQ(early.a->sol->Steps(), once.a->sol->Steps());
    EXPECT_EQ(outcomes(early), outcomes(once));
    EXPECT_EQ(early.ctx().KnownConds.size(), once.ctx().KnownConds.size());
  }
}

}  // namespace
}  // namespace osk::solver
