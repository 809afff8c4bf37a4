// The solver pass over whole programs: the walk from the roots (what it marks reachable, which
// instances survive it, the known-recursion limit), the instance questions of calls (one
// instance per declaration, receiver and argument vector), and what processing a frame records
// in the instance's overlays or the context's. Most cases render the walk's outcome as a table:
// the reachable declarations, then each surviving instance with what its frame recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"
#include "walked_program.h"

namespace osk::solver {
namespace {

using testsupport::Compile;
using testsupport::Outcome;

// The program after the solver pass, with its nodes by identity and its sources by file.
struct Walked : testing::WalkedProgram {
  using WalkedProgram::WalkedProgram;

  std::vector<std::string> reachable() const {
    std::vector<std::string> out;
    for (ast::ValueDecl* d : ctx().ReachableFns) out.emplace_back(d->Name);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The instances that survived, in name order.
  std::vector<transform::MonomorphInstance*> instances() const {
    std::vector<transform::MonomorphInstance*> out;
    for (const auto& [key, inst] : ctx().Monomorphs) out.push_back(inst);
    std::sort(out.begin(), out.end(), [&](auto* x, auto* y) { return name(x) < name(y); });
    return out;
  }
  std::vector<std::string> instanceNames() const {
    std::vector<std::string> out;
    for (auto* i : instances()) out.push_back(name(i));
    return out;
  }

  // What a frame recorded in overlays, in source order: "text: type" per node type (only the
  // given node kinds), "if cond: value" per known condition, "dead: text" per dead node and
  // "call text -> instance" per call target.
  // Nothing but "no instance" without overlays.
  std::vector<std::string> overlays(const transform::Overlays* ovp,
                                    std::initializer_list<ast::NodeKind> kinds) const {
    if (ovp == nullptr) return {"no instance"};
    const transform::Overlays& ov = *ovp;
    std::vector<std::pair<std::pair<std::int64_t, int>, std::string>> rows;
    const auto at = [&](ast::NodeID id) -> ast::Node* {
      auto it = byID.find(id);
      return it == byID.end() ? nullptr : it->second;
    };
    for (const auto& [id, t] : ov.NodeType) {
      ast::Node* n = at(id);
      if (n == nullptr || std::find(kinds.begin(), kinds.end(), n->kind) == kinds.end()) continue;
      rows.push_back({{n->Span.Start, 0}, text(n) + ": " + fmt(t)});
    }
    for (const auto& [id, v] : ov.KnownConds) {
      auto* s = ast::As<ast::IfStmt>(at(id));
      if (s == nullptr) continue;
      rows.push_back(
          {{s->Span.Start, 1}, "if " + text(s->Cond.get()) + ": " + (v ? "true" : "false")});
    }
    for (const ast::NodeID id : ov.DeadNodes) {
      if (ast::Node* n = at(id)) rows.push_back({{n->Span.Start, 2}, "dead: " + text(n)});
    }
    for (const auto& [call, inst] : ov.CallTargets) {
      rows.push_back({{call->Span.Start, 3}, "call " + text(call) + " -> " + name(inst)});
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (auto& [pos, row] : rows) out.push_back(std::move(row));
    return out;
  }

  transform::MonomorphInstance* instance(std::string_view n) const {
    for (auto* i : instances()) {
      if (name(i) == n) return i;
    }
    ADD_FAILURE() << "no instance " << n;
    return nullptr;
  }

  // The call whose source text is t (the first such call).
  ast::CallExpr* call(std::string_view t) const {
    for (const auto& [id, n] : byID) {
      if (auto* c = ast::As<ast::CallExpr>(n); c != nullptr && text(c) == t) return c;
    }
    ADD_FAILURE() << "no call " << t;
    return nullptr;
  }
};

using Rows = std::vector<std::string>;

TEST(Instances, OnePerArgumentVector) {
  Walked w(R"(fn show(known T: type, x: T) {
  mut y = x
}
fn main() {
  show(i32, 1)
  show(bool, true)
  show(i32, 2)
}
)");
  EXPECT_EQ(w.instanceNames(), (Rows{"show(bool)", "show(i32)"}));
  EXPECT_EQ(w.reachable(), (Rows{"main", "show"}));
  // Both calls with i32 share the one instance; the first argument is compile-time.
  auto* i32 = w.instance("show(i32)");
  EXPECT_EQ(w.ctx().CallTargets.at(w.call("show(i32, 1)")), i32);
  EXPECT_EQ(w.ctx().CallTargets.at(w.call("show(i32, 2)")), i32);
  EXPECT_EQ(w.ctx().KnownArgPrefix.at(w.call("show(i32, 1)")), 1);
  // Each instance types its body in its own environment.
  EXPECT_EQ(w.overlays(i32, {ast::NodeKind::Ident}), (Rows{"x: i32"}));
  EXPECT_EQ(w.overlays(w.instance("show(bool)"), {ast::NodeKind::Ident}), (Rows{"x: bool"}));
}

TEST(Instances, ExplicitInferredAndUnboundKnownArguments) {
  Walked w(R"(fn g(known T: type, x: T) {}
fn h(known n: i32, x: i32) {}
fn main() {
  g(u8, 5)
  g(_, 5)
  g(5)
  h(1, 5)
  h(5)
  h(1, 2, 3)
}
)");
  // A type parameter given type syntax is resolved; given `_` or left out it is inferred. A
  // value parameter left out stays unbound; an argument too many leaves no room for it.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"g(u8, 5)", "g(u8) prefix 1"}, {"g(_, 5)", "g(i32) prefix 1"}, {"g(5)", "g(i32) prefix 0"},
      {"h(1, 5)", "h(1) prefix 1"},   {"h(5)", "h() prefix 0"},       {"h(1, 2, 3)", "none"},
  };
  for (const auto& [call, target] : want) {
    ast::CallExpr* c = w.call(call);
    auto it = w.ctx().CallTargets.find(c);
    const std::string got =
        it == w.ctx().CallTargets.end()
            ? "none"
            : w.name(it->second) + " prefix " + std::to_string(w.ctx().KnownArgPrefix.at(c));
    EXPECT_EQ(got, target) << call;
  }
}

TEST(Instances, MethodsShareOneInstancePerAlignedReceiver) {
  Walked w(R"(struct Box { n: i32 }
fn (b: *con Box) get() i32 { return b.n }
fn (b: Box) times(known k: i32) i32 { return b.n * k }
fn (b: Box) add(x: i32, y: i32 = 4) i32 { return x + y }
fn main(pm: *mut Box, pc: *con Box, v: Box) {
  pm.get()
  pc.get()
  v.times(2)
  v.times(3)
  v.add(1)
}
)");
  // Every method call gets an instance; calls through pointers that differ in constness share
  // the one whose receiver has the declared constness.
  EXPECT_EQ(w.instanceNames(),
            (Rows{"add() on Box", "get() on *con Box", "times(2) on Box", "times(3) on Box"}));
  EXPECT_EQ(w.ctx().CallTargets.at(w.call("pm.get()")), w.ctx().CallTargets.at(w.call("pc.get()")));
  EXPECT_EQ(w.ctx().KnownArgPrefix.at(w.call("v.times(2)")), 1);
  EXPECT_EQ(w.overlays(w.instance("times(3) on Box"), {ast::NodeKind::Ident}),
            (Rows{"b: Box", "k: i32"}));
  // The defaults that fill a call's missing trailing arguments.
  ASSERT_TRUE(w.ctx().DefaultArgs.contains(w.call("v.add(1)")));
  EXPECT_EQ(w.text(w.ctx().DefaultArgs.at(w.call("v.add(1)")).at(0).get()), "4");
}

TEST(Instances, UnionParametersTakeTheArgumentsMemberType) {
  Walked w(R"(fn describe(x: i32 | bool) {
  mut y = x
}
fn main() {
  describe(1)
  describe(true)
}
)");
  EXPECT_EQ(w.instanceNames(), (Rows{"describe(bool)", "describe(i32)"}));
  auto* b = w.instance("describe(bool)");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(w.fmt(b->ParamTypes.at(0)), "bool");
  EXPECT_EQ(w.overlays(b, {ast::NodeKind::Ident}), (Rows{"x: bool"}));
}

TEST(Instances, OverloadedNamesGetABindingFreeInstance) {
  Walked w(R"(fn f(x: i32) {}
fn f(x: bool) {}
fn plain(x: i32) {}
fn main() {
  f(true)
  plain(1)
}
)");
  auto it = w.ctx().CallTargets.find(w.call("f(true)"));
  ASSERT_NE(it, w.ctx().CallTargets.end());
  EXPECT_EQ(w.name(it->second), "f()");
  EXPECT_EQ(w.fmt(it->second->ParamTypes.at(0)), "bool");
  EXPECT_EQ(w.ctx().KnownArgPrefix.at(w.call("f(true)")), 0);
  EXPECT_FALSE(w.ctx().CallTargets.contains(w.call("plain(1)")));
}

TEST(Instances, CallsThatNeverGetAnInstanceAskNoInstanceQuestion) {
  Walked w(R"(fn Box(known T: type) type {
  return struct { v: T }
}
fn plain(x: i32) i32 {
  return x
}
fn f(x: i32) {}
fn f(x: bool) {}
fn id(known T: type, x: T) T {
  return x
}
fn main() {
  con c = (x: i32) i32 => x
  con b = Box(i32){ v: 1 }
  con r = c(2) + plain(1)
  f(3)
  id(i32, 5)
}
)");
  const auto asked = [&](std::string_view call) {
    const Key k{KindInstance, w.call(call)->NodeID(), {}, emptyEnv};
    return w.a->sol->Find(k.Sched()) != sched::kNoKey;
  };
  // A plain function, a closure and a type constructor.
  EXPECT_FALSE(asked("plain(1)"));
  EXPECT_FALSE(asked("c(2)"));
  EXPECT_FALSE(asked("Box(i32)"));
  // An overloaded name and compile-time parameters still ask theirs.
  EXPECT_TRUE(asked("f(3)"));
  EXPECT_TRUE(asked("id(i32, 5)"));
  EXPECT_EQ(w.name(w.ctx().CallTargets.at(w.call("id(i32, 5)"))), "id(i32)");
}

