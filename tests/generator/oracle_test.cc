/*
 * Checks the byte sizes and alignments that the wasm32, x64 and arm64 layout oracles give to
 * interned types. Each test builds types in the fixture's pool and then asks the oracles about the
 * resulting Index; two tables pair a builder with the numbers or the error it must give. The lp64
 * helpers are also called directly where a test is about the rule behind a 64-bit size. A closure
 * made in the pool can enlarge its function type, so the order of building and measuring matters
 * within a test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "generator/arm64/arm64.h"
#include "generator/layout/layout.h"
#include "generator/layout/lp64/lp64.h"
#include "generator/wasm/wasm.h"
#include "generator/x64/x64.h"
#include "transform/intern/layout.h"
#include "transform/layout/builders.h"

namespace osk::intern {
namespace {

using osk::testing::FatalMessage;
using testing::LayoutTest;

// GoogleTest makes a new fixture object for each test, so types and closures built by one test do
// not reach another. Within a test they accumulate.
class OracleTest : public LayoutTest {
 public:
  // Typed as the base interface, so calls go through the same virtual surface that OracleFor
  // returns.
  const transform::LayoutOracle& wasm = wasmOracle;
  const transform::LayoutOracle& x64 = x64Oracle;
  const transform::LayoutOracle& arm64 = arm64Oracle;

 private:
  wasm::Oracle wasmOracle;
  x64::Oracle x64Oracle;
  arm64::Oracle arm64Oracle;
};

// The builder is a function, not a ready Index, so a type is made only when the loop reaches its
// row. x64 and arm64 share the lp64 columns.
struct Case {
  const char* name;
  std::function<Index()> build;
  std::uint32_t wasmSize, wasmAlign, lp64Size, lp64Align;
};

// All rows build into one pool, so a closure made by one row is still there for later ones. The
// plain function type row therefore uses a signature, i64 to i32, that no closure in the table
// has.
TEST_F(OracleTest, SizesAndAlignmentsPerTarget) {
  const std::vector<Case> cases = {
      {"i32", [&] { return i32(); }, 4, 4, 4, 4},
      {"iw", [&] { return iw(); }, 4, 4, 8, 8},
      {"pointer", [&] { return ptr(i32(), true); }, 4, 4, 8, 8},
      {"string value", [&] { return strV("s"); }, 8, 4, 16, 8},
      {"array pointer", [&] { return arrPtr(u8()); }, 8, 4, 16, 8},
      {"interface", [&] { return iface(); }, 4, 4, 16, 8},
      {"start/end of i32",
       [&] {
         // On LP64 a struct with exactly the fields start and end, in this order, takes 16 bytes,
         // although two i32 need only 8. The alignment stays that of the fields, 4.
         return strct({f("start", i32()), f("end", i32())});
       },
       8, 4, 16, 4},
      {"end/start is C-like",
       [&] {
         // The same two fields swapped lose the special size: 4 + 4 = 8 bytes on every target.
         return strct({f("end", i32()), f("start", i32())});
       },
       8, 4, 8, 4},
      {"ptr/len",
       [&] {
         return strct({f("ptr", ptr(u8(), true)), f("len", prim(PrimUW))});
       },
       8, 4, 16, 8},
      {"start/end/inclusive whatever the types",
       [&] {
         // The three names fix the LP64 size at 24 even when the fields hold 3 bytes. The
         // alignment still comes from the fields, here 1.
         return strct({f("start", u8()), f("end", u8()), f("inclusive", boolT())});
       },
       3, 1, 24, 1},
      {"start/end/inclusive of i32",
       [&] {
         return strct({f("start", i32()), f("end", i32()), f("inclusive", boolT())});
       },
       12, 4, 24, 4},
      {"empty struct", [&] { return strct({}); }, 4, 1, 8, 1},
      {"struct with an interface",
       [&] {
         // On LP64 the 16-byte interface plus one byte is 17, rounded up to the alignment of 8,
         // giving 24. On wasm32 it is 4 + 1 = 5, rounded to 8.
         return strct({f("i", iface()), f("b", u8())});
       },
       8, 4, 24, 8},
      {"struct holding a range",
       [&] {
         // The widened size of a range carries into the struct around it: 16 + 1 = 17, rounded up
         // to 20 on LP64, against 8 + 1 = 9, rounded up to 12 on wasm32.
         return strct({f("r", strct({f("start", i32()), f("end", i32())})), f("x", u8())});
       },
       12, 4, 20, 4},
      {"[3]u8", [&] { return arr(3, u8()); }, 4, 1, 8, 1},
      {"[2]interface", [&] { return arr(2, iface()); }, 8, 4, 32, 8},
      {"array of ptr/len",
       [&] {
         return arr(2, strct({f("ptr", ptr(u8(), true)), f("len", prim(PrimUW))}));
       },
       16, 4, 32, 8},
      {"tuple u8, i64",
       [&] {
         // Tuples get no tail padding: 1 + 8 = 9 bytes, although the alignment is 8.
         return tuple({u8(), i64()});
       },
       9, 8, 9, 8},
      {"tuple of interfaces",
       [&] {
         return tuple({iface(), iface()});
       },
       8, 4, 32, 8},
      {"enum without payload",
       [&] {
         return enm({v("A"), v("B")});
       },
       4, 4, 8, 8},
      {"enum u8 payload or none",
       [&] {
         // A 4-byte tag and a 1-byte payload make 5, rounded up to 8. The variant without a
         // payload adds nothing.
         return enm({v("A", {u8()}), v("B")});
       },
       8, 4, 8, 8},
      {"enum i64 payload: unaligned after the tag", [&] { return enm({v("A", {i64()})}); }, 12, 4,
       12, 8},
      {"enum u8 then i32",
       [&] {
         return enm({v("A", {u8(), i32()})});
       },
       12, 4, 12, 8},
      {"enum largest variant wins",
       [&] {
         // The size follows the largest variant, not the sum. It is 24, not the 20 that a 4-byte
         // tag and two packed i64 would give.
         return enm({v("A", {u8()}), v("B", {i64(), i64()})});
       },
       24, 4, 24, 8},
      {"enum with an interface payload", [&] { return enm({v("A", {iface()})}); }, 8, 4, 20, 8},
      {"optional of i64", [&] { return optional(i64()); }, 12, 4, 12, 8},
      {"optional of a pointer", [&] { return optional(ptr(i32(), true)); }, 8, 4, 12, 8},
      {"optional of a string slice",
       [&] {
         // The tag takes 4 bytes on both targets, so the slice gives 4 + 8 = 12 on wasm32 and 4 +
         // 16 = 20 on LP64.
         return optional(strct({f("ptr", ptr(u8(), true)), f("len", prim(PrimUW))}));
       },
       12, 4, 20, 8},
      {"union i32 | bool",
       [&] {
         return unionOf({i32(), boolT()});
       },
       8, 4, 8, 8},
      {"union of int literals",
       [&] {
         return unionOf({intV(i32(), "1"), intV(i32(), "2")});
       },
       4, 4, 8, 8},
      {"union of u8 literals is raised",
       [&] {
         // Same sizes as the i32 literals above: a one-byte literal type does not shrink the union
         // below 4 bytes on wasm32 or 8 on LP64.
         return unionOf({intV(u8(), "1"), intV(u8(), "2")});
       },
       4, 4, 8, 8},
      {"union of strings",
       [&] {
         return unionOf({strV("a"), strV("b")});
       },
       8, 4, 16, 8},
      {"union with an interface",
       [&] {
         return unionOf({iface(), i32()});
       },
       8, 4, 24, 8},
      {"empty union", [&] { return unionOf({}); }, 0, 4, 0, 8},
      {"c union takes the default sizes",
       [&] {
         // Inside a C union the start/end struct counts as its plain 8 bytes on LP64 too, not the
         // 16 it has on its own.
         return cunion({f("r", strct({f("start", i32()), f("end", i32())}))});
       },
       8, 4, 8, 4},
      {"fn type without closures", [&] { return fn({i64()}, i32()); }, 4, 4, 8, 8},
      {"closure without env", [&] { return closure(fn({}, unit()), IndexUnresolved); }, 4, 4, 8, 8},
      {"closure with env",
       [&] {
         // A closure is a code pointer plus its environment: 4 + 16 = 20 on wasm32, 8 + 16 = 24 on
         // LP64.
         return closure(fn({}, unit()), strct({f("a", i64()), f("b", i64())}));
       },
       20, 4, 24, 8},
      {"closure env holding an interface",
       [&] { return closure(fn({i32()}, unit()), tuple({iface()})); }, 8, 4, 24, 8},
      {"zero-sized array", [&] { return arr(std::int64_t{1} << 40, unit()); }, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Index t = c.build();
    // SizeOf and CheckedSizeOf must agree whenever a type has a size; they differ only in how a
    // failure is reported.
    EXPECT_EQ(wasm.SizeOf(pool, t), c.wasmSize);
    EXPECT_EQ(wasm.AlignOf(pool, t), c.wasmAlign);
    EXPECT_EQ(wasm.CheckedSizeOf(pool, t).value(), c.wasmSize);
    for (const transform::LayoutOracle* o : {&x64, &arm64}) {
      EXPECT_EQ(o->SizeOf(pool, t), c.lp64Size);
      EXPECT_EQ(o->AlignOf(pool, t), c.lp64Align);
      EXPECT_EQ(o->CheckedSizeOf(pool, t).value(), c.lp64Size);
    }
    EXPECT_EQ(lp64::FieldByteSize(pool, t), c.lp64Size);
  }
}

// The size of a function type depends on the closures made for it so far, so the same Index is
// measured again after each step. A size remembered from before a closure was added would fail
// here.
TEST_F(OracleTest, FunctionTypesGrowWithTheClosuresOfTheirSignature) {
  const Index sig = fn({i32()}, unit());
  EXPECT_EQ(x64.SizeOf(pool, sig), 8u);
  EXPECT_EQ(wasm.SizeOf(pool, sig), 4u);

  // Only the effect on the pool matters, so the returned Index is dropped. The type becomes
  // pointer plus largest environment: 8 + 16 = 24 on x64, 4 + 8 = 12 on wasm32.
  closure(sig, strct({f("ptr", ptr(u8(), true)),
                      f("len", prim(PrimUW))}));  // 16 bytes on LP64, 8 on wasm32
  EXPECT_EQ(x64.SizeOf(pool, sig), 24u);
  EXPECT_EQ(wasm.SizeOf(pool, sig), 12u);
  EXPECT_EQ(lp64::FnValuePayloadBytes(pool, sig), 24u);

  closure(sig, strct({f("a", u8())}));           // smaller: the largest stays
  closure(sig, IndexUnresolved);                 // no environment: not counted
  closure(fn({i64()}, unit()), arr(10, i64()));  // another signature
  EXPECT_EQ(x64.SizeOf(pool, sig), 24u);
  // With no signature to look up, the helper answers with the bare pointer size instead of
  // failing.
  EXPECT_EQ(lp64::FnValuePayloadBytes(pool, IndexUnresolved), 8u);
}

// Counting an environment that holds its own signature by value would make the size depend on
// itself, so it is left out of the function type.
TEST_F(OracleTest, EnvironmentsThatReachTheirOwnSignatureAreNotCounted) {
  const Index sig = fn({}, unit());
  const Index self = closure(sig, strct({f("again", sig), f("pad", arr(4, i64()))}));
  EXPECT_TRUE(lp64::EnvReachesSig(pool, pool.Get(self).As<ClosureType>()->Env, sig));
  EXPECT_EQ(x64.SizeOf(pool, sig), 8u);
  // The closure itself still has a size: 8 for the pointer, plus an environment of 8 for the
  // signature and 4 * 8 = 32 for the padding.
  EXPECT_EQ(x64.SizeOf(pool, self), 8u + 40u);

  // Two signatures whose closures hold each other: neither counts the other's environment.
  const Index f1 = fn({i32()}, unit());
  const Index f2 = fn({i64()}, unit());
  closure(f1, tuple({f2}));
  closure(f2, tuple({f1, i64()}));
  EXPECT_TRUE(lp64::EnvReachesSig(pool, tuple({f2}), f1));
  EXPECT_EQ(arm64.SizeOf(pool, f1), 8u);
  EXPECT_EQ(wasm.SizeOf(pool, f2), 4u);

  // An environment reaching another signature, not this one, is counted.
  const Index g = fn({boolT()}, unit());
  closure(g, tuple({i64()}));
  const Index h = fn({u8()}, unit());
  closure(h, tuple({g}));
  EXPECT_FALSE(lp64::EnvReachesSig(pool, tuple({g}), h));
  // g is 8 + 8 = 16 bytes, so the environment of h is 16 and h is 8 + 16 = 24.
  EXPECT_EQ(x64.SizeOf(pool, h), 8u + 16u);
  // Only containment by value counts as reaching: a pointer to h has a fixed size whatever h
  // holds.
  EXPECT_FALSE(lp64::EnvReachesSig(pool, ptr(h, true), h));
}

// The field names and their order decide, not the field types: ptr and len of u8 still count. A
// third field, inclusive, takes a range out of this group.
TEST_F(OracleTest, SpecialPairs) {
  EXPECT_TRUE(lp64::IsWideSpecialPair(pool, arrPtr(u8())));
  EXPECT_TRUE(lp64::IsWideSpecialPair(pool, strct({f("ptr", u8()), f("len", u8())})));
  EXPECT_TRUE(lp64::IsWideSpecialPair(pool, strct({f("start", i64()), f("end", i64())})));
  EXPECT_FALSE(lp64::IsWideSpecialPair(pool, strct({f("len", u8()), f("ptr", u8())})));
  EXPECT_FALSE(lp64::IsWideSpecialPair(
      pool, strct({f("start", i64()), f("end", i64()), f("inclusive", boolT())})));
  EXPECT_FALSE(lp64::IsWideSpecialPair(pool, ptr(u8(), true)));
}

// Each reason points to the shared error object that the result is matched against. The targets
// have separate reasons because a type can fit on wasm32 and overflow on LP64: 2^28 interfaces
// take 2^30 bytes at 4 each, but 2^32 at 16 each.
struct FaultCase {
  const char* name;
  std::function<Index()> build;
  const Error* wasmReason;  // nullptr: wasm32 sizes it
  const Error* lp64Reason;
};

TEST_F(OracleTest, TypesWithoutASizeAreReportedNeverWrapped) {
  const std::vector<FaultCase> cases = {
      {"interfaces past 32 bits on LP64 only", [&] { return arr(std::int64_t{1} << 28, iface()); },
       nullptr, &ErrSizeOverflow},
      {"array past 32 bits", [&] { return arr(std::int64_t{1} << 31, i32()); }, &ErrSizeOverflow,
       &ErrSizeOverflow},
      {"array rounding past 32 bits", [&] { return arr(0xFFFFFFFD, u8()); }, &ErrSizeOverflow,
       &ErrSizeOverflow},
      {"enum payload past 32 bits",
       [&] {
         // The array fits alone, but 0xFFFFFFF8 plus the 4-byte tag and the 4-byte i32 reaches
         // exactly 2^32, one past the largest 32-bit size.
         return enm({v("A", {arr(0xFFFFFFF8, u8()), i32()})});
       },
       &ErrSizeOverflow, &ErrSizeOverflow},
      {"union tag past 32 bits",
       [&] {
         return unionOf({arr(0xFFFFFFFC, u8()), i32()});
       },
       &ErrSizeOverflow, &ErrSizeOverflow},
      {"fn type past 32 bits",
       [&] {
         const Index sig = fn({}, unit());
         closure(sig, arr(0xFFFFFFFC, u8()));
         // The signature is returned, not the closure, to show that an oversized environment also
         // makes the function type fail.
         return sig;
       },
       &ErrSizeOverflow, &ErrSizeOverflow},
      {"array of unknown length", [&] { return arr(-1, u8()); }, &ErrUnsizedArray,
       &ErrUnsizedArray},
      {"opaque in a tuple", [&] { return tuple({opaque("FILE")}); }, &ErrOpaqueNoSize,
       &ErrOpaqueNoSize},
      {"enum holding itself",
       [&] {
         // A recursive type is declared first to obtain its Index, and only then given the
         // contents that refer back to it.
         const Index e = declaredEnum("E");
         pool.MutableVariants(e) = {v("Leaf"), v("Node", {i32(), e})};
         return e;
       },
       &ErrSelfContaining, &ErrSelfContaining},
      {"struct holding itself in a tuple",
       [&] {
         const Index s = declaredStruct("S");
         complete(s, {f("t", tuple({i32(), s}))});
         return s;
       },
       &ErrSelfContaining, &ErrSelfContaining},
      {"closure env holding the closure",
       [&] {
         const Index env = declaredStruct("Env");
         const Index c = closure(fn({}, unit()), env);
         complete(env, {f("again", c)});
         return c;
       },
       &ErrSelfContaining, &ErrSelfContaining},
      {"self-containing struct inside a c union",
       [&] {
         const Index s = declaredStruct("S");
         // The cycle sits one level below the C union, so the error has to come up through the
         // union's own sizing.
         complete(s, {f("self", s)});
         return cunion({f("s", s)});
       },
       &ErrSelfContaining, &ErrSelfContaining},
      {"nesting past the depth limit", [&] { return nestedTuples(kMaxLayoutDepth + 1, i32()); },
       &ErrLayoutTooDeep, &ErrLayoutTooDeep},
      // Met by a runaway evaluation making types: the fields are sized before they are walked
      // for their alignment, so the failure does not walk the whole chain at every level.
      {"a chain of structs far past the depth limit",
       [&] {
         Index t = i32();
         for (int i = 0; i < 50000; ++i) t = strct({f("a", t)});
         return t;
       },
       &ErrLayoutTooDeep, &ErrLayoutTooDeep},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Index t = c.build();
    const auto checkOracle = [&](const transform::LayoutOracle& o, const Error* reason) {
      const auto checked = o.CheckedSizeOf(pool, t);
      // A null reason only requires that a size exists; its value is not compared here.
      if (reason == nullptr) {
        EXPECT_TRUE(checked.has_value());
        return;
      }
      // ASSERT returns from the lambda alone, so the remaining oracles and cases still run, and
      // error() is not read from a successful result.
      ASSERT_FALSE(checked.has_value());
      EXPECT_TRUE(checked.error().Is(*reason)) << checked.error().Message();
      // The unchecked call must stop with the very text that the checked call returns.
      EXPECT_EQ(FatalMessage([&] { o.SizeOf(pool, t); }), checked.error().Message());
    };
    checkOracle(wasm, c.wasmReason);
    checkOracle(x64, c.lp64Reason);
  }
}

TEST_F(OracleTest, MessagesNameTheTypeThatHasNoSize) {
  EXPECT_EQ(FatalMessage([&] { lp64::FieldByteSize(pool, arr(std::int64_t{1} << 28, iface())); }),
            "intern: cannot size [268435456]interface {  }: size does not fit in 32 bits");
  const Index e = declaredEnum("E");
  pool.MutableVariants(e) = {v("Node", {e})};
  // The message names E, the type at fault, not the tuple that was asked about.
  EXPECT_EQ(FatalMessage([&] { x64.SizeOf(pool, tuple({e})); }),
            "intern: cannot size E: type contains itself by value");
  EXPECT_EQ(FatalMessage([&] { wasm.SizeOf(pool, strct({f("f", opaque("FILE"))})); }),
            "intern: opaque C type FILE has no size");
  EXPECT_EQ(FatalMessage([&] { lp64::FieldByteSize(pool, IndexUnresolved); }),
            "intern: Get on IndexUnresolved");
  EXPECT_EQ(FatalMessage([&] { wasm.SizeOf(pool, Index{pool.Len() + 1}); }),
            "intern: Get on out-of-range Index");
}

TEST_F(OracleTest, DeepAndWidelySharedTypesStayCheap) {
  // Just under the depth limit, sizing still succeeds, and the tuples add nothing to the 16 bytes
  // of the interface.
  EXPECT_EQ(x64.SizeOf(pool, nestedTuples(kMaxLayoutDepth - 1, iface())), 16u);
  EXPECT_EQ(wasm.SizeOf(pool, sharedPairs(200)), 0u);
  EXPECT_EQ(arm64.SizeOf(pool, sharedPairs(200)), 0u);
}

// Names outside the 64-bit group, the empty string included, get 32-bit sizes; no name here yields
// a null oracle.
TEST_F(OracleTest, OracleForPicksByArchitecture) {
  const Index ifc = iface();
  const Index word = iw();
  struct ArchCase {
    const char* arch;
    std::uint32_t ifaceSize, wordSize;
  };
  for (const ArchCase& c : std::vector<ArchCase>{{"x86-64", 16, 8},
                                                 {"arm64", 16, 8},
                                                 {"risc-v-64", 16, 8},
                                                 {"wasm32", 4, 4},
                                                 {"arm32", 4, 4},
                                                 {"x86-32", 4, 4},
                                                 {"", 4, 4}}) {
    const transform::LayoutOracle* o = layout::OracleFor(c.arch);
    ASSERT_NE(o, nullptr) << c.arch;
    EXPECT_EQ(o->SizeOf(pool, ifc), c.ifaceSize) << c.arch;
    EXPECT_EQ(o->SizeOf(pool, word), c.wordSize) << c.arch;
    EXPECT_EQ(o->AlignOf(pool, word), c.wordSize) << c.arch;
  }
  // x64 and arm64 give equal sizes in the table above, so only the dynamic type shows which oracle
  // was picked.
  EXPECT_NE(dynamic_cast<const x64::Oracle*>(layout::OracleFor("x86-64")), nullptr);
  EXPECT_NE(dynamic_cast<const arm64::Oracle*>(layout::OracleFor("arm64")), nullptr);
  EXPECT_NE(dynamic_cast<const lp64::Oracle*>(layout::OracleFor("risc-v-64")), nullptr);
  EXPECT_NE(dynamic_cast<const wasm::Oracle*>(layout::OracleFor("arm32")), nullptr);
  // Repeated calls return the same object, so callers may compare oracles by pointer.
  EXPECT_EQ(layout::OracleFor("arm64"), layout::OracleFor("arm64"));
}

}  // namespace
}  // namespace osk::intern
