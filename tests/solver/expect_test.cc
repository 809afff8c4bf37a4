// Expected types by the role of an expression in its parent: declarations, assignments,
// returns, unary and binary operands, call arguments by callee, tuple elements; with the types
// of the other expressions fixed, so each row shows what the context expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dispatch_util.h"
#include "solved_program.h"

namespace osk::solver {
namespace {

using testing::Resolved;

// The expectation of the nth node of kind T with that text: the type printed, "none" when
// the context expects nothing, or the step that stopped it.
template <class T>
std::string expectation(Resolved& r, std::string_view text, int nth = 0) {
  T* n = r.find<T>(text, nth);
  if (n == nullptr) return "<no node>";
  std::optional<std::string> out;
  (void)r.run<Index>([&](Analyzer& a) -> Out<Index> {
    Out<Index> e = a.expectedType(n->NodeID(), emptyEnv);
    if (!e.Applies()) {
      out = "none";
    } else if (e.Ok()) {
      out = intern::Format(r.pool(), e.Value());
    } else if (e.Step().Status == sched::StatusBlocked) {
      return e;  // resumed once the demand is answered
    } else {
      out = "failed";
    }
    return Index{1};
  });
  return out.value_or("blocked");
}

// Every type annotation of main.osk that is a plain name resolves to that primitive or
// declared type.
void fixAnnotations(Resolved& r) {
  struct walker : visitor::Visitor {
    Resolved* r;
    bool Pre(ast::Node* n) override {
      auto fix = [&](ast::Type t) {
        auto* id = ast::As<ast::Ident>(t);
        if (id == nullptr || id->Name == "_" || id->Name == "type") return;
        if (auto k = Analyzer::primKindByName(id->Name)) {
          r->resolvesTo(t, r->prim(*k));
        } else {
          r->resolvesTo(t, r->declared(id->Name));
        }
      };
      if (auto* d = ast::As<ast::ValueDecl>(n)) fix(d->Type);
      if (auto* a = ast::As<ast::ArrowExpr>(n)) {
        for (ast::Param& p : a->Params) fix(p.Type);
        fix(a->Return);
      }
      return true;
    }
    void Post(ast::Node*) override {}
  } w;
  w.r = &r;
  visitor::Walk(w, r.main());
}

TEST(ExpectedType, DeclarationsReturnsAndAssignments) {
  Resolved r(R"(fn f() i64 {
  con a: i64 = 1
  con b: _ = 2
  con c = 3
  mut d: i64 = 0
  d = 4
  d += 5
  con e: i64 = -6
  con g: bool = !true
  return 7
}
fn h() _ { return 8 }
)");
  fixAnnotations(r);
  r.namesHaveType("d", r.prim(intern::PrimI64));
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"1", "i64"}, {"2", "none"}, {"3", "none"},
      {"4", "i64"}, {"5", "i64"},  {"6", "i64"},  // through the unary minus
      {"7", "i64"}, {"8", "none"},
  };
  for (const auto& [lit, want] : rows) EXPECT_EQ(expectation<ast::IntLit>(r, lit), want) << lit;
  EXPECT_EQ(expectation<ast::BoolLit>(r, "true"), "bool");  // the operand of !
  EXPECT_EQ(expectation<ast::UnaryExpr>(r, "-6"), "i64");
}

TEST(ExpectedType, BinaryOperands) {
  Resolved r(R"(struct Money { }
fn (m: Money) @add(other: i64) Money { return m }
fn use(a: i64, p: *mut u8, s: [*mut]u8, c: *c_ptr u8, m: Money) {
  con x: i64 = 1 + 2
  con y = a + 3
  con z = a == 4
  con w = 5 < 6
  con v = p == p
  con u = s != s
  con t = c + 7
  con q = m + 8
  con o = 9 + m
  con n = true && a
}
)");
  fixAnnotations(r);
  const Index i64 = r.prim(intern::PrimI64);
  r.namesHaveType("a", i64);
  r.namesHaveType("p", r.pool().Intern(intern::PointerType{r.prim(intern::PrimU8), false}));
  r.namesHaveType("s", r.pool().Intern(intern::ArrayPointerType{r.prim(intern::PrimU8), false}));
  r.namesHaveType("c", r.pool().Intern(intern::CPointerType{r.prim(intern::PrimU8)}));
  r.namesHaveType("m", r.declared("Money"));
  r.typeIs(r.find<ast::BoolLit>("true"), r.prim(intern::PrimBool));
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"1", "i64"},  // two untyped numbers under an expectation: both take it
      {"2", "i64"},   {"3", "i64"},
      {"4", "i64"},   {"5", "none"},  // a comparison of two literals expects nothing
      {"6", "none"},  {"7", "none"},  // pointer arithmetic takes an integer offset
      {"8", "i64"},                   // the argument of Money's @add
      {"9", "Money"},                 // on the receiver side a literal follows the other operand
  };
  for (const auto& [lit, want] : rows) EXPECT_EQ(expectation<ast::IntLit>(r, lit), want) << lit;
  // Comparisons of pointers expect the read-only form of the other side.
  EXPECT_EQ(expectation<ast::Ident>(r, "p", 0), "*con u8");
  EXPECT_EQ(expectation<ast::Ident>(r, "s", 0), "[*con]u8");
  EXPECT_EQ(expectation<ast::Ident>(r, "a", 2), "bool");  // && has no method: the other side
}