TEST(Instances, RecursionThroughInstancesEndsAtAFoldedCondition) {
  Walked w(R"(fn down(known n: i32, x: i32) i32 {
  if n == 0 {
    return x
  }
  return down(n - 1, x + 1)
}
fn main() {
  down(2, 0)
}
)");
  EXPECT_EQ(w.instanceNames(), (Rows{"down(0)", "down(1)", "down(2)"}));
  // Each instance folds the condition its own way; in down(0) the recursive call is dead, so
  // there is no down(-1).
  EXPECT_EQ(w.overlays(w.instance("down(0)"), {}),
            (Rows{"if n == 0: true", "dead: return down(n - 1, x + 1)"}));
  EXPECT_EQ(w.overlays(w.instance("down(2)"), {}),
            (Rows{"if n == 0: false", "dead: {", "call down(n - 1, x + 1) -> down(1)"}));
  // The context's overlays hold what the body folds to without bindings: nothing here.
  EXPECT_TRUE(w.ctx().KnownConds.empty());
  EXPECT_TRUE(w.ctx().DeadNodes.empty());
  EXPECT_TRUE(w.ctx().Diagnostics.empty());
}

// The untaken branch of a folded condition is neither typed nor followed; the taken one is,
// in the same walk that folds the condition.
TEST(Instances, OnlyTheTakenBranchOfAFoldedConditionIsFollowed) {
  Walked w(R"(fn one() i32 { return 1 }
fn two() i32 { return 2 }
fn pick(known n: i32, x: i32) i32 {
  if n == 1 {
    return one() + x
  } else {
    return two() + x
  }
}
fn main() {
  pick(1, 5)
}
)");
  EXPECT_EQ(w.reachable(), (Rows{"main", "one", "pick"}));
  EXPECT_EQ(w.overlays(w.instance("pick(1)"), {ast::NodeKind::CallExpr}),
            (Rows{"if n == 1: true", "one(): i32", "dead: {"}));
}

