// Known-parameter binding: explicit type arguments resolved or evaluated, inference from the
// runtime arguments' types through the parameter type syntax, alignment from the end; and
// union-receiver dispatch with UnionMethodMissing, and interface satisfaction at cast sites.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_util.h"
#include "transform/intern/intern.h"

namespace osk::solver {
namespace {

using testing::Resolved;

constexpr std::string_view kKnown = R"(struct Box { }
fn Pair(known A: type, known B: type) type { return struct { a: A, b: B } }
fn Other(known A: type, known B: type) type { return struct { a: A, b: B } }
fn one(known T: type, x: T) T { return x }
fn ptr(known T: type, p: *mut T) i32 { return 1 }
fn pair(known T: type, known U: type, p: Pair(T, U)) i32 { return 1 }
fn two(known T: type, x: T, y: T) i32 { return 1 }
fn lonely(known T: type, x: i32) i32 { return 1 }
fn slices(known T: type, s: [*con]T, a: [4]T) i32 { return 1 }
fn sized(known T: type, known n: i32, x: T) [n]T { return [n]T[] }
fn use(a: i32, b: bool, c: Box) {
  one(i32, a)
  one(a)
  one(_, a)
  one(Box, a)
  one(a + 1, a)
  ptr(c)
  pair(c)
  two(a, b)
  two(a)
  lonely(a)
  slices(c, c)
  sized(u8, 4, a)
  sized(u8, a, a)
}
)";

struct Known {
  Resolved r{kKnown};
  Index i32 = r.prim(intern::PrimI32);
  Index boolean = r.prim(intern::PrimBool);
  Index box = r.declared("Box");