TEST(ExpectedType, CallArguments) {
  Resolved r(R"(fn one(x: i64) i64 { return x }
fn fixed(known n: i32, x: i64) i64 { return x }
fn over(x: i64) i64 { return x }
fn over(x: u8) i64 { return 1 }
fn union(x: i32 | bool) i64 { return 1 }
fn use(g: fn(a: u16) i32) {
  one(1)
  one(1, 2)
  fixed(3, 4)
  over(5)
  g(6)
  u8(7)
  u8(8 + 9)
  i64(1.5)
  union(10)
}
)");
  fixAnnotations(r);
  const Index i32 = r.prim(intern::PrimI32);
  r.resolvesTo(
      r.find<ast::UnionType>("i32 | bool"),
      r.pool().Intern(intern::UnionType{r.pool().SeqIntern({i32, r.prim(intern::PrimBool)})}));
  r.typeIs(r.find<ast::Ident>("g", 0),
           r.pool().Intern(intern::FnType{r.pool().SeqIntern({r.prim(intern::PrimU16)}),
                                          r.prim(intern::PrimI32)}));
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"1", "i64"},         {"2", "none"},  // past the parameter count
      {"3", "none"},                        // a known parameter
      {"4", "i64"},         {"5", "none"},  // overloads are chosen by argument types
      {"7", "u8"},                          // a cast to an integer primitive
      {"8", "u8"},                          // operands of an untyped sum follow it
      {"10", "i32 | bool"},                 // union syntax: in the caller's environment
  };
  for (const auto& [lit, want] : rows) EXPECT_EQ(expectation<ast::IntLit>(r, lit), want) << lit;
  EXPECT_EQ(expectation<ast::FloatLit>(r, "1.5"), "none");  // only untyped integers
}

TEST(ExpectedType, TupleElementsAndArrays) {
  Resolved r(R"(fn use() {
  con t: Pair = (1, 2, 3)
  con a = [_]i64[4]
}
struct Pair { }
)");
  const Index i64 = r.prim(intern::PrimI64);
  const Index u8 = r.prim(intern::PrimU8);
  // The annotation stands for a tuple type of two elements.
  r.resolvesTo(r.find<ast::Ident>("Pair"),
               r.pool().Intern(intern::TupleType{r.pool().SeqIntern({i64, u8})}));
  r.typeIs(r.find<ast::ArrayLit>("[_]i64[4]"), r.pool().Intern(intern::ArrayType{1, i64, {}}));
  EXPECT_EQ(expectation<ast::IntLit>(r, "1"), "i64");
  EXPECT_EQ(expectation<ast::IntLit>(r, "2"), "u8");
  EXPECT_EQ(expectation<ast::IntLit>(r, "3"), "none");  // past the expected tuple
  EXPECT_EQ(expectation<ast::IntLit>(r, "4"), "i64");
}

TEST(ExpectedType, Helpers) {
  Resolved r("con x = 1\n");
  Analyzer& a = r.an();
  intern::Pool& p = r.pool();
  const Index u8 = r.prim(intern::PrimU8);
  EXPECT_EQ(a.readOnlyPointerExpectation(p.Intern(intern::PointerType{u8, false})),
            p.Intern(intern::PointerType{u8, true}));
  EXPECT_EQ(a.readOnlyPointerExpectation(p.Intern(intern::ArrayPointerType{u8, true})),
            p.Intern(intern::ArrayPointerType{u8, true}));
  EXPECT_EQ(a.readOnlyPointerExpectation(u8), std::nullopt);
}

