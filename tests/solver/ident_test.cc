// Identifiers, fields, indexing and infix operators, typed by their own rules with the types of
// their parts fixed: declarations and their environments, bare variants, array-pointer and
// tuple members, element access through pointers and "@index", and operator results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_util.h"

namespace osk::solver {
namespace {

using testing::Resolved;

// The type an operation gives the node: printed, or "failed"/"blocked".
template <class T>
std::string typed(Resolved& r, T* n, EnvID env = emptyEnv) {
  // Calls the rule for the node's kind directly; one branch is compiled in for each of the four
  // node types. A finished step is unpacked to its type, and any other step is passed up unchanged
  // so that the caller can still tell blocked from failed.
  Out<Index> got = r.run<Index>([&](Analyzer& a) -> Out<Index> {
    Step s;
    if constexpr (std::is_same_v<T, ast::Ident>) s = a.typeOfIdent(n, env);
    if constexpr (std::is_same_v<T, ast::FieldExpr>) s = a.typeOfField(n, env);
    if constexpr (std::is_same_v<T, ast::IndexExpr>) s = a.typeOfIndex(n, env);
    if constexpr (std::is_same_v<T, ast::BinaryExpr>) s = a.typeOfBinary(n, env);
    if (s.Status == sched::StatusDone) return indexOf(s.Result);
    return up(s);
  });
  // "blocked" means the rule waits for something that has no answer yet, so a row whose parts were
  // not fixed beforehand does not pass for a plain "failed".
  if (!got.Ok()) return got.Step().Status == sched::StatusBlocked ? "blocked" : "failed";
  return intern::Format(r.pool(), got.Value());
}

TEST(TypeOfIdent, DeclarationsAndTheirEnvironments) {
  Resolved r(R"(con top = 1
con annotated: i64 = 2
con hole: _ = 3
fn f(known T: type, p: u8) {
  con local = 4
  p
  local
  top
  annotated
  hole
  i32
  Point
  f
}
struct Point { }
)");
  Analyzer& a = r.an();
  const Index i64 = r.prim(intern::PrimI64);
  const Index u16 = r.prim(intern::PrimU16);
  // The instance binds T to bool. Answers are kept per node and environment, so what belongs to
  // the body of f is fixed under inst, and the rows are typed under it too.
  const EnvID inst = a.internEnv(Bindings{{"T", r.prim(intern::PrimBool)}});
  // Only the annotation gets a type, not the literal 2: an annotated binding is typed from its
  // annotation alone.
  r.resolvesTo(r.decl("annotated")->Type, i64);
  r.resolvesTo(r.fn("f")->Params[1].Type, r.prim(intern::PrimU8), inst);
  r.typeIs(r.decl("top")->Value, r.prim(intern::PrimI32));
  // The annotation _ leaves the type to the value. Giving 3 the type u16, unlike the i32 of top,
  // shows that the answer comes from this value.
  r.typeIs(r.decl("hole")->Value, u16);
  // The local binding is typed in the instance's environment, the others in the empty one.
  r.typeIs(r.find<ast::IntLit>("4"), i64, inst);
  // No function has type u16, so the row for f can only pass if the name takes the type fixed for
  // the declaration's value.
  r.typeIs(r.decl("f")->Value, u16);
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"p", "u8"},     {"local", "i64"}, {"top", "i32"},    {"annotated", "i64"},
      {"hole", "u16"}, {"i32", "type"},  {"Point", "type"}, {"f", "u16"},
  };
  // The last mention of each name is the one in the body of f. Names of types, such as i32 and
  // Point, are themselves values of type "type".
  for (const auto& [name, want] : rows)
    EXPECT_EQ(typed(r, r.findAll<ast::Ident>(name).back(), inst), want) << name;
}

TEST(TypeOfIdent, BareVariantsAndRecover) {
  Resolved r(R"(enum Color { Red, Rgb(i32) }
fn f() {
  con a: Color = Red
  con b: Color = Rgb
  con c = Red
  defer {
    recover(reason) {
      reason
    }
  }
}
)");
  const Index color = r.declared("Color");
  // The variants are written into the pool by hand. Red has no payload and Rgb carries an i32, the
  // difference that decides whether a bare name may stand for a value.
  r.pool().MutableVariants(color) = {{"Red", {}}, {"Rgb", {r.prim(intern::PrimI32)}}};
  // Fixing the annotations supplies the expected type in which a bare variant is looked up. The
  // binding c has no annotation, so its Red finds no enum to belong to.
  for (ast::ValueDecl* d : {r.findAll<ast::ValueDecl>("con a: Color = Red").front(),
                            r.findAll<ast::ValueDecl>("con b: Color = Rgb").front()})
    r.resolvesTo(d->Type, color);
  auto* red = r.find<ast::Ident>("Red");
  EXPECT_EQ(typed(r, red), "Color");
  // Success also records the identifier. The record is per node and not per name: the second Red
  // fails and must stay out of it.
  EXPECT_TRUE(r.ctx().BareVariant.contains(red));
  EXPECT_EQ(typed(r, r.find<ast::Ident>("Rgb")), "failed");     // a variant with payload
  EXPECT_EQ(typed(r, r.find<ast::Ident>("Red", 1)), "failed");  // nothing expected
  EXPECT_FALSE(r.ctx().BareVariant.contains(r.find<ast::Ident>("Red", 1)));
  EXPECT_EQ(typed(r, r.find<ast::Ident>("reason")), "[*con]u8");
}

