// Union merging: flat unions in order of first appearance, structure merged position by
// position, instances of one generic struct or enum widened, recursive instances included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_util.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {
namespace {

using testing::Program;

// Checks how the analyzer merges types by interning small hand-made types and comparing the
// handles or printed text of the results. The fixture compiles no generic code: it takes
// declarations from a tiny program and builds structs, enums, pointers, tuples and unions straight
// into that program's pool. Tests pass these handles to the merge functions, and since equal types
// intern to one handle, comparing handles checks structure exactly. Each test makes its own
// fixture, so no pool is shared between tests.
struct Types {
  // Box, List and Opt are plain constants here; instance() only needs their declarations as
  // callees, so the types built from them get their fields or variants by hand.
  Program p{
      {{"main.osk",
        "struct A { }\nstruct B { }\nstruct C { }\ncon Box = 1\ncon List = 2\ncon Opt = 3\n"}}};
  Analyzer an{*p.ctx};
  intern::Pool& pool = p.ctx->Pool;
  // Members initialize in declaration order, and declared() reads both p and pool, so these
  // handles must stay below them.
  Index a = declared("A"), b = declared("B"), c = declared("C");
  Index i32 = pool.Intern(intern::PrimitiveType{intern::PrimI32, ""});
  Index u8 = pool.Intern(intern::PrimitiveType{intern::PrimU8, ""});

  // The three structs have the same empty field list, so the declaration site in the origin is
  // what keeps A, B and C distinct in the pool.
  Index declared(std::string_view name) {
    intern::OriginKey o;
    o.DeclSite = p.decl(name);
    return pool.Intern(intern::StructType{o, {}});
  }
  intern::OriginKey instance(std::string_view ctor, std::vector<Index> args, std::uint32_t site) {
    intern::OriginKey o;
    o.Mode = intern::OriginInstance;
    o.Callee = p.decl(ctor);
    o.Args = pool.SeqIntern(args);
    o.Site = site;
    return o;
  }
  // Two boxes widen only when their sites match, so the default keeps them mergeable and a test
  // passes another number, such as 8, to keep them apart.
  Index box(Index t, std::uint32_t site = 7) {
    return pool.Intern(intern::StructType{instance("Box", {t}, site), {{"v", true, t}}});
  }
  // List(t) whose next field points at the instance itself.
  Index list(Index t) {
    // The struct is interned with no fields first because the next pointer needs the handle h,
    // which exists only afterwards; the fields are then filled in place.
    const Index h = pool.Intern(intern::StructType{instance("List", {t}, 9), {}});
    pool.MutableFields(h) = {{"head", false, t},
                             {"next", false, pool.Intern(intern::PointerType{h, false})}};
    return h;
  }
  // Passing variants changes the shape while callee and site stay the same, so a refusal to widen
  // can only come from the variants.
  Index opt(Index t, std::vector<intern::VariantEntry> variants = {}) {
    if (variants.empty()) variants = {{"Some", {t}}, {"None", {}}};
    return pool.Intern(intern::EnumType{instance("Opt", {t}, 11), std::move(variants)});
  }
  Index ptr(Index t, bool isConst) { return pool.Intern(intern::PointerType{t, isConst}); }
  Index aptr(Index t, bool isConst) { return pool.Intern(intern::ArrayPointerType{t, isConst}); }
  Index tuple(std::vector<Index> e) { return pool.Intern(intern::TupleType{pool.SeqIntern(e)}); }
  Index uni(std::vector<Index> m) { return pool.Intern(intern::UnionType{pool.SeqIntern(m)}); }

