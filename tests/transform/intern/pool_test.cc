/*
 * Pins down the contract of the pool: which records share a handle, which record stays stored,
 * which members may be completed later, and that references read from the pool survive its growth.
 * A typical test interns something, reaches the same or a nearly equal record by another route,
 * and compares the handles. Order matters in these tests, because the first record interned for an
 * identity is the one kept, and because Len() counts the entries made so far, including the parts
 * that builders intern on the way.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transform/intern/fixture.h"

namespace osk::intern {
namespace {

using osk::testing::FatalMessage;
using testing::PoolTest;

// Each case builds two records; they must intern to one handle exactly when `same` holds.
struct EqCase {
  const char* name;
  // Builders instead of finished records, because making a record usually interns its parts, and
  // that should happen under the trace of its case.
  std::function<Value()> a;
  std::function<Value()> b;
  bool same;
};

class Equality : public PoolTest {
 public:
  // Shared nodes: the same object on both sides of a case, or two lookalikes.
  ast::ValueDecl* declA = decl("A");
  // Has the name of declA but is another node, to show that names do not identify declarations.
  ast::ValueDecl* declA2 = decl("A");
  ast::Expr lenExpr = ast::NewNode<ast::IntLit>(arena);
  // Equal to lenExpr in content, so only the address can tell the two apart.
  ast::Expr lenExprCopy = ast::NewNode<ast::IntLit>(arena);
  ast::ArrowExpr* arrow = ast::NewNode<ast::ArrowExpr>(arena);
  ast::ArrowExpr* arrow2 = ast::NewNode<ast::ArrowExpr>(arena);
};

TEST_F(Equality, RecordsInternByTheirIdentityRules) {
  const auto field = [](std::string n, bool pub, Index t) {
    return FieldEntry{std::move(n), pub, t};
  };

  const std::vector<EqCase> cases = {
      {"prim same", [&]() -> Value { return PrimitiveType{PrimI32}; },
       [&]() -> Value { return PrimitiveType{PrimI32}; }, true},
      {"prim C name is identity",
       [&]() -> Value {
         // The C name keeps c.int apart from i32 although both have the same primitive kind.
         return PrimitiveType{PrimI32, "int"};
       },
       [&]() -> Value { return PrimitiveType{PrimI32}; }, false},
      {"prim kind", [&]() -> Value { return PrimitiveType{PrimI32}; },
       [&]() -> Value { return PrimitiveType{PrimU32}; }, false},
      {"pointer same",
       [&]() -> Value {
         return PointerType{i32(), true};
       },
       [&]() -> Value {
         return PointerType{i32(), true};
       },
       true},
      {"pointer con vs mut",
       [&]() -> Value {
         return PointerType{i32(), true};
       },
       [&]() -> Value {
         return PointerType{i32(), false};
       },
       false},
      {"array pointer con vs mut",
       [&]() -> Value {
         return ArrayPointerType{i32(), true};
       },
       [&]() -> Value {
         return ArrayPointerType{i32(), false};
       },
       false},
      {"pointer vs array pointer",
       [&]() -> Value {
         return PointerType{i32(), true};
       },
       [&]() -> Value {
         return ArrayPointerType{i32(), true};
       },
       false},
      {"c pointer elem", [&]() -> Value { return CPointerType{i32()}; },
       [&]() -> Value { return CPointerType{u8()}; }, false},
      {"array same",
       [&]() -> Value {
         return ArrayType{4, i32()};
       },
       [&]() -> Value {
         return ArrayType{4, i32()};
       },
       true},
      {"array len",
       [&]() -> Value {
         return ArrayType{4, i32()};
       },
       [&]() -> Value {
         return ArrayType{5, i32()};
       },
       false},
      {"array same len expr",
       [&]() -> Value {
         // With the length unknown (-1), the length expression takes part in the identity. It is
         // compared by node: this pair shares one and gets one handle, while the copied expression
         // in the next pair gets another.
         return ArrayType{-1, i32(), lenExpr};
       },
       [&]() -> Value {
         return ArrayType{-1, i32(), lenExpr};
       },
       true},
      {"array copied len expr",
       [&]() -> Value {
         return ArrayType{-1, i32(), lenExpr};
       },
       [&]() -> Value {
         return ArrayType{-1, i32(), lenExprCopy};
       },
       false},
      {"array len expr vs none",
       [&]() -> Value {
         return ArrayType{-1, i32(), lenExpr};
       },
       [&]() -> Value {
         return ArrayType{-1, i32()};
       },
       false},
      {"tuple same",
       [&]() -> Value {
         return TupleType{seq({i32(), boolT()})};
       },
       [&]() -> Value {
         return TupleType{seq({i32(), boolT()})};
       },
       true},
      {"tuple order",
       [&]() -> Value {
         // A sequence is compared in order, so (i32, bool) and (bool, i32) are two types.
         return TupleType{seq({i32(), boolT()})};
       },
       [&]() -> Value {
         return TupleType{seq({boolT(), i32()})};
       },
       false},
      {"tuple vs union", [&]() -> Value { return TupleType{seq({i32()})}; },
       [&]() -> Value { return UnionType{seq({i32()})}; }, false},
      {"fn ret",
       [&]() -> Value {
         return FnType{seq({i32()}), i32()};
       },
       [&]() -> Value {
         return FnType{seq({i32()}), unit()};
       },
       false},
      {"closure env",
       [&]() -> Value {
         // The environment counts even though the printers leave it out.
         return ClosureType{fn({}, i32()), IndexUnresolved};
       },
       [&]() -> Value {
         return ClosureType{fn({}, i32()), i32()};
       },
       false},
      {"declared: same decl, other members",
       [&]() -> Value {
         // For a declared type only the declaration is compared. That is what allows a recursive
         // type to be interned without members and looked up again after they have been filled in.
         return StructType{declared(declA), {field("x", true, i32())}};
       },
       [&]() -> Value {
         return StructType{declared(declA), {}};
       },
       true},
      {"declared: same name, other decl", [&]() -> Value { return StructType{declared(declA)}; },
       [&]() -> Value { return StructType{declared(declA2)}; }, false},
      {"declared struct vs enum", [&]() -> Value { return StructType{declared(declA)}; },
       [&]() -> Value { return EnumType{declared(declA)}; }, false},
      {"instance same", [&]() -> Value { return EnumType{instance(declA, seq({i32()}), 7)}; },
       [&]() -> Value { return EnumType{instance(declA, seq({i32()}), 7)}; }, true},
      {"instance site", [&]() -> Value { return EnumType{instance(declA, seq({i32()}), 7)}; },
       [&]() -> Value { return EnumType{instance(declA, seq({i32()}), 8)}; }, false},
      {"instance args", [&]() -> Value { return StructType{instance(declA, seq({i32()}))}; },
       [&]() -> Value { return StructType{instance(declA, seq({u8()}))}; }, false},
      {"instance callee", [&]() -> Value { return StructType{instance(declA, SeqIndex{})}; },
       [&]() -> Value { return StructType{instance(declA2, SeqIndex{})}; }, false},
      {"structural: Public not compared",
       [&]() -> Value {
         // Visibility is left out of the identity of a structural struct. The C union case further
         // down does the opposite and tells a public field from a private one.
         return StructType{structural(), {field("x", true, i32())}};
       },
       [&]() -> Value {
         return StructType{structural(), {field("x", false, i32())}};
       },
       true},
      {"structural: decl and Structural flag not compared",
       [&]() -> Value {
         // Sets two parts of the key that structural types ignore. The handle must still match
         // that of a plain structural key, because the origin kind and the members decide.
         OriginKey o = structural();
         o.DeclSite = declA;
         o.Structural = true;
         return StructType{o, {field("x", true, i32())}};
       },
       [&]() -> Value {
         return StructType{structural(), {field("x", true, i32())}};
       },
       true},
      {"structural: field name",
       [&]() -> Value {
         return StructType{structural(), {field("x", true, i32())}};
       },
       [&]() -> Value {
         return StructType{structural(), {field("y", true, i32())}};
       },
       false},
      {"structural: field count",
       [&]() -> Value {
         return StructType{structural(), {field("x", true, i32())}};
       },
       [&]() -> Value {
         return StructType{structural(), {}};
       },
       false},
      {"structural vs declared", [&]() -> Value { return StructType{structural()}; },
       [&]() -> Value { return StructType{declared(nullptr)}; }, false},
      {"structural enum payload",
       [&]() -> Value {
         // The payload lists differ in length only: A(i32) against A(i32, i32).
         return EnumType{structural(), {{"A", {i32()}}, {"B", {}}}};
       },
       [&]() -> Value {
         return EnumType{structural(), {{"A", {i32(), i32()}}, {"B", {}}}};
       },
       false},
      {"structural enum same",
       [&]() -> Value {
         return EnumType{structural(), {{"A", {i32()}}, {"B", {}}}};
       },
       [&]() -> Value {
         return EnumType{structural(), {{"A", {i32()}}, {"B", {}}}};
       },
       true},
      {"structural interface method type",
       [&]() -> Value {
         // Method types are compared as handles, so a different return type is enough to make
         // another interface.
         return InterfaceType{structural(), {{"len", fn({}, i32())}}};
       },
       [&]() -> Value {
         return InterfaceType{structural(), {{"len", fn({}, u8())}}};
       },
       false},
      {"c union: Public compared", [&]() -> Value { return CUnionType{{field("x", true, i32())}}; },
       [&]() -> Value { return CUnionType{{field("x", false, i32())}}; }, false},
      {"c opaque name", [&]() -> Value { return COpaqueType{"FILE"}; },
       [&]() -> Value { return COpaqueType{"DIR"}; }, false},
      {"int literal text",
       [&]() -> Value {
         // Integer values are compared by text and not by number: 16 and 0x10 denote the same
         // number but are two records.
         return IntValue{i32(), "16"};
       },
       [&]() -> Value {
         return IntValue{i32(), "0x10"};
       },
       false},
      {"int type",
       [&]() -> Value {
         return IntValue{i32(), "16"};
       },
       [&]() -> Value {
         return IntValue{u8(), "16"};
       },
       false},
      {"int vs float",
       [&]() -> Value {
         // The members are equal on both sides, so only the kind of record separates them.
         return IntValue{i32(), "1"};
       },
       [&]() -> Value {
         return FloatValue{i32(), "1"};
       },
       false},
      {"float same",
       [&]() -> Value {
         return FloatValue{prim(PrimF64), "1.5"};
       },
       [&]() -> Value {
         return FloatValue{prim(PrimF64), "1.5"};
       },
       true},
      {"bool", [&]() -> Value { return BoolValue{true}; },
       [&]() -> Value { return BoolValue{false}; }, false},
      {"string same", [&]() -> Value { return StringValue{"a"}; },
       [&]() -> Value { return StringValue{"a"}; }, true},
      {"fn value: same name, other decl", [&]() -> Value { return FnValue{declA}; },
       [&]() -> Value { return FnValue{declA2}; }, false},
      {"seq value", [&]() -> Value { return SeqValue{seq({intV(i32(), "1")})}; },
       [&]() -> Value { return SeqValue{seq({intV(i32(), "1")})}; }, true},
      {"closure value arrow", [&]() -> Value { return ClosureValue{arrow}; },
       [&]() -> Value { return ClosureValue{arrow2}; }, false},
      {"closure value knowns",
       [&]() -> Value {
         // The same two sequences in swapped places. Each must be compared in its own position; a
         // key that merely combined them regardless of order would merge these values.
         return ClosureValue{arrow, SeqIndex{}, seq({i32()})};
       },
       [&]() -> Value {
         return ClosureValue{arrow, seq({i32()}), SeqIndex{}};
       },
       false},
      {"struct value",
       [&]() -> Value {
         return StructValue{i32(), seq({intV(i32(), "1")})};
       },
       [&]() -> Value {
         return StructValue{i32(), seq({intV(i32(), "2")})};
       },
       false},
      {"enum value variant",
       [&]() -> Value {
         // The type is i32 rather than an enum: interning does not check that the type fits the
         // kind of value.
         return EnumValue{i32(), 0};
       },
       [&]() -> Value {
         return EnumValue{i32(), 1};
       },
       false},
  };
  for (const EqCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records are built before Len() is read, since the builders intern element types and
    // sequences of their own. After that, a rise in the count can only come from interning b
    // itself.
    Value va = c.a();
    Value vb = c.b();
    const Index a = pool.Intern(va);
    const std::uint32_t before = pool.Len();
    const Index b = pool.Intern(vb);
    EXPECT_EQ(a == b, c.same);
    if (c.same) {
      // A lookup that hits must not leave a second entry behind.
      EXPECT_EQ(pool.Len(), before);
    }
    EXPECT_EQ(pool.Intern(va), a);  // stable on re-interning
    // Interning b must not have displaced a or made either of them unfindable, so both are looked
    // up once more.
    EXPECT_EQ(pool.Intern(vb), b);
  }
}

TEST_F(PoolTest, FirstRecordStaysTheStoredOne) {
  ast::ValueDecl* d = decl("Node");
  const Index first = structOf(declared(d), {{"a", true, i32()}});
  // Finds the entry made above, and its own field list is dropped.
  const Index again = structOf(declared(d), {{"b", false, u8()}});
  ASSERT_EQ(first, again);
  const auto& fields = pool.Get(first).As<StructType>()->Fields;
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].Name, "a");

  // Structural: the Public flag of the first record is kept.
  const Index pub = structOf(structural(), {{"x", true, i32()}});
  // The order of the two calls decides the stored flag. Had the private record come first, the
  // entry would be private for both.
  EXPECT_EQ(structOf(structural(), {{"x", false, i32()}}), pub);
  EXPECT_TRUE(pool.Get(pub).As<StructType>()->Fields[0].Public);
}

TEST_F(PoolTest, DeclaredMembersAreCompletedInPlace) {
  // A recursive type: interned empty first so that its members can name it.
  ast::ValueDecl* d = decl("List");
  const Index list = structOf(declared(d));
  const Value* stored = &pool.Get(list);
  // The list reference is obtained before the argument interns the pointer type, so it has to stay
  // valid while the pool gains an entry.
  pool.MutableFields(list).push_back({"next", true, ptr(list, true)});
  EXPECT_EQ(&pool.Get(list), stored);
  // An empty record still finds the entry that now has a field, because members play no part in a
  // declared identity.
  EXPECT_EQ(structOf(declared(d)), list);
  ASSERT_EQ(pool.Get(list).As<StructType>()->Fields.size(), 1u);
  EXPECT_EQ(Format(pool, pool.Get(list).As<StructType>()->Fields[0].Type), "*con List");

  ast::ValueDecl* g = decl("Opt");
  const Index inst = enumOf(instance(g, seq({i32()})));
  // Instances are completed in the same way; their identity is the callee, the arguments and the
  // site.
  pool.MutableVariants(inst).push_back({"Some", {i32()}});
  EXPECT_EQ(enumOf(instance(g, seq({i32()}))), inst);
  EXPECT_EQ(pool.Get(inst).As<EnumType>()->Variants.size(), 1u);

  const Index iface = ifaceOf(declared(decl("Writer")));
  pool.MutableMethods(iface).push_back({"write", fn({u8()}, i32())});
  EXPECT_EQ(pool.Get(iface).As<InterfaceType>()->Methods.size(), 1u);

  // Structural members are the identity; other kinds have no members to complete.
  const Index st = structOf(structural(), {{"x", true, i32()}});
  // Changing these fields would change the very identity under which the entry is found, so the
  // pool refuses.
  EXPECT_EQ(FatalMessage([&] { pool.MutableFields(st); }),
            "intern: MutableFields on an entry that is not a declared or instance struct type");
  // The entry is a declared type, but a struct where an enum is asked for.
  EXPECT_EQ(FatalMessage([&] { pool.MutableVariants(list); }),
            "intern: MutableVariants on an entry that is not a declared or instance enum type");
  EXPECT_EQ(FatalMessage([&] { pool.MutableMethods(enumOf(structural())); }),
            "intern: MutableMethods on an entry that is not a declared or instance interface type");
  // The unresolved handle has no entry to inspect, so the message comes from Get and not from the
  // check of the kind.
  EXPECT_EQ(FatalMessage([&] { pool.MutableFields(IndexUnresolved); }),
            "intern: Get on IndexUnresolved");
}

TEST_F(PoolTest, CStructNamedByItsDeclarationIsCompletedInPlace) {
  // A C struct whose fields point back at it stays structural but is identified by its
  // declaration, so that its fields can name it; it prints by name where it recurs.
  auto* node = ast::NewNode<ast::CStructDecl>(arena);
  node->Name = "Node";
  auto* other = ast::NewNode<ast::CStructDecl>(arena);
  other->Name = "Other";
  OriginKey o = structural();
  // Setting CDecl moves the identity from the fields to this declaration, although the origin kind
  // stays structural.
  o.CDecl = node;
  const Index n = structOf(o);
  const Index toN = pool.Intern(CPointerType{n});
  // Closes the cycle: the struct has a field that points to the struct. The pointer type could be
  // made only because the struct had a handle before it had fields.
  pool.MutableFields(n).push_back({"next", true, toN});
  EXPECT_EQ(structOf(o), n);
  // Has exactly the completed fields but no declaration, and so remains a different type.
  EXPECT_NE(structOf(structural(), {{"next", true, toN}}), n);
  o.CDecl = other;
  EXPECT_NE(structOf(o), n);
  // The outermost struct is spelled out, and the name c.Node takes its place where it recurs. This
  // ends the cycle without a "..." cut.
  EXPECT_EQ(Format(pool, n), "struct { next: *c_ptr c.Node }");
  EXPECT_EQ(Format(pool, toN), "*c_ptr struct { next: *c_ptr c.Node }");
}

TEST_F(PoolTest, CUnionNamedByItsDeclarationIsCompletedInPlace) {
  // The same for a C union: one of equal fields without a declaration is another type.
  auto* decl = ast::NewNode<ast::CUnionDecl>(arena);
  decl->Name = "U";
  auto* other = ast::NewNode<ast::CUnionDecl>(arena);
  other->Name = "V";
  // The declaration sits in the union record itself; there is no origin key as there is for
  // structs.
  const Index u = pool.Intern(CUnionType{{}, decl});
  const Index toU = pool.Intern(CPointerType{u});
  pool.MutableFields(u) = {{"next", true, toU}, {"x", true, i32()}};
  EXPECT_EQ(pool.Intern(CUnionType{{}, decl}), u);
  // Both records have an empty field list, so the declaration alone makes the difference.
  EXPECT_NE(pool.Intern(CUnionType{{}, other}), u);
  EXPECT_NE(pool.Intern(CUnionType{{{"next", true, toU}, {"x", true, i32()}}}), u);
  EXPECT_EQ(Format(pool, u), "c_union { next: *c_ptr c.U, x: i32 }");
  EXPECT_EQ(Format(pool, toU), "*c_ptr c_union { next: *c_ptr c.U, x: i32 }");
}

TEST_F(PoolTest, ReadBackStaysValidWhileThePoolGrows) {
  const Index s = structOf(structural(), {{"x", true, i32()}, {"y", false, boolT()}});
  // The addresses of the record, its field storage and its sequence are taken now and compared
  // after the pool has grown. Callers may hold such references across further interning.
  const Value* rec = &pool.Get(s);
  const FieldEntry* fieldData = rec->As<StructType>()->Fields.data();
  const SeqIndex sq = seq({i32(), boolT(), s});
  const std::span<const Index> items = pool.SeqGet(sq);

  constexpr std::uint32_t kGrow = 100000;
  std::vector<Index> made;
  std::vector<SeqIndex> seqs;
  for (std::uint32_t n = 0; n < kGrow; ++n) {
    made.push_back(intV(i32(), std::to_string(n)));
    // Each sequence starts with a new integer, so every round adds one entry and one sequence.
    seqs.push_back(seq({made.back(), i32()}));
  }
  EXPECT_EQ(&pool.Get(s), rec);
  EXPECT_EQ(pool.Get(s).As<StructType>()->Fields.data(), fieldData);
  // Sequence storage must not move either, or the span taken above would dangle.
  EXPECT_EQ(pool.SeqGet(sq).data(), items.data());
  EXPECT_EQ(items[2], s);
  // Everything is found again after the tables grew.
  for (std::uint32_t n = 0; n < kGrow; n += 997) {
    // The step of 997 samples 101 of the 100000 numbers, from 0 to 99700, spread over the whole
    // range.
    EXPECT_EQ(intV(i32(), std::to_string(n)), made[n]);
    EXPECT_EQ(seq({made[n], i32()}), seqs[n]);
    EXPECT_EQ(pool.Get(made[n]).As<IntValue>()->Lit, std::to_string(n));
  }
  // Sequences are not part of the count: 100001 of them were interned along the way.
  EXPECT_EQ(pool.Len(), kGrow + 3u);  // i32, bool, the struct, the integers
}

TEST_F(PoolTest, IntegersByNumberMatchTheirDecimalRecords) {
  // The smallest value is worth testing on its own, because its magnitude does not fit in a signed
  // 64-bit integer and so it cannot simply be negated to obtain its digits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Either path first: the other finds the same record.
  for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{9}, std::int64_t{10},
                               std::int64_t{1234567}, kMin, kMax}) {
    // For i32 the number goes first and the text has to find it; for u8, further down, the text
    // goes first. Together they cover both directions of the lookup.
    const Index byNumber = pool.InternInt(i32(), n);
    EXPECT_EQ(intV(i32(), std::to_string(n)), byNumber) << n;
    EXPECT_EQ(pool.Get(byNumber).As<IntValue>()->Lit, std::to_string(n));
    const Index byText = intV(u8(), std::to_string(n));
    // Negative numbers and huge ones are interned as u8 too. The type is only part of the key, and
    // the pool does not check the number against its range.
    EXPECT_EQ(pool.InternInt(u8(), n), byText) << n;
    EXPECT_NE(byText, byNumber);  // the type is part of the identity
  }
  // Only the decimal text is that number's record.
  const Index hex = intV(i32(), "0x10");
  EXPECT_NE(pool.InternInt(i32(), 16), hex);
  // A leading zero is enough to make another record, as InternInt uses the plain digits "7".
  EXPECT_NE(pool.InternInt(i32(), 7), intV(i32(), "07"));
  // Only the number reads through IntNumber when the text is not its decimal digits.
  EXPECT_EQ(pool.IntNumber(hex), 16);
  EXPECT_EQ(pool.IntNumber(pool.InternInt(i32(), kMin)), kMin);
  // This is 2^64 - 1, beyond the largest signed 64-bit number, so there is no result. An entry
  // that is not an integer value gives none either, without a fatal error.
  EXPECT_EQ(pool.IntNumber(intV(i32(), "18446744073709551615")), std::nullopt);
  EXPECT_EQ(pool.IntNumber(i32()), std::nullopt);
}

TEST_F(PoolTest, CountingIntegersMeetThoseInternedBeforeThem) {
  // The first integer of a type places it; numbers far from there are interned before a count
  // reaches them, up and down, by number and by text.
  const Index zero = pool.InternInt(i32(), 0);
  // Interned by text and far from zero, so the count below has to meet an entry that it did not
  // create itself.
  const Index above = intV(i32(), "100");
  const Index aboveByNumber = pool.InternInt(i32(), 250);
  const Index below = intV(i32(), "-100");
  std::vector<Index> made;
  for (std::int64_t n = 0; n <= 300; ++n) made.push_back(pool.InternInt(i32(), n));
  // The first loop fills positions 0 to 300 with the numbers 0 to 300. This one appends -1 at
  // position 301 and goes on to -300 at position 600.
  for (std::int64_t n = -1; n >= -300; --n) made.push_back(pool.InternInt(i32(), n));
  EXPECT_EQ(made[0], zero);
  EXPECT_EQ(made[100], above);
  EXPECT_EQ(made[250], aboveByNumber);
  EXPECT_EQ(made[300 + 100], below);
  for (std::int64_t n = -300; n <= 300; ++n) {
    // The position of a negative number is 300 - n: -1 is at 301 and -100 at 400.
    const std::size_t at = n >= 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(300 - n);
    EXPECT_EQ(intV(i32(), std::to_string(n)), made[at]) << n;
  }
  // All 601 numbers must have handles of their own; a repeated handle would make the set smaller.
  EXPECT_EQ(std::set<Index>(made.begin(), made.end()).size(), made.size());
  // A count that strides past the neighbours, and one at the ends of the number range.
  for (std::int64_t n = 1000; n < 3000; n += 40) {
    // The order in which the two arguments are evaluated is unspecified, so either route may be
    // the one that creates the entry.
    EXPECT_EQ(pool.InternInt(i32(), n), intV(i32(), std::to_string(n)));
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The first u8 integer in this pool, so u8 starts right below the upper limit. The next number
  // is the last one that exists, and looking for neighbours beyond it would overflow.
  const Index top = pool.InternInt(u8(), kMax - 1);
  EXPECT_NE(pool.InternInt(u8(), kMax), top);
  EXPECT_EQ(intV(u8(), std::to_string(kMax - 1)), top);
  // The smallest number comes after one near the top. They lie 2^64 - 2 apart, more than a signed
  // 64-bit difference can hold.
  EXPECT_EQ(
      pool.Get(pool.InternInt(u8(), std::numeric_limits<std::int64_t>::min())).As<IntValue>()->Lit,
      std::to_string(std::numeric_limits<std::int64_t>::min()));
}

TEST_F(PoolTest, Sequences) {
  std::vector<Index> buf = {i32(), boolT()};
  const SeqIndex a = pool.SeqIntern(buf);
  buf[0] = u8();  // the pool keeps its own copy
  EXPECT_EQ(pool.SeqGet(a)[0], i32());
  EXPECT_EQ(seq({i32(), boolT()}), a);
  EXPECT_NE(seq({boolT(), i32()}), a);
  EXPECT_NE(seq({i32(), boolT(), i32()}), a);
  // Index 0 is reserved for the empty sequence, so a sequence with items must get another one.
  EXPECT_NE(a, SeqIndex{0});
  // Reading index 0 yields an empty span and is not an out-of-range error.
  EXPECT_TRUE(pool.SeqGet(SeqIndex{0}).empty());
}

// The empty sequence is "no sequence": one empty tuple, so exactly one unit type.
TEST_F(PoolTest, EmptySequenceIsNoSequence) {
  EXPECT_EQ(pool.SeqIntern(std::span<const Index>()), SeqIndex{0});
  const Index unitNone = pool.Intern(TupleType{SeqIndex{0}});
  const Index unitEmpty = pool.Intern(TupleType{pool.SeqIntern({})});
  EXPECT_EQ(unitNone, unitEmpty);
  EXPECT_TRUE(IsUnit(&pool, unitEmpty));
  // The same holds for unions: one over an empty sequence is the entry that EmptyUnion returns.
  EXPECT_EQ(pool.Intern(UnionType{pool.SeqIntern({})}), EmptyUnion(pool));
}

// Node references are identified by address: stamping a node after interning, or renaming a
// declaration, must not give its record a second handle.
TEST_F(PoolTest, NodeReferencesSurviveStamping) {
  auto* len = ast::NewNode<ast::IntLit>(arena);
  auto* arrow = ast::NewNode<ast::ArrowExpr>(arena);
  ast::ValueDecl* d = decl("");
  // Covers the kinds of record that refer to a node: an array length, a closure value, a function
  // value, and the declared and instance origins.
  const Index arr = pool.Intern(ArrayType{-1, i32(), len});
  const Index clo = pool.Intern(ClosureValue{arrow});
  const Index fv = pool.Intern(FnValue{d});
  const Index st = structOf(declared(d));
  const Index inst = structOf(instance(d, seq({i32()}), 3));

  // Changes the nodes behind records already interned. If the hash or the comparison read an
  // identity or a name, the lookups below would miss and add second entries.
  len->Identity.ID = 41;
  arrow->Identity.ID = 42;
  d->Identity.ID = 43;
  d->Name = "renamed";
  EXPECT_EQ(pool.Intern(ArrayType{-1, i32(), len}), arr);
  EXPECT_EQ(pool.Intern(ClosureValue{arrow}), clo);
  EXPECT_EQ(pool.Intern(FnValue{d}), fv);
  EXPECT_EQ(structOf(declared(d)), st);
  EXPECT_EQ(structOf(instance(d, seq({i32()}), 3)), inst);
}

TEST_F(PoolTest, FatalErrors) {
  // The only entry in the pool, so t + 1 is the first handle past the end.
  const Index t = i32();
  struct Case {
    std::function<void()> fn;
    const char* message;
  };
  // No sequence has been interned, so sequence index 1 is already out of range. Format has no
  // message of its own for a bad handle: the error of Get passes through it.
  const Case cases[] = {
      {[&] { pool.Intern(Value{}); }, "intern: cannot intern nil Value"},
      {[&] { pool.Get(IndexUnresolved); }, "intern: Get on IndexUnresolved"},
      {[&] { pool.Get(Index{std::to_underlying(t) + 1}); }, "intern: Get on out-of-range Index"},
      {[&] { pool.SeqGet(SeqIndex{1}); }, "intern: SeqGet on out-of-range SeqIndex"},
      {[&] { Format(pool, Index{99}); }, "intern: Get on out-of-range Index"},
  };
  for (const Case& c : cases) EXPECT_EQ(FatalMessage(c.fn), c.message);
  // None of the failed calls may leave an entry behind.
  EXPECT_EQ(pool.Len(), 1u);
}

TEST_F(PoolTest, EmptyUnion) {
  const Index e = EmptyUnion(pool);
  EXPECT_EQ(EmptyUnion(pool), e);
  EXPECT_TRUE(IsEmptyUnion(pool, e));
  EXPECT_FALSE(IsEmptyUnion(pool, unionOf({i32()})));
  // The unresolved handle gets the answer false here, whereas Get treats it as fatal.
  EXPECT_FALSE(IsEmptyUnion(pool, IndexUnresolved));
  // The unit tuple has an empty sequence as well, but it is not a union.
  EXPECT_FALSE(IsEmptyUnion(pool, unit()));
}

TEST_F(PoolTest, IntBits) {
  struct Case {
    const char* lit;
    Index type;
    // The type the value is read as; IndexUnresolved means that there is no hint.
    Index hint;
    std::optional<std::uint64_t> bits;
  };
  const Index u64 = prim(PrimU64);
  // The C name does not matter here; the kind, u32, makes the type unsigned.
  const Index cUnsigned = prim(PrimU32, "unsigned int");
  // The text 18446744073709551615 is 2^64 - 1, which fits only an unsigned reading, so it reveals
  // which type decided. With hint u8 an i32 value gives all ones; with hint i32 a u64 value gives
  // nothing. Only signedness counts and not width, or u8 would reject it. Char reads as unsigned,
  // and an unresolved type as signed. Negative numbers come back in two's complement, so -1 is ~0.
  // Text that is not a number, or is empty, gives no bits.
  const Case cases[] = {
      {"-1", i32(), IndexUnresolved, ~0ull},
      {"0x10", i32(), IndexUnresolved, 16},
      {"1_000", i32(), IndexUnresolved, 1000},
      {"18446744073709551615", u64, IndexUnresolved, ~0ull},
      {"18446744073709551615", prim(PrimI64), IndexUnresolved, std::nullopt},
      // An integer hint decides; a non-integer hint leaves it to the value's own type.
      {"18446744073709551615", i32(), u8(), ~0ull},
      {"18446744073709551615", i32(), boolT(), std::nullopt},
      {"18446744073709551615", u64, i32(), std::nullopt},
      {"18446744073709551615", i32(), charT(), ~0ull},
      {"18446744073709551615", cUnsigned, IndexUnresolved, ~0ull},
      {"18446744073709551615", IndexUnresolved, IndexUnresolved, std::nullopt},
      {"-5", IndexUnresolved, IndexUnresolved, static_cast<std::uint64_t>(-5)},
      {"abc", i32(), IndexUnresolved, std::nullopt},
      {"", i32(), IndexUnresolved, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lit);
    EXPECT_EQ(IntBits(pool, IntValue{c.type, c.lit}, c.hint), c.bits);
  }
}

}  // namespace
}  // namespace osk::intern