// The write-back asks about the arguments of a call one after another, the arguments of calls
// nested in them in between: what it keeps of a named callee for the next argument must give
// the answers that fresh lookups give, whatever the callee's form.
TEST(ExpectedType, CallArgumentsAskedInTurnAgreeWithFreshLookups) {
  testing::Solved s(R"(struct P { x: i64 }
fn (p: P) add(a: i64, b: u8) i64 { return a }
fn one(x: i64) i64 { return x }
fn two(x: i64, y: u16) i64 { return x }
fn fixed(known n: i32, x: i64, y: u8) i64 { return x }
fn over(x: i64) i64 { return x }
fn over(x: u8) i64 { return 1 }
fn both(x: i32 | bool, y: u8) i64 { return 1 }
fn use(g: fn(a: u16, b: u8) i32, p: P) {
  two(one(1), 2)
  two(two(3, 4), two(5, two(6, 7)))
  fixed(8, two(9, 10), 11)
  over(12)
  g(13, 14)
  p.add(15, two(16, 17))
  two(u8(18), 19)
  both(20, 21)
  con h = g
  h(22, fixed(23, 24, 25))
}
)");
  ASSERT_NE(s.a, nullptr);
  Analyzer& a = *s.a;
  // Every call argument of the file in walk order, as the write-back meets them.
  std::vector<std::pair<ast::CallExpr*, std::int64_t>> args;
  ast::EachNode(testsupport::FileByKey(s.ctx(), "main.osk"), [&](ast::Node* n) {
    const ParentLink* link = a.parentOf(n->NodeID());
    if (link == nullptr || link->role != roleCallArg) return;
    if (auto* call = ast::As<ast::CallExpr>(link->parent)) args.emplace_back(call, link->index);
  });
  ASSERT_EQ(args.size(), 33u);
  const auto ask = [&] {
    std::vector<std::string> out;
    for (const auto& [call, i] : args) {
      const Out<Index> e = a.callArgExpectation(call, i, emptyEnv);
      out.push_back(!e.Applies() ? "none" : e.Ok() ? s.fmt(e.Value()) : "step");
    }
    return out;
  };
  // Kept first: the entries then see the first evaluation of each question.
  Analyzer::NamedCallees kept;
  a.namedCallees_ = &kept;
  const std::vector<std::string> inTurn = ask();
  a.namedCallees_ = nullptr;
  const std::vector<std::string> fresh = ask();
  const std::vector<std::string> want = {
      "i64",        "i64", "u16",                                      // two(one(1), 2)
      "i64",        "i64", "u16",  "u16", "i64", "u16", "i64", "u16",  // nested two(...)
      "none",       "i64", "i64",  "u16", "u8",                        // fixed: known, then bound
      "none",                                                          // overloaded
      "u16",        "u8",                                              // a function value
      "i64",        "u8",  "i64",  "u16",                              // a method
      "i64",        "u8",  "u16",                                      // a cast inside
      "i32 | bool", "u8",                                              // union syntax
      "u16",        "u8",  "none", "i64", "u8",                        // a local function value
  };
  EXPECT_EQ(fresh, want);
  EXPECT_EQ(inTurn, fresh);
}

// The write-back's flow checks keep what each expression expects, and an expression that
// expects what its parent does (next to an untyped number, under a unary minus) reads it back.
// Asked in walk order with the memo, across more nodes than it has entries, the answers must be
// those asked without it; a plain question (no chosen overload) must never read the memo.
TEST(ExpectedType, FlowExpectationsKeptAgreeWithFreshOnes) {
  testing::Solved s(R"(struct P { x: i64 }
fn (p: P) @add(q: u8) i64 { return p.x }
fn (p: P) pick(x: i64) i64 { return x }
fn (p: P) pick(x: u16) i64 { return 1 }
fn two(x: i64, y: u16) i64 { return x }
fn use(p: P, a: i64, b: u16) i64 {
  con c: u16 = b + 1
  con d: i64 = -(a * 2) + 3
  mut e: u16 = 4 - (b + (5 & b))
  e = (b + 6) * 7 - -e
  con f: i64 = p + (8 + 9)
  con g = p.pick(b + 10)
  con h = two(1 - (a + 11), b + 12) + (13 + a)
  return two(p.pick(14 * b), 15 + -b) + a + 16
}
)");
  ASSERT_NE(s.a, nullptr);
  Analyzer& a = *s.a;
  std::vector<std::pair<ast::Expr, const ParentLink*>> exprs;  // in walk order, with a parent
  ast::EachNode(testsupport::FileByKey(s.ctx(), "main.osk"), [&](ast::Node* n) {
    const ast::Expr e = ast::Expr::Of(n);
    const ParentLink* link = e && n->NodeID() != 0 ? a.parentOf(n->NodeID()) : nullptr;
    if (link != nullptr && link->parent != nullptr) exprs.emplace_back(e, link);
  });
  ASSERT_GT(exprs.size(), std::size(Analyzer::ExpectMemo{}.entries));
  const auto show = [&](const Out<Index>& e) {
    return !e.Applies() ? "none" : e.Ok() ? s.fmt(e.Value()) : std::string("step");
  };
  const auto flow = [&] {
    std::vector<std::string> out;
    for (const auto& [e, link] : exprs) out.push_back(show(a.flowExpectation(e, link)));
    return out;
  };
  const auto plain = [&] {
    std::vector<std::string> out;
    for (const auto& [e, link] : exprs) out.push_back(show(a.expectedType(e->NodeID(), emptyEnv)));
    return out;
  };
  const std::vector<std::string> freshFlow = flow();
  const std::vector<std::string> freshPlain = plain();
  Analyzer::ExpectMemo memo;
  a.expectMemo_ = &memo;
  const std::vector<std::string> keptFlow = flow();
  const std::vector<std::string> keptPlain = plain();
  a.expectMemo_ = nullptr;
  EXPECT_EQ(keptFlow, freshFlow);
  EXPECT_EQ(keptPlain, freshPlain);
  // The chains reach their parents' expectations, of both types.
  EXPECT_GT(std::count(freshFlow.begin(), freshFlow.end(), "u16"), 5);
  EXPECT_GT(std::count(freshFlow.begin(), freshFlow.end(), "i64"), 5);
}

}  // namespace
}  // namespace osk::solver