  std::string merge(std::vector<Index> ts) {
    return intern::Format(pool, an.mergeToMinimalUnion(ts));
  }
  // Expects a struct handle, as the result of As is dereferenced unchecked.
  std::string fields(Index t) {
    std::string out;
    for (const auto& f : pool.Get(t).As<intern::StructType>()->Fields) {
      out += f.Name + (f.Public ? " pub " : " ") + intern::Format(pool, f.Type) + "; ";
    }
    return out;
  }
};

TEST(Union, FlatInOrderOfFirstAppearance) {
  Types t;
  EXPECT_EQ(t.an.mergeToMinimalUnion({}), Index{});
  EXPECT_EQ(t.merge({t.a}), "A");
  EXPECT_EQ(t.merge({t.a, t.a, t.a}), "A");
  EXPECT_EQ(t.merge({t.a, t.b, t.a}), "A | B");
  // Order is part of a union's identity: A | B and B | A are different handles.
  EXPECT_NE(t.an.mergeToMinimalUnion(std::vector<Index>{t.a, t.b}),
            t.an.mergeToMinimalUnion(std::vector<Index>{t.b, t.a}));
  const Index ab = t.uni({t.a, t.b});
  EXPECT_EQ(t.merge({ab, t.c}), "A | B | C");
  EXPECT_EQ(t.merge({t.c, ab}), "C | A | B");
  EXPECT_EQ(t.an.mergePair(ab, t.a), ab);
  EXPECT_EQ(t.an.mergePair(Index{}, t.a), t.a);
  EXPECT_EQ(t.an.mergePair(t.a, Index{}), t.a);
  // unionOf opens only the top level; the empty union and one member build no new union.
  const Index nested = t.uni({ab, t.c});
  // The inner A | B stays one opaque member, so the added A is not seen as a duplicate of the A
  // inside it.
  EXPECT_EQ(t.an.unionOf(nested, t.a), t.uni({ab, t.c, t.a}));
  EXPECT_EQ(t.an.unionOf(t.uni({}), t.a), t.a);
}

TEST(Union, StructureMergedByPosition) {
  Types t;
  const Index ab = t.uni({t.a, t.b});
  const Index ba = t.uni({t.b, t.a});
  auto cptr = [&](Index e) { return t.pool.Intern(intern::CPointerType{e}); };
  auto arr = [&](Index e) { return t.pool.Intern(intern::ArrayType{3, e, {}}); };
  // Differing constness keeps plain pointers apart, while array pointers still merge and take the
  // constness of the first operand: false with true gives false, true with false gives true.
  // Tuples merge only at equal length.
  const struct {
    Index x, y, want;
  } cases[] = {
      {t.ptr(t.a, false), t.ptr(t.b, false), t.ptr(ab, false)},
      {t.ptr(t.a, false), t.ptr(t.b, true), t.uni({t.ptr(t.a, false), t.ptr(t.b, true)})},
      {t.aptr(t.a, false), t.aptr(t.b, true), t.aptr(ab, false)},
      {t.aptr(t.b, true), t.aptr(t.a, false), t.aptr(ba, true)},
      {cptr(t.a), cptr(t.b), cptr(ab)},
      {t.tuple({t.a, t.b}), t.tuple({t.a, t.c}), t.tuple({t.a, t.uni({t.b, t.c})})},
      {t.tuple({t.a, t.b}), t.tuple({t.a}), t.uni({t.tuple({t.a, t.b}), t.tuple({t.a})})},
      {arr(t.a), arr(t.b), arr(ab)},
      {t.ptr(t.ptr(t.a, false), false), t.ptr(t.ptr(t.b, false), false),
       t.ptr(t.ptr(ab, false), false)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.an.mergePair(c.x, c.y), c.want)
        << intern::Format(t.pool, c.x) << " with " << intern::Format(t.pool, c.y);
  }
  // Arrays of one count but different length expressions stay apart.
  ast::Expr len1 = t.p.decl("A")->Value;
  ast::Expr len2 = t.p.decl("B")->Value;
  // Both arrays have count -1, so the length expressions alone tell their lengths apart. With
  // arr(), where count and empty length agree, the same elements A and B do merge.
  const Index x = t.pool.Intern(intern::ArrayType{-1, t.a, len1});
  const Index y = t.pool.Intern(intern::ArrayType{-1, t.b, len2});
  EXPECT_EQ(t.an.mergePair(x, y), t.uni({x, y}));
}

TEST(Union, GenericInstancesWidened) {
  Types t;
  const Index bi = t.box(t.i32);
  const Index bu = t.box(t.u8);
  const Index merged = t.an.mergePair(bi, bu);
  EXPECT_EQ(intern::Format(t.pool, merged), "Box(i32 | u8)");
  EXPECT_EQ(t.fields(merged), "v pub i32 | u8; ");
  EXPECT_EQ(t.an.mergeGenericStruct(bi, bu), merged);
  // Made at another site: no widening.
  EXPECT_EQ(t.merge({bi, t.box(t.u8, 8)}), "Box(i32) | Box(u8)");
  // mergeGenericStruct reports a refusal as nullopt, whereas merging the same pair through
  // mergeToMinimalUnion falls back to a two-member union.
  EXPECT_EQ(t.an.mergeGenericStruct(bi, t.box(t.u8, 8)), std::nullopt);

  const Index oi = t.opt(t.i32);
  const Index ou = t.opt(t.u8);
  EXPECT_EQ(t.merge({oi, ou}), "Opt(i32 | u8)");
  const auto& vs = t.pool.Get(t.an.mergePair(oi, ou)).As<intern::EnumType>()->Variants;
  // Must be an ASSERT, since the lines below index into the variants.
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(vs[0].Name, "Some");
  EXPECT_EQ(intern::Format(t.pool, vs[0].Payload.at(0)), "i32 | u8");
  // Variants that differ in name or payload count at some position stay apart.
  EXPECT_EQ(t.merge({oi, t.opt(t.a, {{"Some", {t.a}}, {"Nothing", {}}})}), "Opt(i32) | Opt(A)");
  EXPECT_EQ(t.merge({oi, t.opt(t.b, {{"Some", {}}, {"None", {}}})}), "Opt(i32) | Opt(B)");
  // Declared types are never widened.
  EXPECT_EQ(t.an.mergeGenericStruct(t.a, t.b), std::nullopt);
}

TEST(Union, RecursiveInstancesEndOnTheMergedHandle) {
  Types t;
  const Index li = t.list(t.i32);
  const Index lu = t.list(t.u8);
  // The next fields point back at li and lu, so merging them leads to the very pair being merged;
  // the merge has to end there on its own result.
  const Index merged = t.an.mergePair(li, lu);
  EXPECT_EQ(intern::Format(t.pool, merged), "List(i32 | u8)");
  // The merged next field points at the merged instance itself.
  EXPECT_EQ(t.fields(merged), "head i32 | u8; next *mut List(i32 | u8); ");
  // The printed text shows only the name and arguments, so comparing handles is what proves that
  // next points at this very instance.
  EXPECT_EQ(t.pool.Get(merged).As<intern::StructType>()->Fields[1].Type, t.ptr(merged, false));
  EXPECT_EQ(t.an.mergePair(li, lu), merged);
}

TEST(Union, DeepNestingDoesNotRecurseWithoutBound) {
  Types t;
  Index x = t.a;
  Index y = t.b;
  // The two chains differ only at the innermost type, so the merge has to go through all 200000
  // levels; one call frame per level could exhaust the stack.
  for (int i = 0; i < 200000; ++i) {
    x = t.ptr(x, false);
    y = t.ptr(y, false);
  }
  const Index m = t.an.mergePair(x, y);
  // A pointer on the outside shows that the chains were merged rather than set side by side in a
  // union.
  EXPECT_TRUE(t.pool.Get(m).Is<intern::PointerType>());
}

}  // namespace
}  // namespace osk::solver