  ast::CallExpr* call(std::string_view text, std::vector<Index> argTypes) {
    auto* c = r.find<ast::CallExpr>(text);
    for (std::size_t i = 0; i < argTypes.size(); ++i) {
      if (argTypes[i] != Index{}) r.typeIs(c->Args[i], argTypes[i]);
    }
    return c;
  }
  ast::ArrowExpr* callee(ast::CallExpr* c) { return r.fn(ast::As<ast::Ident>(c->Callee)->Name); }
  // The bindings as "name=type" in name order, or "failed"/"blocked".
  std::string bind(ast::CallExpr* c, bool explicitOnly = false) {
    Out<Bindings> got = r.run<Bindings>([&](Analyzer& a) {
      return explicitOnly ? a.explicitKnownBindings(callee(c), c, emptyEnv)
                          : a.bindFreeFnKnownParams(callee(c), c, emptyEnv);
    });
    if (!got.Ok()) return got.Step().Status == sched::StatusBlocked ? "blocked" : "failed";
    std::string out;
    for (const auto& [name, t] : got.Value()) {
      if (!out.empty()) out += " ";
      out += name + "=" + intern::Format(r.pool(), t);
    }
    return out;
  }
};

TEST(KnownBinding, ExplicitArguments) {
  Known k;
  ast::CallExpr* c = k.call("one(i32, a)", {Index{}, Index{}});  // x's type is never read
  k.r.resolvesTo(ast::Type::Of(c->Args[0].get()), k.i32);
  EXPECT_EQ(k.bind(c), "T=i32");
  EXPECT_EQ(k.bind(c, true), "T=i32");
  // `_`: its value fails (no diagnostic for a known parameter) and the parameter is inferred.
  c = k.call("one(_, a)", {Index{}, k.boolean});
  k.r.fails(Key{KindValue, c->Args[0]->NodeID(), {}, emptyEnv});
  EXPECT_EQ(k.bind(c), "T=bool");
  EXPECT_EQ(k.bind(c, true), "");
  // An explicit type whose resolution fails fails the binding; an expression whose value
  // fails is inferred instead.
  c = k.call("one(Box, a)", {Index{}, k.i32});
  k.r.fails(Key{KindResolvedType, c->Args[0]->NodeID(), {}, emptyEnv});
  EXPECT_EQ(k.bind(c), "failed");
  EXPECT_EQ(k.bind(c, true), "failed");
  c = k.call("one(a + 1, a)", {Index{}, k.i32});
  k.r.fails(Key{KindValue, c->Args[0]->NodeID(), {}, emptyEnv});
  EXPECT_EQ(k.bind(c), "T=i32");
  // A known value parameter takes its argument's value for the call's types; the explicit
  // type arguments alone leave it out. An argument without a value leaves it unbound.
  c = k.call("sized(u8, 4, a)", {Index{}, Index{}, k.i32});
  EXPECT_EQ(k.bind(c), "T=u8 n=4");
  EXPECT_EQ(k.bind(c, true), "T=u8");
  c = k.call("sized(u8, a, a)", {Index{}, Index{}, k.i32});
  k.r.fails(Key{KindValue, c->Args[1]->NodeID(), {}, emptyEnv});
  EXPECT_EQ(k.bind(c), "T=u8");
}

TEST(KnownBinding, InferredFromRuntimeArguments) {
  Known k;
  intern::Pool& p = k.r.pool();
  EXPECT_EQ(k.bind(k.call("one(a)", {k.i32})), "T=i32");
  // *mut T against a C pointer binds its element.
  EXPECT_EQ(k.bind(k.call("ptr(c)", {p.Intern(intern::CPointerType{k.box})})), "T=Box");
  // An applied generic binds by position, whatever generic the argument is an instance of.
  const Index other = p.Intern(intern::StructType{
      {intern::OriginInstance, nullptr, k.r.decl("Other"), p.SeqIntern({k.i32, k.boolean}), 3},
      {}});
  EXPECT_EQ(k.bind(k.call("pair(c)", {other})), "T=i32 U=bool");
  // Different types for one variable merge into their union.
  EXPECT_EQ(k.bind(k.call("two(a, b)", {k.i32, k.boolean})), "T=i32 | bool");
  // Fewer arguments than runtime parameters: the first ones have none.
  EXPECT_EQ(k.bind(k.call("two(a)", {k.boolean})), "T=bool");
  // Nothing mentions T: unbound.
  EXPECT_EQ(k.bind(k.call("lonely(a)", {k.i32})), "");
  const Index u8 = k.r.prim(intern::PrimU8);
  const Index bytes = p.Intern(intern::ArrayPointerType{u8, true});
  EXPECT_EQ(k.bind(k.call("slices(c, c)", {bytes, p.Intern(intern::ArrayType{4, u8, {}})})),
            "T=u8");
}

TEST(KnownBinding, MatchTypeVarBySyntax) {
  Known k;
  Analyzer& a = k.r.an();
  intern::Pool& p = k.r.pool();
  ast::ArrowExpr* slices = k.r.fn("slices");
  const Index u8 = k.r.prim(intern::PrimU8);
  // Array pointer syntax takes array pointers of either constness, array syntax any length.
  EXPECT_EQ(
      a.matchTypeVar(slices->Params[1].Type, p.Intern(intern::ArrayPointerType{u8, false}), "T"),
      u8);
  EXPECT_EQ(a.matchTypeVar(slices->Params[2].Type, p.Intern(intern::ArrayType{9, u8, {}}), "T"),
            u8);
  EXPECT_EQ(
      a.matchTypeVar(slices->Params[2].Type, p.Intern(intern::ArrayPointerType{u8, true}), "T"),
      Index{});
  EXPECT_EQ(
      a.matchTypeVar(k.r.fn("ptr")->Params[1].Type, p.Intern(intern::PointerType{u8, true}), "T"),
      u8);
  EXPECT_EQ(a.matchTypeVar(k.r.fn("ptr")->Params[1].Type, u8, "T"), Index{});
  EXPECT_EQ(a.matchTypeVar(k.r.fn("one")->Params[1].Type, u8, "U"), Index{});
}

// Union receivers.
constexpr std::string_view kUnion = R"(struct A { }
struct B { }
struct C { }
fn (a: A) size() i32 { return 1 }
fn (b: B) size() i32 { return 2 }
fn (a: A) grow() i32 { return 1 }
fn (b: *mut B) grow() i32 { return 2 }
fn (a: A) name() i32 { return 1 }
fn (c: C) name() i32 { return 3 }
fn (a: A) id() u8 { return 1 }
fn (b: B) id() bool { return true }
struct Holder { inner: A | B }
fn hold() Holder { return Holder{inner: A{}} }
fn use(u: A | B, v: A | C) {
  u.size()
  v.size()
  v.size()
  hold().inner.grow()
  u.name()
  u.id()
}
)";

