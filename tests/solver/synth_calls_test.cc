// Operators, compound assignments, indexing and for-in over user types replaced by calls of
// their `@`-methods while the solver pass processes each frame: which forms are replaced and by
// what call, where the substitution is placed (the instance's overlays, the context's or both),
// the instances and types of the synthesized calls, and the operators an instance of a generic
// function lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth_util.h"

namespace osk::solver::testing {
namespace {

// A value type with every operator method, and the bodies that use them.
constexpr std::string_view kV = R"(struct V { n: i32 }
fn (a: V) @add(b: V) V { return a }
fn (a: V) @sub(b: V) V { return a }
fn (a: V) @rem(b: V) V { return a }
fn (a: V) @eq(b: V) bool { return true }
fn (a: V) @lt(b: V) bool { return true }
fn (a: V) @le(b: V) bool { return true }
fn (a: V) @bor(b: V) V { return a }
fn (a: *mut V) @compAdd(b: V) { }
fn (a: *mut V) @compMod(b: V) { }
struct W { n: i32 }
fn (a: W) @add(b: W) W { return a }
)";

TEST(SynthCalls, OperatorsBecomeMethodCalls) {
  Program p(std::string(kV) + R"(fn main(a: V, b: V, w: W, x: i32) {
  con r1 = a + b
  con r2 = a > b
  con r3 = a >= b
  con r4 = a != b
  con r5 = a < b
  con r6 = a % b
  con r7 = x + 1
  mut m = a
  m += b
  m %= b
  mut n = w
  n += w
  con r8 = a | b
}
)");
  EXPECT_EQ(p.substs(p.ctx()), (Rows{
                                   "binary a + b -> a.@add(b)",
                                   "binary a > b -> b.@lt(a)",
                                   "binary a >= b -> b.@le(a)",
                                   "binary a != b -> !a.@eq(b)",
                                   "binary a < b -> a.@lt(b)",
                                   "binary a % b -> a.@rem(b)",
                                   "binary m += b -> m.@add(b)",
                                   "compound m += b -> m.@compAdd(b)",
                                   "binary m %= b -> m.@rem(b)",
                                   "compound m %= b -> m.@compMod(b)",
                                   "binary n += w -> n.@add(w)",
                                   "binary a | b -> a.@bor(b)",
                               }));
  // The operator expressions of the desugared `m = m + b` and `m = m % b` are replaced too, but
  // the compound methods made them dead.
  std::vector<std::string> dead;
  for (ast::BinaryExpr* b : p.ctx().CompoundDeadBinaries) dead.push_back(p.text(b));
  EXPECT_EQ(dead, (Rows{"m += b", "m %= b"}));
  // The methods called are reached, through the instances of the synthesized calls.
  const Rows reached = p.reachable();
  for (const char* m : {"@add", "@lt", "@le", "@eq", "@rem", "@compAdd", "@compMod", "@bor"})
    EXPECT_NE(std::find(reached.begin(), reached.end(), m), reached.end()) << m;
  auto* gt = p.node<ast::BinaryExpr>("a > b");
  auto* call = ast::As<ast::CallExpr>(p.ctx().BinaryCallSubst.at(gt));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(p.name(p.ctx().CallTargets.at(call)), "@lt() on V");
  EXPECT_EQ(testsupport::DiagLines(p.o), Rows{});
}

TEST(SynthCalls, TypesPointersAndBuiltInEqualityStayOperators) {
  Program p(std::string(kV) + R"(fn (p: *con V) @add(q: *con V) *con V { return p }
enum Color { Red, Green }
struct S { n: i32 }
fn main(a: V, p: *con V, q: *con V, c: Color, d: Color, s: S, t: S) {
  con r1 = V == V
  con r2 = a == V
  con r3 = V == a
  con r4 = i32 | bool
  con r5 = p + q
  con r6 = c == d
  con r7 = s == t
  con r8 = typeof(a) == V
}
)");
  // Nothing is replaced, and outside generic instances nothing is reported but, by the
  // write-back, the value compared with a type.
  EXPECT_EQ(p.substs(p.ctx()), Rows{});
  EXPECT_EQ(testsupport::DiagLines(p.o),
            (Rows{"main.osk:18:17+1 notAssignable: cannot assign type to V",
                  "main.osk:19:17+1 notAssignable: cannot assign V to type"}));
}

