// Type relations: assignability rule by rule, pointer constness, widening of generic instances,
// shape compatibility with its seen pairs, interface satisfaction by method names, and the
// same relations asked through Flow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_util.h"
#include "transform/solver/solver.h"

namespace osk::solver {
namespace {

using intern::FieldEntry;
using intern::OriginKey;
using testing::Resolved;

constexpr std::string_view kProgram = R"(struct S { }
struct T { }
interface I {
  fn m() i32,
  fn n(x: i32) i32,
}
interface Nothing { }
fn (s: S) m() i32 { return 1 }
fn (s: *con S) n(a: i32, b: i32) i32 { return 1 }
fn (t: T) m() i32 { return 1 }
error Oops { Bad "bad" }
fn G(known X: type) type { return struct { v: X } }
)";

// Members are initialised in declaration order, so r has to stay first: pool refers into it and
// the handles below are interned through one or the other. A Types must also outlive each Index
// taken from it.
struct Types {
  Resolved r{kProgram};
  intern::Pool& pool = r.pool();
  Index i32 = r.prim(intern::PrimI32);
  Index i64 = r.prim(intern::PrimI64);
  Index u8 = r.prim(intern::PrimU8);
  Index boolean = r.prim(intern::PrimBool);
  Index any = r.prim(intern::PrimAny);
  Index err = r.prim(intern::PrimError);
  // Primitive kind I32 like i32, but carrying a C name, so that cases can show that the name does
  // not stand in the way of assignability.
  Index cInt = pool.Intern(intern::PrimitiveType{intern::PrimI32, "int"});