// The program run folds every top-level body that holds an `if`, however deep it sits: here in
// a function literal inside a function's body, and in a nested block of a con's value.
TEST(Instances, TheProgramRunFoldsConditionsNestedInTopLevelBodies) {
  Walked w(R"(con on = true
fn plain() i32 { return 1 }
fn outer() i32 {
  con inner = (x: i32) => {
    if on {
      return x
    }
    return 2
  }
  return inner(1)
}
con v = {
  {
    if !on {
      return 3
    }
  }
  4
}
fn main() {
  plain()
  outer()
}
)");
  EXPECT_EQ(w.overlays(&w.ctx(), {}), (Rows{"if on: true", "if !on: false", "dead: {"}));
}

TEST(Instances, FoldedCallsKeepTheirInstanceButNoBody) {
  Walked w(R"(fn sq(known n: i32) i32 {
  return n * n
}
fn main() {
  mut x = sq(3)
}
)");
  auto* sq = w.instance("sq(3)");
  ASSERT_NE(sq, nullptr);
  EXPECT_EQ(w.fmt(sq->Result), "9");
  EXPECT_TRUE(sq->NodeType.empty());  // never processed
}

TEST(Instances, ClosuresOfAnInstanceAreRecordedPerInstance) {
  Walked w(R"(fn make(known k: i32, y: i32) {
  con f = (x: i32) => x + k
  f(y)
}
fn main() {
  make(1, 2)
}
)");
  auto* make = w.instance("make(1)");
  ASSERT_NE(make, nullptr);
  ASSERT_EQ(make->Closures.size(), 1u);
  const auto& [arrow, info] = *make->Closures.begin();
  EXPECT_EQ(w.text(arrow), "(x: i32) => x + k");
  EXPECT_EQ(w.fmt(info.FnType), "fn(i32) i32");
  EXPECT_EQ(w.overlays(make, {ast::NodeKind::CallExpr}), (Rows{"f(y): i32"}));
}

