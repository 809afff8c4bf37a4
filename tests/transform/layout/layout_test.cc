/*
 * Checks the size, alignment and classification queries on interned types, under a 32-bit and a
 * 64-bit layout. Most tests walk a table: a case builds a type through the fixture's pool, the
 * loop queries it, and the result is compared with hand-computed numbers or an error. SizeOf and
 * CheckedSizeOf run on the same types, since the first must die with the very text that the second
 * returns as an error. A type that refers to itself is declared first, completed with fields that
 * use its handle, and only then queried.
 */
#include "transform/intern/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transform/layout/builders.h"

namespace osk::intern {
namespace {

using osk::testing::FatalMessage;
using testing::LayoutTest;

// The type is built by a lambda inside the loop, after the trace is set, so a failure while
// building is also reported under the case's name. The lambdas capture the running fixture by
// reference and must not outlive the test.
struct SizeCase {
  const char* name;
  std::function<Index()> build;
  // Rows fill these by position: {8, 4, 16, 8} means 8 bytes aligned to 4 on 32 bits, and 16 bytes
  // aligned to 8 on 64 bits. Reordering the fields would silently change the meaning of the table.
  std::uint32_t size32, align32, size64, align64;
};

// Size and alignment are separate results: an empty struct takes a whole word yet keeps alignment
// 1, and void has size 0 but alignment 4. A closure is one word plus its environment, so an 8-byte
// environment gives 4 + 8 = 12 on 32 bits and 8 + 8 = 16 on 64 bits.
TEST_F(LayoutTest, DefaultRulesSizeAndAlignEveryKind) {
  const std::vector<SizeCase> cases = {
      {"i8", [&] { return i8(); }, 1, 1, 1, 1},
      {"i16", [&] { return i16(); }, 2, 2, 2, 2},
      {"i32", [&] { return i32(); }, 4, 4, 4, 4},
      {"i64 is 8-aligned on 32 bits too", [&] { return i64(); }, 8, 8, 8, 8},
      {"f64", [&] { return f64(); }, 8, 8, 8, 8},
      {"iw is a word", [&] { return iw(); }, 4, 4, 8, 8},
      {"bool", [&] { return boolT(); }, 1, 1, 1, 1},
      {"char", [&] { return charT(); }, 4, 4, 4, 4},
      {"void has no size, alignment 4", [&] { return voidT(); }, 0, 4, 0, 4},
      {"c.int", [&] { return prim(PrimI32, "int"); }, 4, 4, 4, 4},
      {"pointer", [&] { return ptr(i32(), true); }, 4, 4, 8, 8},
      {"c pointer", [&] { return pool.Intern(CPointerType{u8()}); }, 4, 4, 8, 8},
      {"array pointer", [&] { return arrPtr(u8()); }, 8, 4, 16, 8},
      {"string value", [&] { return strV("hi"); }, 8, 4, 16, 8},
      {"int value sizes as its type", [&] { return intV(i64(), "1"); }, 8, 4, 8, 8},
      {"bool value is a word", [&] { return boolV(true); }, 4, 4, 8, 8},
      {"fn type", [&] { return fn({i32()}, unit()); }, 4, 4, 8, 8},
      {"interface", [&] { return iface(); }, 4, 4, 8, 8},
      {"enum with payload", [&] { return enm({v("A", {i64()})}); }, 4, 4, 8, 8},
      {"closure without env", [&] { return closure(fn({}, unit()), IndexUnresolved); }, 4, 4, 8, 8},
      {"closure with env", [&] { return closure(fn({}, unit()), strct({f("a", i64())})); }, 12, 4,
       16, 8},
      {"u8 then i32: i32 at 4",
       [&] {
         // The u8 ends at 1, the i32 moves up to 4 and ends at 8. That is already a multiple of
         // either word, so both layouts agree.
         return strct({f("a", u8()), f("b", i32())});
       },
       8, 4, 8, 4},
      {"iw then u8: raised to the word",
       [&] {
         // The fields end at 5 on 32 bits and at 9 on 64 bits; rounding up to the word gives 8 and
         // 16.
         return strct({f("a", iw()), f("b", u8())});
       },
       8, 4, 16, 8},
      {"empty struct is a word", [&] { return strct({}); }, 4, 1, 8, 1},
      {"struct of void fields is a word", [&] { return strct({f("a", voidT())}); }, 4, 4, 8, 4},
      {"bytes only: no raise",
       [&] {
         // Three one-byte fields stay at 3 bytes, unlike the [3]u8 array below, which is rounded
         // up to 4 or 8.
         return strct({f("a", u8()), f("b", boolT()), f("c", u8())});
       },
       3, 1, 3, 1},
      {"nested struct",
       [&] {
         // In the inner struct y sits at 8, making 16 bytes aligned to 8. The outer struct places
         // it at 8, puts z at 24, ends at 26 and rounds up to 32. The 8 comes from i64, so the
         // 32-bit result is the same.
         const Index inner = strct({f("x", u8()), f("y", i64())});
         return strct({f("a", u8()), f("inner", inner), f("z", prim(PrimU16))});
       },
       32, 8, 32, 8},
      {"tuple has no gaps",
       [&] {
         // Sizes are simply added, 1 + 4 = 5, with neither padding before the i32 nor rounding at
         // the end. The alignment is still the largest among the elements, 4.
         return tuple({u8(), i32()});
       },
       5, 4, 5, 4},
      {"unit tuple", [&] { return unit(); }, 0, 1, 0, 1},
      {"tuple of nothing-sized",
       [&] {
         // Both elements add 0 bytes, but void still contributes its alignment of 4.
         return tuple({unit(), voidT()});
       },
       0, 4, 0, 4},
      {"[3]u8 raised to the word", [&] { return arr(3, u8()); }, 4, 1, 8, 1},
      {"[0]i32", [&] { return arr(0, i32()); }, 0, 4, 0, 4},
      {"[2]iw", [&] { return arr(2, iw()); }, 8, 4, 16, 8},
      {"array of structs",
       [&] {
         // One element ends at 4 + 1 = 5 and is rounded to 8, so three take 24, which needs no
         // further rounding for either word.
         return arr(3, strct({f("a", i32()), f("b", u8())}));
       },
       24, 4, 24, 4},
      {"array of zero-sized", [&] { return arr(std::int64_t{1} << 40, unit()); }, 0, 1, 0, 1},
      {"union of int literals: no tag",
       [&] {
         // The literals share one type, so the union needs no tag and takes a single word, even on
         // 64 bits where an i32 alone would need only 4 bytes.
         return unionOf({intV(i32(), "1"), intV(i32(), "2"), intV(i32(), "3")});
       },
       4, 4, 8, 8},
      {"union i32 | bool",
       [&] {
         // The largest member takes 4 bytes and the tag 4 more, giving 8. On 64 bits the size
         // stays 8 while the alignment rises to the word.
         return unionOf({i32(), boolT()});
       },
       8, 4, 8, 8},
      {"union i64 | bool",
       [&] {
         // 8 bytes plus a 4-byte tag make 12, which 64 bits round up to 16. On 32 bits the
         // alignment is the word's 4, not the 8 that i64 has on its own.
         return unionOf({i64(), boolT()});
       },
       12, 4, 16, 8},
      {"union true | false",
       [&] {
         return unionOf({boolV(true), boolV(false)});
       },
       4, 4, 8, 8},
      {"empty union", [&] { return unionOf({}); }, 0, 4, 0, 8},
      {"c union of void fields", [&] { return cunion({f("a", voidT())}); }, 4, 4, 8, 4},
      {"c union: largest field, largest alignment",
       [&] {
         // Fields overlap, so the size is the maximum of 8 and 1 rather than their sum.
         return cunion({f("a", i64()), f("b", u8())});
       },
       8, 8, 8, 8},
      {"c union raised to the word", [&] { return cunion({f("a", arr(5, u8()))}); }, 8, 1, 8, 1},
      {"optional of i64", [&] { return optional(i64()); }, 4, 4, 8, 8},
      {"self-referencing through a pointer",
       [&] {
         // The struct needs a handle before its own field can point to it. The pointer has a fixed
         // size, so sizing does not recurse: 4 + 4 = 8 on 32 bits, and 8 + 4 = 12 rounded to 16 on
         // 64 bits.
         const Index s = declaredStruct("Node");
         complete(s, {f("next", ptr(s, true)), f("v", i32())});
         return s;
       },
       8, 4, 16, 8},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Index t = c.build();
    EXPECT_EQ(SizeOf(pool, t, Layout32), c.size32);
    EXPECT_EQ(AlignOf(pool, t, Layout32), c.align32);
    EXPECT_EQ(SizeOf(pool, t, Layout64), c.size64);
    EXPECT_EQ(AlignOf(pool, t, Layout64), c.align64);
    // ByteSize takes no layout and must agree with the 32-bit size.
    EXPECT_EQ(ByteSize(pool, t), c.size32);
    EXPECT_EQ(CheckedSizeOf(pool, t, Layout64).value(), c.size64);
  }
}

// The unresolved handle is fatal for sizing but tolerated by AlignOf, which falls back to the
// word. An out-of-range handle is fatal for both.
TEST_F(LayoutTest, HandlesOutsideThePoolAreFatalForSizesNotAlignments) {
  EXPECT_EQ(FatalMessage([&] { SizeOf(pool, IndexUnresolved, Layout32); }),
            "intern: Get on IndexUnresolved");
  // A bad handle ends in a fatal error even through the checked query; it does not come back as an
  // error value. Index 99 is out of range only while this test's pool holds fewer than 100
  // entries.
  EXPECT_EQ(FatalMessage([&] { (void)CheckedSizeOf(pool, Index{99}, Layout32); }),
            "intern: Get on out-of-range Index");
  // Interning accepts a struct with an unresolved field; the failure appears only when sizing
  // reaches that field.
  EXPECT_EQ(FatalMessage([&] { SizeOf(pool, strct({f("a", IndexUnresolved)}), Layout32); }),
            "intern: Get on IndexUnresolved");
  EXPECT_EQ(FatalMessage([&] { AlignOf(pool, Index{99}, Layout32); }),
            "intern: Get on out-of-range Index");

  EXPECT_EQ(AlignOf(pool, IndexUnresolved, Layout64), 8u);
  // Without a pool the answer is the word alignment, 4, and not the 1 that i8 has when it can be
  // looked up.
  EXPECT_EQ(AlignOf(nullptr, i8(), Layout32), 4u);
  // The unresolved field counts as word-aligned, so the maximum of 1 and 8 is 8.
  EXPECT_EQ(AlignOf(pool, strct({f("a", u8()), f("b", IndexUnresolved)}), Layout64), 8u);
}

// Each case must be refused with `reason`, by the checked query and as a fatal error alike.
struct FaultCase {
  const char* name;
  std::function<Index()> build;
  Layout layout;
  // Compared through Is, so a case can check the kind of failure without fixing its wording.
  const Error* reason;
  // The exact text is compared only when this is not empty; the kind of error is checked in either
  // case.
  std::string message;
};

// The limit is 32 bits under both layouts. For example 2^30 elements of 8 bytes need 2^33, and
// 0xFFFFFFFF bytes fit until rounding to a word of 4 brings them to 2^32.
TEST_F(LayoutTest, TypesWithoutASizeAreReportedNeverWrapped) {
  const std::vector<FaultCase> cases = {
      {"array past 32 bits", [&] { return arr(std::int64_t{1} << 30, i64()); }, Layout32,
       &ErrSizeOverflow, "intern: cannot size [1073741824]i64: size does not fit in 32 bits"},
      {"rounding past 32 bits", [&] { return arr(0xFFFFFFFF, u8()); }, Layout32, &ErrSizeOverflow,
       ""},
      {"length past 32 bits", [&] { return arr(std::int64_t{1} << 32, u8()); }, Layout64,
       &ErrSizeOverflow, ""},
      {"length that would wrap 64 bits", [&] { return arr(INT64_MAX, i64()); }, Layout64,
       &ErrSizeOverflow, ""},
      {"struct fields summing past 32 bits",
       [&] {
         // Each field fits alone; only the sum, 2^31 + 2^31 = 2^32, is one past the largest size.
         return strct(
             {f("a", arr(std::int64_t{1} << 31, u8())), f("b", arr(std::int64_t{1} << 31, u8()))});
       },
       Layout32, &ErrSizeOverflow, ""},
      {"struct padding past 32 bits",
       [&] {
         // After the u8 the offset is 0xFFFFFFF9. Aligning it to 8 for the i64 already gives 2^32,
         // so the padding step itself has to be checked, not just the adding of field sizes.
         return strct({f("a", arr(0xFFFFFFF8, u8())), f("b", u8()), f("c", i64())});
       },
       Layout64, &ErrSizeOverflow, ""},
      {"tuple sum past 32 bits",
       [&] {
         // Two fields of 0xFFFFFFF0 bytes add up to 0x1FFFFFFE0, which would look like a plausible
         // 0xFFFFFFE0 if cut to 32 bits.
         const Index big = arr(0xFFFFFFF0, u8());
         return tuple({big, big});
       },
       Layout32, &ErrSizeOverflow, ""},
      {"union tag past 32 bits",
       [&] {
         // The largest member fits, but adding the 4-byte tag to 0xFFFFFFFC gives exactly 2^32.
         return unionOf({arr(0xFFFFFFFC, u8()), i32()});
       },
       Layout32, &ErrSizeOverflow, ""},
      {"closure env past 32 bits", [&] { return closure(fn({}, unit()), arr(0xFFFFFFFC, u8())); },
       Layout32, &ErrSizeOverflow, ""},
      {"inner overflow names the inner type",
       [&] { return strct({f("a", arr(std::int64_t{1} << 33, u8()))}); }, Layout64,
       &ErrSizeOverflow, "intern: cannot size [8589934592]u8: size does not fit in 32 bits"},
      {"array of unknown length", [&] { return arr(-1, i32()); }, Layout32, &ErrUnsizedArray,
       "intern: cannot size [-1]i32: array length is not a compile-time constant"},
      {"opaque", [&] { return opaque("FILE"); }, Layout32, &ErrOpaqueNoSize,
       "intern: opaque C type FILE has no size"},
      {"opaque by value in a struct", [&] { return strct({f("f", opaque("FILE"))}); }, Layout64,
       &ErrOpaqueNoSize, "intern: opaque C type FILE has no size"},
      {"struct holding itself",
       [&] {
         const Index s = declaredStruct("S");
         complete(s, {f("x", i64()), f("self", s)});
         return s;
       },
       Layout32, &ErrSelfContaining, "intern: cannot size S: type contains itself by value"},
      {"struct holding an array of itself",
       [&] {
         // An array holds its elements by value, so it does not break the cycle the way a pointer
         // does.
         const Index s = declaredStruct("S");
         complete(s, {f("kids", arr(2, s))});
         return s;
       },
       Layout64, &ErrSelfContaining, ""},
      {"two structs holding each other",
       [&] {
         // Both structs must be declared before either is completed, since each one's fields need
         // the other's handle.
         const Index a = declaredStruct("A");
         const Index b = declaredStruct("B");
         complete(a, {f("b", b)});
         complete(b, {f("a", a)});
         return a;
       },
       Layout64, &ErrSelfContaining, ""},
      {"struct holding itself through a union",
       [&] {
         const Index s = declaredStruct("S");
         complete(s, {f("u", unionOf({s, i32()}))});
         return s;
       },
       Layout32, &ErrSelfContaining, ""},
      {"closure whose env holds the closure",
       [&] {
         // Sizing the closure needs the size of its environment, which in turn needs the size of
         // the closure. The environment is declared empty first so that the closure can be
         // interned over it.
         const Index env = declaredStruct("Env");
         const Index c = closure(fn({}, unit()), env);
         complete(env, {f("again", c)});
         return c;
       },
       Layout64, &ErrSelfContaining, ""},
      {"holding a self-containing type names that type",
       [&] {
         // The query is on the outer struct, which is not part of the cycle, yet the message must
         // name S, the type that contains itself.
         const Index s = declaredStruct("S");
         complete(s, {f("self", s)});
         return strct({f("s", s)});
       },
       Layout32, &ErrSelfContaining, "intern: cannot size S: type contains itself by value"},
      {"nesting past the depth limit", [&] { return nestedTuples(kMaxLayoutDepth + 1, i32()); },
       Layout32, &ErrLayoutTooDeep, ""},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Index t = c.build();
    const auto checked = CheckedSizeOf(pool, t, c.layout);
    // This has to be an ASSERT, because the lines below read error(), which is only valid when
    // there is no value. A failure here ends the test, so later cases do not run.
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().Is(*c.reason)) << checked.error().Message();
    if (!c.message.empty()) {
      EXPECT_EQ(checked.error().Message(), c.message);
    }
    // Compares the fatal text with the returned error, so both paths are held to the same wording
    // even for cases that list no message.
    EXPECT_EQ(FatalMessage([&] { SizeOf(pool, t, c.layout); }), checked.error().Message());
  }
}

// The other side of the overflow cases: lengths are chosen as multiples of the word so that
// rounding adds nothing. 0xFFFFFFFC is a multiple of 4, 0xFFFFFFF8 of 8, and 0x3FFFFFFF elements
// of 4 bytes make 0xFFFFFFFC.
TEST_F(LayoutTest, LargestSizesThatFitAreExact) {
  EXPECT_EQ(SizeOf(pool, arr(0xFFFFFFFC, u8()), Layout32), 0xFFFFFFFCu);
  EXPECT_EQ(SizeOf(pool, arr(0xFFFFFFF8, u8()), Layout64), 0xFFFFFFF8u);
  EXPECT_EQ(SizeOf(pool, arr(0x3FFFFFFF, i32()), Layout32), 0xFFFFFFFCu);
}

TEST_F(LayoutTest, SelfContainingTypesStillHaveAnAlignment) {
  const Index s = declaredStruct("S");
  complete(s, {f("x", i64()), f("self", s), f("kids", arr(2, s))});
  // The fields that lead back to S add nothing, so the 8 comes from x alone.
  EXPECT_EQ(AlignOf(pool, s, Layout32), 8u);
  const Index a = declaredStruct("A");
  const Index b = declaredStruct("B");
  complete(a, {f("b", b), f("c", u8())});
  complete(b, {f("a", a)});
  // Going from A to B and back to A contributes no alignment, leaving the 1 of the u8. Falling
  // back to the word for the repeated type would give 8 here.
  EXPECT_EQ(AlignOf(pool, a, Layout64), 1u);
  EXPECT_FALSE(ContainsOpaque(pool, a));
}

TEST_F(LayoutTest, DeepAndWidelySharedTypesStayCheap) {
  // Within the depth limit sizing works; past it only sizing gives up, the walks do not.
  EXPECT_EQ(SizeOf(pool, nestedTuples(kMaxLayoutDepth - 1, i32()), Layout64), 4u);
  // The alignment must come from the i64 at the very centre, so the walk has to pass through all
  // 20000 tuples to find it.
  const Index deep = nestedTuples(20000, strct({f("a", i64())}));
  EXPECT_EQ(AlignOf(pool, deep, Layout32), 8u);
  EXPECT_FALSE(ContainsOpaque(pool, deep));
  // 2^200 paths through 200 records: each record is sized once.
  EXPECT_EQ(SizeOf(pool, sharedPairs(200), Layout64), 0u);
  // With no opaque type to find, the walk cannot stop early; it finishes only because shared
  // records are not walked again for each path.
  EXPECT_FALSE(ContainsOpaque(pool, sharedPairs(200)));
}

// Plain pointers, C pointers, function types and unions stop the search, while an array pointer's
// element is followed.
TEST_F(LayoutTest, ContainsOpaqueFollowsOnlyByValueParts) {
  const Index file = opaque("FILE");
  struct Case {
    const char* name;
    Index t;
    bool want;
  };
  const Index looped = declaredStruct("L");
  // The self field comes first, so the search must skip the repeated struct and still go on to the
  // second field.
  complete(looped, {f("self", looped), f("f", file)});
  const std::vector<Case> cases = {
      {"opaque", file, true},
      {"struct field", strct({f("a", i32()), f("f", file)}), true},
      {"c union field", cunion({f("f", file)}), true},
      {"enum payload", enm({v("A"), v("B", {i32(), file})}), true},
      {"tuple element", tuple({i32(), file}), true},
      {"array element", arr(2, file), true},
      {"array pointer element", arrPtr(file), true},
      {"pointer", ptr(file, false), false},
      {"c pointer", pool.Intern(CPointerType{file}), false},
      {"union member", unionOf({file, i32()}), false},
      {"fn type", fn({file}, file), false},
      {"struct without", strct({f("a", i32())}), false},
      {"unresolved", IndexUnresolved, false},
      {"self-containing struct holding one", looped, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsOpaque(pool, c.t), c.want) << c.name;
}

// Integers, pointers and enums without payloads are accepted as payloads; structs, tuples, void
// and enums with payloads are not. One refused payload in any variant is enough to make the answer
// false, and so is a type that is not an enum.
TEST_F(LayoutTest, EquatableEnumNeedsBitwisePayloads) {
  const Index plain = enm({v("A"), v("B")});
  struct Case {
    const char* name;
    Index t;
    bool want;
  };
  const std::vector<Case> cases = {
      {"no payloads", plain, true},
      {"i32 and *con T", enm({v("A", {i32()}), v("B", {ptr(strct({}), true)})}), true},
      {"c pointer and c.int",
       enm({v("A", {pool.Intern(CPointerType{u8()}), prim(PrimI32, "int")})}), true},
      {"payload-less enum payload", enm({v("A", {plain})}), true},
      {"struct payload", enm({v("A", {i32()}), v("B", {strct({f("x", i32())})})}), false},
      {"enum-with-payload payload", enm({v("A", {enm({v("X", {i32()})})})}), false},
      {"void payload", enm({v("A", {voidT()})}), false},
      {"type payload", enm({v("A", {prim(PrimType)})}), false},
      {"any payload", enm({v("A", {prim(PrimAny)})}), false},
      {"tuple payload", enm({v("A", {tuple({i32(), i32()})})}), false},
      {"not an enum", i32(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(EquatableEnum(pool, c.t), c.want) << c.name;
  EXPECT_EQ(FatalMessage([&] { EquatableEnum(pool, IndexUnresolved); }),
            "intern: Get on IndexUnresolved");
  // A variant's unresolved payload is fatal too, rather than counting as not equatable.
  EXPECT_EQ(FatalMessage([&] { EquatableEnum(pool, enm({v("A", {IndexUnresolved})})); }),
            "intern: Get on IndexUnresolved");
}

TEST_F(LayoutTest, ValueUnions) {
  struct Case {
    const char* name;
    std::vector<Index> members;
    // allValues asks that the members are values and not types; singleton also asks that they are
    // of one kind, so an int beside a string passes only the first. An empty union is neither.
    bool singleton, allValues;
  };
  const std::vector<Case> cases = {
      {"ints", {intV(i32(), "1"), intV(i32(), "2")}, true, true},
      {"strings", {strV("a"), strV("b")}, true, true},
      {"bools", {boolV(true)}, true, true},
      {"int and string", {intV(i32(), "1"), strV("a")}, false, true},
      {"a type among values", {intV(i32(), "1"), i32()}, false, false},
      {"types", {i32(), boolT()}, false, false},
      {"empty", {}, false, false},
  };
  for (const Case& c : cases) {
    // The queries take the union record itself, so it is built directly around an interned member
    // list and is not interned.
    const UnionType u{seq(c.members)};
    EXPECT_EQ(SingletonUnion(pool, u), c.singleton) << c.name;
    EXPECT_EQ(AllValueUnion(pool, u), c.allValues) << c.name;
  }
  const UnionType broken{seq({IndexUnresolved})};
  EXPECT_EQ(FatalMessage([&] { SingletonUnion(pool, broken); }), "intern: Get on IndexUnresolved");
}

TEST_F(LayoutTest, EnumHasPayload) {
  // A null pointer is accepted and means no payload.
  EXPECT_FALSE(EnumHasPayload(nullptr));
  EXPECT_FALSE(EnumHasPayload(pool.Get(enm({v("A"), v("B")})).As<EnumType>()));
  EXPECT_TRUE(EnumHasPayload(pool.Get(enm({v("A"), v("B", {u8()})})).As<EnumType>()));
}

// Needs no pool, so it uses a plain TEST instead of the fixture.
TEST(LayoutForArch, SixtyFourBitArchitecturesGetWordsOfEight) {
  for (const char* arch : {"x86-64", "arm64", "risc-v-64"})
    EXPECT_EQ(LayoutForArch(arch).PtrSize, 8u) << arch;
  // Names that are not recognised get the 32-bit layout instead of an error. Spelling matters:
  // x86-64 gives words of 8, but x86_64 with an underscore gives 4.
  for (const char* arch : {"wasm32", "arm32", "x86-32", "", "x86_64"}) {
    EXPECT_EQ(LayoutForArch(arch).PtrSize, 4u) << arch;
    EXPECT_EQ(LayoutForArch(arch).WordAlign, 4u) << arch;
  }
}

}  // namespace
}  // namespace osk::intern
