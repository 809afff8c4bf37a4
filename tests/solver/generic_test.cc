// Generic type constructor application: the body a constructor applies, one instance per
// constructor, arguments and site, and computed structural results re-keyed to the instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comptime_util.h"
#include "transform/intern/intern.h"

namespace osk::solver {
namespace {

using testing::Comptime;

// The first three tests share this source. Box and Box2 differ in nothing but their names and
// positions, so the shape of their structs cannot tell their instances apart. Computed returns a
// pointer type instead of a literal; the re-keying test uses it only as a constructor to put into
// the origin.
const char* const kCtors =
    "fn Box(known T: type) type {\n  return struct { v: T }\n}\n"
    "fn Box2(known T: type) type {\n  return struct { v: T }\n}\n"
    "fn Literal(known T: type) type { enum { A(T), B } }\n"
    "fn Two(known T: type) type {\n  if true { return struct { v: T } }\n"
    "  return struct { w: T }\n}\n"
    "fn Nested(known T: type) type {\n  con f = () type => { return struct { v: T } }\n"
    "  return struct { v: T }\n}\n"
    "fn Computed(known T: type) type {\n  return *T\n}\n"
    "fn Iface(known T: type) type {\n  return interface { fn get() T }\n}\n";

// Null when the name is not declared or its value is no function. The tests dereference the result
// at once, so they may only pass functions of kCtors.
ast::ArrowExpr* arrowOf(Comptime& c, std::string_view name) {
  ast::ValueDecl* d = c.decl(name);
  return d == nullptr ? nullptr : ast::As<ast::ArrowExpr>(d->Value);
}

TEST(Generic, PeekTypeBody) {
  Comptime c(kCtors);
  // An empty result reads as "none" and a found one as its node kind. The kind alone does not say
  // which node was found: for Nested both struct literals would print the same.
  auto peek = [&](std::string_view name) -> std::string {
    const ast::Expr e = Analyzer::peekTypeBody(arrowOf(c, name)->Body);
    return e ? std::string(ast::KindName(e.kind())) : "none";
  };
  EXPECT_EQ(peek("Box"), "StructExpr");
  EXPECT_EQ(peek("Iface"), "InterfaceExpr");
  EXPECT_EQ(peek("Two"), "none");           // two returns
  EXPECT_EQ(peek("Nested"), "StructExpr");  // a nested function's return is not counted
  EXPECT_EQ(peek("Computed"), "none");      // not a type literal
  EXPECT_EQ(peek("Literal"), "none");       // a block whose last expression is one: no return
  // A literal body itself.
  const ast::Expr lit = Analyzer::peekTypeBody(arrowOf(c, "Box")->Body);
  // Peeking is idempotent: a literal passed in comes back as the same node, so a caller may hand
  // over a function body or a literal it already extracted.
  EXPECT_EQ(Analyzer::peekTypeBody(lit), lit);
}

TEST(Generic, OneInstancePerConstructorArgumentsAndSite) {
  Comptime c(kCtors);
  intern::Pool& pool = c.o.ctx->Pool;
  Analyzer& an = *c.an;
  // The pool gives equal types equal handles, which is why the checks below compare handles to
  // decide whether two instances are one.
  const Index i32 = pool.Intern(intern::PrimitiveType{intern::PrimI32, ""});
  const Index u8 = pool.Intern(intern::PrimitiveType{intern::PrimU8, ""});
  ast::ValueDecl* box = c.decl("Box");
  ast::ValueDecl* box2 = c.decl("Box2");
  const ast::Expr lit = Analyzer::peekTypeBody(arrowOf(c, "Box")->Body);
  const ast::Expr lit2 = Analyzer::peekTypeBody(arrowOf(c, "Box2")->Body);
  const std::vector<Index> argsI{i32};
  const std::vector<Index> argsU{u8};

  // Nothing resolves T here, since the environment is empty: the identity comes from the
  // constructor, the arguments and the position of the literal.
  const auto a = an.internGenericTypeBody(box, argsI, lit, emptyEnv);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(an.internGenericTypeBody(box, argsI, lit, emptyEnv), a);
  EXPECT_NE(an.internGenericTypeBody(box, argsU, lit, emptyEnv), a);
  EXPECT_NE(an.internGenericTypeBody(box2, argsI, lit2, emptyEnv), a);  // equal bodies
  const auto* s = pool.Get(*a).As<intern::StructType>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Origin.Mode, intern::OriginInstance);
  EXPECT_EQ(s->Origin.Callee, box);
  // The site is the offset where the literal starts, not where the constructor does, narrowed to
  // the 32 bits the origin key stores.
  EXPECT_EQ(s->Origin.Site, static_cast<std::uint32_t>(lit->NodeSpan().Start));
  EXPECT_TRUE(s->Fields.empty());  // deferred to the content computation
  // With the fields still empty, the printed name can only come from the origin: constructor name,
  // then arguments.
  EXPECT_EQ(intern::Format(pool, *a), "Box(i32)");