TEST(Reachability, KnownRecursionIsCutAndReportedOnce) {
  Walked w(R"(fn deep(known T: type, x: i32) {
  deep(*T, x)
}
fn main() {
  deep(i32, 1)
  deep(bool, 1)
}
)");
  EXPECT_EQ(
      testsupport::DiagLines(w.o),
      (Rows{"main.osk:1:4+4 knownRecursion: known evaluation of \"deep\" recurses on itself"}));
  // 256 nested entries along each chain; the 257th is refused and its instance dropped.
  EXPECT_EQ(w.ctx().Monomorphs.size(), 512u);
}

TEST(Reachability, UnreachedInstancesArePrunedButTheirBodiesChecked) {
  Walked w(R"(fn id(known T: type, x: T) T {
  return x
}
fn unused() {
  id(bool, true)
  helper()
}
fn helper() {
  id(u8, 1)
}
fn main() {
  id(i32, 1)
}
)");
  EXPECT_EQ(w.reachable(), (Rows{"id", "main"}));
  EXPECT_EQ(w.instanceNames(), (Rows{"id(i32)"}));
  // The checking phase still made and processed the others: their calls have targets.
  EXPECT_TRUE(w.ctx().CallTargets.contains(w.call("id(bool, true)")));
  EXPECT_TRUE(w.ctx().CallTargets.contains(w.call("id(u8, 1)")));
}

TEST(Reachability, RootsOfTheEntryAndOfOtherProjectFiles) {
  struct Case {
    std::string program;
    Rows reachable;
  };
  const std::vector<Case> cases = {
      // Without main, an exported function of the entry is a root; a top-level binding is too.
      {"export fn api() { a() }\nfn a() {}\nfn b() {}\ncon k = c()\nfn c() i32 { return 1 }\n",
       {"a", "api", "c", "k"}},
      // Nothing at all: every body is still checked, nothing is marked.
      {"fn a() {}\n", {}},
      // An exported method is not a root; main is.
      {"struct S { n: i32 }\nexport fn (s: S) m() { a() }\nfn a() {}\nfn main() {}\n", {"main"}},
      // A call at file scope is checked only.
      {"fn a() {}\na()\n", {}},
      // The roots of other project files are checked only.
      {"import \"./lib.osk\"\nfn main() {}\n// --- lib.osk\nexport fn f() {}\n", {"main"}},
      // A file-scope binding named by a reached body is processed and marked; a local is not.
      {"con k = 1\nmut m = 2\nfn main() {\n  con local = k + m\n}\n", {"k", "m", "main"}},
  };
  for (const Case& c : cases) {
    Walked w(c.program);
    EXPECT_EQ(w.reachable(), c.reachable) << c.program;
  }
}