struct Union {
  Resolved r{kUnion};
  Index i32 = r.prim(intern::PrimI32);
  Index a = r.declared("A");
  Index b = r.declared("B");
  Index c = r.declared("C");
  Index unionOf(std::initializer_list<Index> ms) {
    return r.pool().Intern(intern::UnionType{r.pool().SeqIntern(ms)});
  }
  Union() {
    // Every method's return type resolves to the primitive it names.
    for (ast::Decl d : r.main()->Decls) {
      auto* v = ast::As<ast::ValueDecl>(d);
      auto* arrow = v != nullptr ? ast::As<ast::ArrowExpr>(v->Value) : nullptr;
      if (arrow == nullptr || arrow->Receiver == nullptr) continue;
      r.resolvesTo(arrow->Return,
                   r.prim(*Analyzer::primKindByName(ast::As<ast::Ident>(arrow->Return)->Name)));
    }
  }
  std::string dispatch(std::string_view call, Index recv, int nth = 0) {
    auto* c = r.find<ast::CallExpr>(call, nth);
    auto* f = ast::As<ast::FieldExpr>(c->Callee);
    Out<UnionDispatch> got = r.run<UnionDispatch>(
        [&](Analyzer& an) { return an.dispatchUnionMethod(f, c, recv, emptyEnv, callInstance); });
    if (!got.Ok()) return got.Step().Status == sched::StatusBlocked ? "blocked" : "failed";
    std::string out = intern::Format(r.pool(), got.Value().result);
    for (std::size_t i = 0; i < got.Value().members.size(); ++i)
      out += " " + intern::Format(r.pool(), got.Value().members[i]);
    return out;
  }
};

TEST(UnionDispatch, MemberWise) {
  Union u;
  EXPECT_EQ(u.dispatch("u.size()", u.unionOf({u.a, u.b})), "i32 A B");
  // Return types that differ make the union of the two.
  EXPECT_EQ(u.dispatch("u.id()", u.unionOf({u.a, u.b})), "u8 | bool A B");
  // A pointer receiver on a member fails the call without a report. (The subject is neither a
  // known rvalue nor addressable, so B's *mut method is admitted.)
  EXPECT_EQ(u.dispatch("hold().inner.grow()", u.unionOf({u.a, u.b})), "failed");
  EXPECT_TRUE(u.r.diags().empty());
  // A member without the method: reported once per name span, however often asked.
  EXPECT_EQ(u.dispatch("v.size()", u.unionOf({u.a, u.c})), "failed");
  EXPECT_EQ(u.dispatch("v.size()", u.unionOf({u.a, u.c})), "failed");
  EXPECT_EQ(u.dispatch("v.size()", u.unionOf({u.a, u.c}), 1), "failed");
  EXPECT_EQ(u.r.diags(),
            (std::vector<std::string>{
                "main.osk:16:5+4 unionMethodMissing: method \"size\" is not defined for union "
                "member C — a union-receiver call dispatches member-wise, so every member must "
                "define it",
                "  = member type defined here @ main.osk:3:8+1",
                "main.osk:17:5+4 unionMethodMissing: method \"size\" is not defined for union "
                "member C — a union-receiver call dispatches member-wise, so every member must "
                "define it",
                "  = member type defined here @ main.osk:3:8+1"}));
  // A union of integer literals is no receiver.
  intern::Pool& p = u.r.pool();
  EXPECT_EQ(u.dispatch("u.name()", u.unionOf({p.Intern(intern::IntValue{u.i32, "1"}),
                                              p.Intern(intern::IntValue{u.i32, "2"})})),
            "failed");
}

TEST(InterfaceAtCastSite, ByTheMethodsVisibleThere) {
  Resolved r(R"(interface Named {
  fn name() i32,
}
struct A { }
struct B { }
fn use(a: A, b: B) {
  fn (x: A) name() i32 { return 1 }
  a
  b
}
fn elsewhere(a: A) {
  a
}
)");
  Analyzer& an = r.an();
  intern::Pool& p = r.pool();
  const Index named = r.declared("Named");
  p.MutableMethods(named) = {{"name", p.Intern(intern::FnType{{}, r.prim(intern::PrimI32)})}};
  const Index a = r.declared("A");
  auto* inUse = r.find<ast::Ident>("a", 0);
  EXPECT_TRUE(an.satisfiesAtSite(inUse, a, named));
  EXPECT_TRUE(an.satisfiesAtSite(inUse, p.Intern(intern::PointerType{a, true}), named));
  // The method is out of sight elsewhere, though the program-wide sweep would find it.
  EXPECT_FALSE(an.satisfiesAtSite(r.find<ast::Ident>("a", 1), a, named));
  EXPECT_FALSE(an.satisfiesAtSite(r.find<ast::Ident>("b", 0), r.declared("B"), named));
  const Index shape = p.Intern(
      intern::StructType{{intern::OriginStructural}, {{"x", false, r.prim(intern::PrimI32)}}});
  EXPECT_FALSE(an.satisfiesAtSite(inUse, shape, named));
  EXPECT_TRUE(an.unrepresentableConcrete(shape));
  EXPECT_FALSE(an.unrepresentableConcrete(a));
  EXPECT_FALSE(an.unrepresentableConcrete(r.prim(intern::PrimU8)));
  EXPECT_TRUE(an.unrepresentableConcrete(p.Intern(intern::PointerType{a, true})));
}

}  // namespace
}  // namespace osk::solver