TEST(SynthCalls, IndexingAndIteration) {
  Program p(R"(import { Range } from "@core"
struct Bag { n: i32 }
fn (b: Bag) @index(i: i32) i32 { return i }
fn (b: Bag) @slice(r: Range) Bag { return b }
fn (b: *mut Bag) @setIndex(i: i32, v: i32) { }
fn (b: Bag) len() i32 { return 3 }
struct Gen { n: i32 }
fn (g: Gen) @index(i: i32) bool { return true }
struct Raw { ptr: *c_ptr u8, len: i32 }
fn main(b: Bag, g: Gen, arr: [3]i32, ap: [*con]u8, cp: *c_ptr u8, raw: Raw, pb: *mut Bag) {
  con x1 = b[1]
  con x2 = b[0..2]
  con x3 = arr[1]
  con x4 = ap[1]
  con x5 = cp[1]
  con x6 = pb[1]
  pb[1] = b
  mut m = b
  m[2] = 7
  m[1] += 4
  for e in b { }
  for e in g { }
  for e in arr { }
  for e in ap { }
  for e in 0..3 { }
  for e in raw { }
}
)");
  EXPECT_EQ(p.substs(p.ctx()), (Rows{
                                   "index b[1] -> b.@index(1)",
                                   "index b[0..2] -> b.@slice(0..2)",
                                   "setIndex m[2] = 7 -> m.@setIndex(2, 7)",
                                   "index m[1] -> m.@index(1)",
                                   "setIndex m[1] += 4 -> m.@setIndex(1, m[1] += 4)",
                                   "forIn for e in b { } -> b.@index(0)",
                                   "forInLen for e in b { } -> b.len()",
                                   "forIn for e in g { } -> g.@index(0)",
                               }));
  // Indexing a pointer offsets it, whatever its pointee has.
  EXPECT_EQ(p.a->TypeOf(p.node<ast::IndexExpr>("pb[1]")).value_or(Index{}),
            p.a->TypeOf(p.node<ast::IndexExpr>("b[1]")->Subject));
  auto* loop = p.node<ast::ForInStmt>("for e in g { }");
  EXPECT_EQ(p.fmt(p.ctx().NodeType.at(p.ctx().ForInCallSubst.at(loop)->NodeID())), "bool");
  // Without a length, Gen is not iterable: the write-back reports it.
  EXPECT_EQ(testsupport::DiagLines(p.o),
            (Rows{"main.osk:22:12+1 notIterable: type Gen is not iterable — for-in needs a range, "
                  "array, [*]T, or a type with `@index` and `len()`"}));
}

// The prelude's Array is indexed, sliced, written and iterated through its own protocol, whose
// instances bind the element type and length from the receiver.
TEST(SynthCalls, TheShippedArrayProtocol) {
  Program p(R"(import { Array, Range } from "@core"
fn main(a: Array(u16, 3), r: Range) {
  con x = a[1]
  con s = a[r]
  mut m = a
  m[0] = x
  for e in a { }
}
)");
  EXPECT_EQ(p.substs(p.ctx()), (Rows{
                                   "index a[1] -> a.@index(1)",
                                   "index a[r] -> a.@slice(r)",
                                   "setIndex m[0] = x -> m.@setIndex(0, x)",
                                   "forIn for e in a { } -> a.@index(0)",
                                   "forInLen for e in a { } -> a.len()",
                               }));
  EXPECT_EQ(p.instanceNames(), (Rows{"@index() on Array(u16, 3)", "@setIndex() on Array(u16, 3)",
                                     "@slice() on Array(u16, 3)", "len() on Array(u16, 3)"}));
  auto* loop = p.node<ast::ForInStmt>("for e in a { }");
  EXPECT_EQ(p.fmt(p.ctx().NodeType.at(p.ctx().ForInCallSubst.at(loop)->NodeID())), "u16");
  EXPECT_EQ(testsupport::DiagLines(p.o), Rows{});
}