TEST(TypeOfField, MembersByTheSubjectsType) {
  Resolved r(R"(fn f(s: i32, p: i32, t: i32) {
  s.len
  s.ptr
  s.size
  p.len
  t.1
  t.01
  t.2
  t.a
}
)");
  intern::Pool& pool = r.pool();
  const Index u8 = r.prim(intern::PrimU8);
  const Index bytes = pool.Intern(intern::ArrayPointerType{u8, true});
  // The fixed types replace the i32 written in the parameter list, which is there only to make the
  // program parse.
  r.namesHaveType("s", bytes);
  // A pointer to the array pointer, so p.len has to look through one more level than s.len does.
  r.namesHaveType("p", pool.Intern(intern::PointerType{bytes, false}));
  // For the tuple (u8, bool), members are decimal positions from zero: 1 is bool, 01 reads as 1
  // too, 2 lies past the end, and a is no number.
  r.namesHaveType("t",
                  pool.Intern(intern::TupleType{pool.SeqIntern({u8, r.prim(intern::PrimBool)})}));
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"s.len", "i32"}, {"s.ptr", "*c_ptr u8"}, {"s.size", "failed"}, {"p.len", "i32"},
      {"t.1", "bool"},  {"t.01", "bool"},       {"t.2", "failed"},    {"t.a", "failed"},
  };
  for (const auto& [text, want] : rows)
    EXPECT_EQ(typed(r, r.find<ast::FieldExpr>(text)), want) << text;
}

TEST(TypeOfIndex, ElementsThroughPointersAndMethods) {
  Resolved r(R"(struct Bag { }
fn (b: Bag) @index(i: i32) Item { return Item{} }
struct Item { }
fn f(a: i32, p: i32, b: Bag, i: i32) {
  a[i]
  p[i]
  b[i]
}
)");
  intern::Pool& pool = r.pool();
  const Index item = r.declared("Item");
  r.namesHaveType("a", pool.Intern(intern::ArrayType{4, r.prim(intern::PrimI64), {}}));
  r.namesHaveType("p", pool.Intern(intern::PointerType{item, true}));
  r.namesHaveType("b", r.declared("Bag"));
  r.namesHaveType("i", r.prim(intern::PrimI32));
  // Bag has no elements of its own, so b[i] takes the return type of its @index method. That
  // annotation is fixed here because the rule asks for it.
  r.resolvesTo(r.fn("@index")->Return, item);
  EXPECT_EQ(typed(r, r.find<ast::IndexExpr>("a[i]")), "i64");
  EXPECT_EQ(typed(r, r.find<ast::IndexExpr>("p[i]")), "Item");  // indexing a pointer to S gives S
  EXPECT_EQ(typed(r, r.find<ast::IndexExpr>("b[i]")), "Item");
}

TEST(TypeOfBinary, ComparisonsAndPlainOperands) {
  Resolved r(R"(fn f(a: i32, b: i32) {
  a == b
  a && b
  a + b
}
)");
  // The operand types differ on purpose: i64 for the sum can then only come from the left, and the
  // bool of == and && from neither operand.
  r.namesHaveType("a", r.prim(intern::PrimI64));
  r.namesHaveType("b", r.prim(intern::PrimU8));
  EXPECT_EQ(typed(r, r.find<ast::BinaryExpr>("a == b")), "bool");
  EXPECT_EQ(typed(r, r.find<ast::BinaryExpr>("a && b")), "bool");
  EXPECT_EQ(typed(r, r.find<ast::BinaryExpr>("a + b")), "i64");  // the left operand's type
}

// A binder counts at any depth: y sits in a struct pattern inside Some, and z two calls deep after
// a literal. Literals and _ bind nothing.
TEST(PatternHasBinder, Nested) {
  Resolved r(R"(fn f(x: i32) {
  switch x {
    Some(Pair{a: y, b: _}): {},
    (_, 1): {},
    Wrap(1, Inner(z)): {},
    _: {},
  }
}
)");
  const std::vector<std::pair<int, bool>> rows = {{0, true}, {1, false}, {2, true}, {3, false}};
  // Pre answers false from the switch on, so the walk does not descend into it. A later switch
  // would still replace the one found, so the program must hold just one.
  struct finder : visitor::Visitor {
    ast::SwitchStmt* found = nullptr;
    bool Pre(ast::Node* n) override {
      if (auto* sw = ast::As<ast::SwitchStmt>(n)) found = sw;
      return found == nullptr;
    }
    void Post(ast::Node*) override {}
  } w;
  visitor::Walk(w, r.main());
  ASSERT_NE(w.found, nullptr);
  for (const auto& [arm, want] : rows)
    EXPECT_EQ(Analyzer::patternHasBinder(w.found->Arms[arm].Pattern), want) << arm;
  // A missing pattern binds nothing, so null is a valid argument.
  EXPECT_FALSE(Analyzer::patternHasBinder(nullptr));
}

}  // namespace
}  // namespace osk::solver