TEST(Reachability, TheErrorMethodsOfMainsFailuresAreForced) {
  struct Case {
    std::string main;
    Rows instances;
  };
  const std::string errors = R"(error Oops "oops"
error Bad "bad"
fn (e: Oops) @errmsg() i32 { return 1 }
fn (e: Oops) @errstack() i32 { return 2 }
fn (e: Bad) @errmsg() i32 { return 3 }
)";
  const std::vector<Case> cases = {
      // Every member of the failure payload, each method it has.
      {"fn main() (Oops | Bad)!i32 {\n  return 0\n}\n",
       {"@errmsg() on Bad", "@errmsg() on Oops", "@errstack() on Oops"}},
      // No Result, or a first `main` that is no function: nothing.
      {"fn main() i32 {\n  return 0\n}\n", {}},
      {"con main = 1\nfn main2() Oops!i32 {\n  return 0\n}\n", {}},
  };
  for (const Case& c : cases) {
    Walked w(errors + c.main);
    EXPECT_EQ(w.instanceNames(), c.instances) << c.main;
  }
}

TEST(Reachability, AWalkOnAnAdoptedAnalyzerKeepsWhatItReaches) {
  Walked w(R"(fn id(known T: type, x: T) T {
  return x
}
fn later() {
  id(bool, true)
}
fn main() {
  id(i32, 1)
}
)");
  EXPECT_EQ(w.instanceNames(), (Rows{"id(i32)"}));
  // The next run finds every call's instance memoised. When `later` has become a root, the
  // instance its call names (pruned by the first walk) is reached and filed again.
  ast::ValueDecl* later = nullptr;
  for (ast::Decl d : w.ctx().Entry->Decls) {
    if (auto* v = ast::As<ast::ValueDecl>(d); v != nullptr && v->Name == "later") later = v;
  }
  ASSERT_NE(later, nullptr);
  later->Exported = true;
  ASSERT_TRUE(Resolve(Adopt(w.ctx(), w.a)));
  w.a = AnalyzerOf(w.ctx());
  EXPECT_EQ(w.instanceNames(), (Rows{"id(bool)", "id(i32)"}));
  EXPECT_EQ(w.reachable(), (Rows{"id", "later", "main"}));
}

// The answer scan reads the scheduler's records in bulk: what it holds of each node is what
// the reads of each key give. The walk demands no type the scan holds: such a demand adds no
// question.
TEST(Reachability, TheAnswerScanAgreesWithTheSchedulerAndItsTypesNeedNoDemand) {
  Walked w(R"(struct P { x: i32 }
fn (p: P) get() i32 { return p.x }
fn id(known T: type, v: T) T {
  return v
}
fn main() {
  con p = P{ x: 1 }
  con n = p.get() + id(i32, 2)
  con f = (y: i32) i32 => y * n
  if f(1) > 0 {
    con bad = missing + 1
  }
}
)");
  Analyzer& a = *w.a;
  a.snapshotRunAnswers();
  int skipped = 0;
  for (const auto& [id, n] : w.byID) {
    for (const Kind kind : {KindValue, KindType, KindResolvedType}) {
      const sched::KeyID k = a.sol->Find(Key{kind, id, {}, emptyEnv}.Sched());
      sched::Answer held;
      bool propagated = false;
      const bool found = a.scannedAnswer(kind, id, held, &propagated);
      EXPECT_EQ(found ? std::optional(held) : std::nullopt, a.sol->ResultOf(k)) << w.text(n);
      if (found && kind == KindValue) {
        EXPECT_EQ(propagated, a.sol->PropagatedID(k)) << w.text(n);
      }
    }
    if (ast::As<ast::CallExpr>(n) != nullptr) {
      const sched::KeyID k = a.sol->Find(Key{KindInstance, id, {}, emptyEnv}.Sched());
      EXPECT_EQ(a.scannedInstanceRegistered(id), a.sol->Registered(k)) << w.text(n);
    }
    sched::Answer t;
    const ast::Expr e = ast::Expr::Of(n);
    if (!e || !a.scannedAnswer(KindType, id, t) || !t.Set) continue;
    const std::size_t known = a.sol->KnownCount();
    const Out<Index> demanded = a.needType(e, emptyEnv);
    ASSERT_TRUE(demanded.Ok()) << w.text(n);
    EXPECT_EQ(demanded.Value(), Index{t.Word}) << w.text(n);
    EXPECT_EQ(a.sol->KnownCount(), known) << w.text(n);
    ++skipped;
  }
  EXPECT_GT(skipped, 20);
}