  Index in(intern::Value v) { return pool.Intern(std::move(v)); }
  Index lit(std::string text, Index t) { return in(intern::IntValue{t, std::move(text)}); }
  Index ptr(Index e, bool isConst) { return in(intern::PointerType{e, isConst}); }
  Index aptr(Index e, bool isConst) { return in(intern::ArrayPointerType{e, isConst}); }
  Index unionOf(std::initializer_list<Index> ms) {
    return in(intern::UnionType{pool.SeqIntern(ms)});
  }
  // The structural origin names no declaration, so two such types can be related only through
  // their fields.
  Index shape(std::vector<FieldEntry> fields) {
    return in(intern::StructType{OriginKey{intern::OriginStructural}, std::move(fields)});
  }
  // The fields stay empty on purpose: shape compatibility refuses types without fields, so when
  // two instances are related it must be through their origin, that is the declaration G, the
  // arguments and the site.
  Index instance(std::initializer_list<Index> args, std::uint32_t site) {
    OriginKey o{intern::OriginInstance, nullptr, r.decl("G"), pool.SeqIntern(args), site};
    return in(intern::StructType{o, {}});
  }
  Index fnType(std::initializer_list<Index> params, Index ret) {
    return in(intern::FnType{pool.SeqIntern(params), ret});
  }
  // The declared interface I with its two methods.
  Index iface() {
    const Index t = r.declared("I");
    pool.MutableMethods(t) = {{"m", fnType({}, i32)}, {"n", fnType({i32}, i32)}};
    return t;
  }
};

struct Row {
  const char* name;
  Index from;
  Index to;
  bool want;
};

// EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the row's name
// tells which one failed.
void check(Analyzer& a, const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(a.assignable(row.from, row.to), row.want) << row.name;
}

// An int literal goes to its own type or to a union holding the literal or that type. It does not
// go to another integer type, even where the number would fit: 1 of type i32 is refused by i64.
TEST(Assignable, LiteralsUnresolvedAndUnions) {
  Types t;
  const Index one = t.lit("1", t.i32);
  const Index two = t.lit("2", t.i32);
  const Index three = t.lit("3", t.i32);
  // The rows send this one value to [*con]u8 and to [*mut]i32 and expect both to hold, so the
  // target needs neither a u8 element nor constness.
  const Index str = t.in(intern::StringValue{"x"});
  check(t.r.an(),
        {
            {"unresolved from", Index{}, t.i64, true},
            {"unresolved to", t.i64, Index{}, true},
            {"int value to its type", one, t.i32, true},
            {"int value to another type", one, t.i64, false},
            {"int value to a union holding it", one, t.unionOf({one, t.boolean}), true},
            {"int value to a union holding its type", one, t.unionOf({t.boolean, t.i32}), true},
            {"bool value to bool", t.in(intern::BoolValue{true}), t.boolean, true},
            {"literal union to the members' type", t.unionOf({one, two}), t.i32, true},
            {"literal union to any", t.unionOf({one, two}), t.any, false},
            {"literal union to a wider one", t.unionOf({one, two}), t.unionOf({one, two, three}),
             false},
            {"string value to [*con]u8", str, t.aptr(t.u8, true), true},
            {"string value to [*mut]i32", str, t.aptr(t.i32, false), true},
            {"union to a union of its members in another order", t.unionOf({t.i32, t.boolean}),
             t.unionOf({t.boolean, t.u8, t.i32}), true},
            {"union to a union missing a member", t.unionOf({t.i32, t.boolean}), t.unionOf({t.i32}),
             false},
            {"anything to any", t.ptr(t.i32, false), t.any, true},
            {"concrete error to error", t.r.declared("Oops"), t.err, true},
            {"C int to i32", t.cInt, t.i32, true},
            {"void is never the same kind",
             t.pool.Intern(intern::PrimitiveType{intern::PrimVoid, "void"}),
             t.r.prim(intern::PrimVoid), false},
        });
}

// Adding constness at an inner level needs a con outside it. If *mut *mut T could become *mut *con
// T, a *con T could be stored through the new pointer and then be read back as *mut T.
TEST(Assignable, PointersArraysAndClosures) {
  Types t;
  const Index T = t.r.declared("T");
  const Index sig = t.fnType({t.i32}, t.i32);
  const Index otherSig = t.fnType({}, t.i32);
  const Index closure = t.in(intern::ClosureType{sig, Index{}});
  // Same signature as closure but with an i32 environment instead of none; the last row expects
  // the environment to make no difference.
  const Index closureWithEnv = t.in(intern::ClosureType{sig, t.i32});
  check(t.r.an(),
        {
            {"*mut *mut T to *con *con T", t.ptr(t.ptr(T, false), false),
             t.ptr(t.ptr(T, true), true), true},
            {"*mut *mut T to *mut *con T", t.ptr(t.ptr(T, false), false),
             t.ptr(t.ptr(T, true), false), false},
            {"*con T to *mut T", t.ptr(T, true), t.ptr(T, false), false},
            {"*mut T to *con T", t.ptr(T, false), t.ptr(T, true), true},
            {"[*mut]T to [*con]T", t.aptr(T, false), t.aptr(T, true), true},
            {"[*con]T to [*mut]T", t.aptr(T, true), t.aptr(T, false), false},
            {"[4]T to [*mut]T", t.in(intern::ArrayType{4, T, {}}), t.aptr(T, false), true},
            {"[*con]i32 to a C pointer of C int", t.aptr(t.i32, true),
             t.in(intern::CPointerType{t.cInt}), true},
            {"closure to its signature", closure, sig, true},
            {"closure to another signature", closure, otherSig, false},
            {"closures of one signature, other environments", closure, closureWithEnv, true},
        });
}

TEST(Assignable, GenericInstancesWiden) {
  Types t;
  Analyzer& a = t.r.an();
  // The literal argument 1 should widen to its type i32 in plain, which has the same declaration
  // and site 10.
  const Index lit = t.instance({t.lit("1", t.i32)}, 10);
  const Index plain = t.instance({t.i32}, 10);
  // Differs from plain in its site alone, so the refusal below can only come from the site.
  const Index elsewhere = t.instance({t.i32}, 20);
  EXPECT_TRUE(a.assignable(lit, plain));
  EXPECT_TRUE(a.genericWidenApplies(lit, plain));
  // Widening goes one way, from the literal to its type: an i32 argument does not narrow to the
  // literal 1.
  EXPECT_FALSE(a.genericWidenApplies(plain, lit));
  EXPECT_FALSE(a.genericWidenApplies(plain, plain));  // identical arguments do not widen
  EXPECT_FALSE(a.genericWidenApplies(lit, elsewhere));
  // The slot question looks at a single type: an instance of a generic qualifies, a plain declared
  // struct or a primitive does not.
  EXPECT_TRUE(a.isGenericWidenSlot(plain));
  EXPECT_FALSE(a.isGenericWidenSlot(t.r.declared("S")));
  EXPECT_FALSE(a.isGenericWidenSlot(t.i32));
}

TEST(Assignable, ShapeCompatibility) {
  Types t;
  Analyzer& a = t.r.an();
  const Index ab = t.shape({{"a", false, t.i32}, {"b", false, t.u8}});
  // The same names and types as ab in another order, and with a different flag on b. Both
  // directions are expected to hold, so neither the order nor the flag counts.
  const Index ba = t.shape({{"b", true, t.u8}, {"a", false, t.i32}});
  const Index abc = t.shape({{"a", false, t.i32}, {"b", false, t.u8}, {"c", false, t.boolean}});
  const Index ac = t.shape({{"a", false, t.i32}, {"c", false, t.cInt}});
  EXPECT_TRUE(a.shapeCompatible(ab, ba));
  EXPECT_TRUE(a.shapeCompatible(ba, ab));
  // The source may have fields the target lacks, here c, but not the other way round: ab has no c
  // to give to abc.
  EXPECT_TRUE(a.shapeCompatible(abc, ab));
  EXPECT_FALSE(a.shapeCompatible(ab, abc));
  EXPECT_TRUE(a.assignable(abc, ab));  // through the last rule
  // Field types are compared by relation and not by identity: the C int in c fits i32, and the
  // extra a is ignored.
  EXPECT_TRUE(a.shapeCompatible(ac, t.shape({{"c", false, t.i32}})));
  EXPECT_FALSE(a.shapeCompatible(t.r.declared("S"), t.r.declared("T")));  // no fields
  // One nested pair, met once: compatible; met again in a sibling field: not.
  EXPECT_TRUE(a.shapeCompatible(t.shape({{"p", false, abc}}), t.shape({{"p", false, ab}})));
  // The pair (abc, ab) is recorded while p is compared and is still there when q reaches it, so
  // the second meeting counts as a failure although the first one passed.
  EXPECT_FALSE(a.shapeCompatible(t.shape({{"p", false, abc}, {"q", false, abc}}),
                                 t.shape({{"p", false, ab}, {"q", false, ab}})));
  // Pointer constness holds inside fields too: a *con i32 field does not fit a *mut i32 one.
  EXPECT_FALSE(a.shapeCompatible(t.shape({{"p", false, t.ptr(t.i32, true)}}),
                                 t.shape({{"p", false, t.ptr(t.i32, false)}})));
}

TEST(Assignable, InterfacesBySatisfyingMethodNames) {
  Types t;
  Analyzer& a = t.r.an();
  const Index I = t.iface();
  const Index S = t.r.declared("S");
  const Index T = t.r.declared("T");
  // S has m and n (with another signature): satisfied through a pointer only.
  EXPECT_TRUE(a.assignable(t.ptr(S, true), I));
  EXPECT_FALSE(a.assignable(S, I));
  EXPECT_FALSE(a.assignable(t.ptr(T, true), I));  // T lacks n
  const Index nothing = t.r.declared("Nothing");
  EXPECT_TRUE(a.assignable(t.ptr(T, false), nothing));
  EXPECT_TRUE(a.assignable(t.ptr(t.i32, false), nothing));  // any named target
  // Nothing asks for no methods, so no missing name can cause this refusal: it comes from the
  // pointer's target being a union, which has no name of its own.
  EXPECT_FALSE(a.satisfiesInterfaceType(t.ptr(t.unionOf({t.i32, t.boolean}), false), nothing));
}

TEST(Flow, ForwardsTheRelations) {
  Types t;
  // The flow is built from the context alone, and the cases repeat relations tested above, so a
  // difference here points at the forwarding and not at a rule.
  Flow flow = NewFlow(t.r.ctx());
  const Index ab = t.shape({{"a", false, t.i32}, {"b", false, t.u8}});
  const Index abc = t.shape({{"a", false, t.i32}, {"b", false, t.u8}, {"c", false, t.boolean}});
  EXPECT_TRUE(flow.Assignable(t.lit("1", t.i32), t.i32));
  EXPECT_FALSE(flow.Assignable(t.i32, t.i64));
  EXPECT_TRUE(flow.ShapeCompatible(abc, ab));
  EXPECT_TRUE(flow.IsGenericWidenSlot(t.instance({t.i32}, 1)));
  // Both instances need the same site, here 1, or the widening from the literal to i32 would not
  // apply.
  EXPECT_TRUE(flow.GenericWidenApplies(t.instance({t.lit("1", t.i32)}, 1), t.instance({t.i32}, 1)));
  // Interface satisfaction looks methods up through the flow's own analyzer.
  EXPECT_TRUE(flow.Assignable(t.ptr(t.r.declared("S"), true), t.iface()));
}

}  // namespace
}  // namespace osk::solver