  const ast::Expr iface = Analyzer::peekTypeBody(arrowOf(c, "Iface")->Body);
  const auto i = an.internGenericTypeBody(c.decl("Iface"), argsI, iface, emptyEnv);
  ASSERT_TRUE(i.has_value());
  EXPECT_TRUE(pool.Get(*i).Is<intern::InterfaceType>());
  // The body passed here is a block returning *T, not a type literal. The constructor and
  // arguments are those that worked above, so the body alone decides the empty result.
  EXPECT_EQ(an.internGenericTypeBody(box, argsI, arrowOf(c, "Computed")->Body, emptyEnv),
            std::nullopt);
}

TEST(Generic, ComputedStructuralResultsTakeTheInstanceIdentity) {
  Comptime c(kCtors);
  intern::Pool& pool = c.o.ctx->Pool;
  Analyzer& an = *c.an;
  const Index i32 = pool.Intern(intern::PrimitiveType{intern::PrimI32, ""});
  // Builds the kind of type a constructor may compute without a literal of its own: a struct
  // identified by its fields, with no callee or site yet.
  intern::OriginKey structural;
  structural.Mode = intern::OriginStructural;
  structural.Structural = true;
  const Index shape = pool.Intern(intern::StructType{structural, {{"v", true, i32}}});
  ast::Expr def = c.decl("Box")->Value;  // any expression stands in for a default
  // Defaults are stored by type handle, beside the type and not in it. Re-keying makes a new
  // handle, so the entry has to be carried over or the instance would have fields without their
  // defaults.
  c.o.ctx->FieldDefaults[shape]["v"] = def;
  ast::ValueDecl* ctor = c.decl("Computed");
  const std::vector<Index> args{i32};

  // 40 is an arbitrary site; it only has to show up in the origin and differ from the 41 used
  // below.
  const Index h = an.rekeyGenericResult(ctor, args, 40, shape);
  const auto* s = pool.Get(h).As<intern::StructType>();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(h, shape);
  EXPECT_EQ(s->Origin.Mode, intern::OriginInstance);
  EXPECT_EQ(s->Origin.Callee, ctor);
  EXPECT_EQ(s->Origin.Site, 40u);
  ASSERT_EQ(s->Fields.size(), 1u);
  EXPECT_EQ(s->Fields[0].Type, i32);
  EXPECT_EQ(c.o.ctx->FieldDefaults.at(h).at("v"), def);
  // The same inputs give the handle made before, while another site gives a separate type even
  // though constructor, arguments and fields agree.
  EXPECT_EQ(an.rekeyGenericResult(ctor, args, 40, shape), h);
  EXPECT_NE(an.rekeyGenericResult(ctor, args, 41, shape), h);

  // Anything but a structural struct, enum or interface is kept.
  const Index ptr = pool.Intern(intern::PointerType{i32, false});
  EXPECT_EQ(an.rekeyGenericResult(ctor, args, 40, ptr), ptr);
  // h already has an instance origin, so a second pass leaves it alone. A result that belongs to
  // an instance is thus not claimed again by the constructor that passes it on.
  EXPECT_EQ(an.rekeyGenericResult(ctor, args, 40, h), h);
  intern::OriginKey structuralEnum = structural;
  const Index e = pool.Intern(intern::EnumType{structuralEnum, {{"A", {i32}}}});
  const Index eh = an.rekeyGenericResult(ctor, args, 40, e);
  ASSERT_TRUE(pool.Get(eh).Is<intern::EnumType>());
  EXPECT_EQ(pool.Get(eh).As<intern::EnumType>()->Origin.Mode, intern::OriginInstance);
  EXPECT_EQ(pool.Get(eh).As<intern::EnumType>()->Variants.size(), 1u);
}

}  // namespace
}  // namespace osk::solver

namespace osk::solver {
namespace {

// List(T) occurs inside its own field, so the handle has to exist before the fields are computed;
// otherwise resolving next would need the type still being made.
TEST(Generic, RecursiveInstanceIsOneHandle) {
  testing::Comptime c(
      "fn List(known T: type) type {\n  return struct { head: T, next: *con List(T) }\n}\n"
      "con L = List(u8)\n"
      "con n = sizeof List(u8)\n");
  EXPECT_EQ(c.value("L"), "type List(u8)");
  // The head takes one byte, padded to 4, and the pointer takes 4 more, which makes 8.
  EXPECT_EQ(c.value("n"), "8");  // needs the contents, which name the instance again
  const Index list = *c.an->Value(c.decl("L")->Value);
  const auto* s = c.o.ctx->Pool.Get(list).As<intern::StructType>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Fields.size(), 2u);
  // Rebuilds the pointer type from the outer handle. Equality shows that List(T) with T = u8 led
  // back to this very instance and not to a second one with the same printed name.
  EXPECT_EQ(s->Fields[1].Type, c.o.ctx->Pool.Intern(intern::PointerType{list, true}));
}

}  // namespace
}  // namespace osk::solver