TEST(OperatorMethods, WhichTypesNeedOneAndWhatTheReportShows) {
  auto pool = intern::New();
  const Index i32 = pool->Intern(intern::PrimitiveType{intern::PrimI32});
  const Index one = pool->Intern(intern::IntValue{i32, "1"});
  const Index two = pool->Intern(intern::IntValue{i32, "2"});
  const std::vector<std::pair<Index, bool>> needs = {
      {i32, false},
      {pool->Intern(intern::PointerType{i32, true}), false},
      {pool->Intern(intern::ArrayType{3, i32, {}}), true},
      {pool->Intern(intern::StructType{}), true},
      {pool->Intern(intern::UnionType{pool->SeqIntern({one, two})}), false},  // literals
      {pool->Intern(intern::UnionType{pool->SeqIntern({i32, one})}), true},
  };
  for (const auto& [t, want] : needs) {
    EXPECT_EQ(operatorNeedsMethod(*pool, t), want) << intern::Format(*pool, t);
  }
  const std::vector<std::tuple<token::Kind, std::string, std::string>> syms = {
      {token::Kind::Plus, "+", "@add"}, {token::Kind::NotEq, "!=", "@eq"},
      {token::Kind::Gt, ">", "@lt"},    {token::Kind::GtEq, ">=", "@le"},
      {token::Kind::Shr, ">>", "@shr"}, {token::Kind::AmpAmp, "AmpAmp", "@?"},
  };
  for (const auto& [op, sym, method] : syms) {
    const OperatorSourceSym s = operatorSourceSym(op);
    EXPECT_EQ(s.Sym + " " + s.Method, sym + " " + method);
  }
}

TEST(OperatorMethods, ReceiverConstnessFollowsTheDeclaration) {
  // `*con *mut T` declared; the receiver's constness is taken at both levels it spells out.
  Walked w("struct T { n: i32 }\nfn (p: *con *mut T) m() {}\nfn (p: T) v() {}\n");
  intern::Pool& pool = w.ctx().Pool;
  const Index t = pool.Intern(intern::PrimitiveType{intern::PrimI32});
  const auto ptr = [&](Index e, bool c) { return pool.Intern(intern::PointerType{e, c}); };
  ast::ArrowExpr* m = nullptr;
  ast::ArrowExpr* v = nullptr;
  for (ast::Decl d : w.ctx().Entry->Decls) {
    auto* vd = ast::As<ast::ValueDecl>(d);
    auto* a = vd != nullptr ? ast::As<ast::ArrowExpr>(vd->Value) : nullptr;
    if (a != nullptr && vd->Name == "m") m = a;
    if (a != nullptr && vd->Name == "v") v = a;
  }
  ASSERT_TRUE(m != nullptr && v != nullptr);
  const ast::Type decl = m->Receiver->Type;
  EXPECT_EQ(alignReceiverConst(pool, decl, ptr(ptr(t, true), false)), ptr(ptr(t, false), true));
  EXPECT_EQ(alignReceiverConst(pool, decl, ptr(ptr(t, false), true)), ptr(ptr(t, false), true));
  EXPECT_EQ(alignReceiverConst(pool, decl, t), t);  // no pointer to align
  EXPECT_EQ(alignReceiverConst(pool, v->Receiver->Type, ptr(t, true)), ptr(t, true));
}

}  // namespace
}  // namespace osk::solver