// Where substitutions go: a generic instance keeps all of them; a binding-free one (a method of
// a plain struct) publishes operator, compound and for-in ones at the context level too, but
// not index ones.
TEST(SynthCalls, PlacementFollowsTheFramesInstance) {
  Program p(std::string(kV) + R"(struct Bag { n: i32 }
fn (b: Bag) @index(i: i32) i32 { return i }
fn (b: Bag) len() i32 { return 3 }
fn (h: V) use(b: Bag) {
  con s = h + h
  mut m = h
  m += h
  con i = b[0]
  for e in b { }
}
fn gen(known T: type, a: T, b: Bag) {
  con s = a + a
  con i = b[1]
}
fn main(v: V, b: Bag) {
  v.use(b)
  gen(V, v, b)
}
)");
  const Rows use = {
      "binary h + h -> h.@add(h)",           "binary m += h -> m.@add(h)",
      "compound m += h -> m.@compAdd(h)",    "index b[0] -> b.@index(0)",
      "forIn for e in b { } -> b.@index(0)", "forInLen for e in b { } -> b.len()",
  };
  EXPECT_EQ(p.substs(*p.instance("use() on V")), use);
  EXPECT_EQ(p.substs(*p.instance("gen(V)")), (Rows{
                                                 "binary a + a -> a.@add(a)",
                                                 "index b[1] -> b.@index(1)",
                                             }));
  // The index of `gen` at the context level comes from its checking frame in the empty
  // environment, where `a + a` has no type to look a method up on.
  EXPECT_EQ(p.substs(p.ctx()), (Rows{
                                   "binary h + h -> h.@add(h)",
                                   "binary m += h -> m.@add(h)",
                                   "compound m += h -> m.@compAdd(h)",
                                   "forIn for e in b { } -> b.@index(0)",
                                   "forInLen for e in b { } -> b.len()",
                                   "index b[1] -> b.@index(1)",
                               }));
  // The instance records the types of its synthesized calls.
  auto* gen = p.instance("gen(V)");
  auto* call = ast::As<ast::CallExpr>(gen->BinaryCallSubst.at(p.node<ast::BinaryExpr>("a + a")));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(p.fmt(gen->NodeType.at(call->NodeID())), "V");
}

TEST(SynthCalls, EachInstanceHasItsOwnCalls) {
  Program p(std::string(kV) + R"(fn twice(known T: type, a: T) T {
  return a + a
}
fn main(v: V, w: W) {
  twice(V, v)
  twice(W, w)
  twice(i32, 1)
}
)");
  auto* sum = p.node<ast::BinaryExpr>("a + a");
  const auto* v = p.instance("twice(V)");
  const auto* w = p.instance("twice(W)");
  ASSERT_TRUE(v != nullptr && w != nullptr);
  EXPECT_EQ(p.substs(*v), (Rows{"binary a + a -> a.@add(a)"}));
  EXPECT_NE(v->BinaryCallSubst.at(sum), w->BinaryCallSubst.at(sum));
  // The instance of i32 adds primitives: nothing to replace.
  EXPECT_EQ(p.substs(*p.instance("twice(i32)")), Rows{});
  // Each synthesized call names the instance of its own receiver's method.
  const auto target = [&](const transform::MonomorphInstance* i) {
    auto* call = ast::As<ast::CallExpr>(i->BinaryCallSubst.at(sum));
    return p.name(p.ctx().CallTargets.at(call));
  };
  EXPECT_EQ(target(v), "@add() on V");
  EXPECT_EQ(target(w), "@add() on W");
}

}  // namespace
}  // namespace osk::solver::testing
