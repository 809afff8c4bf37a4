/*
 * Pins down the text that Format and FormatSugar give for pool entries. Tables pair a builder with
 * the two expected texts, and check runs the builder and prints the one resulting handle both
 * ways. The sugared forms depend on pool state: SetSugarCallees has to name the very declarations
 * that the instances use as callees before FormatSugar is called. Further tests bound the output
 * for cyclic, deep and wide types, and cover the no-value and unit predicates and the table of
 * primitive names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "transform/intern/fixture.h"

namespace osk::intern {
namespace {

using testing::PoolTest;

// The first three declarations are the ones the tests hand to SetSugarCallees. The fourth is never
// registered, so its instances keep the plain callee(arguments) form in both printers.
class Printing : public PoolTest {
 protected:
  ast::ValueDecl* optional = decl("Optional");
  ast::ValueDecl* result = decl("Result");
  ast::ValueDecl* array = decl("Array");
  ast::ValueDecl* generic = decl("G");

  Index optionalOf(Index t) { return enumOf(instance(optional, seq({t}))); }
  // The error type is the first argument and the value type the second, the order in which E!i32
  // shows them.
  Index resultOf(Index e, Index t) { return enumOf(instance(result, seq({e, t}))); }
  // The length is a handle too: an interned integer value, not a plain number.
  Index arrayOf(Index e, Index n) { return structOf(instance(array, seq({e, n}))); }
  Index range(Index a, Index b) {
    // Each call declares a new Range, and it is not among the declarations given to
    // SetSugarCallees. The 0..10 form therefore has to come from the struct value itself, and
    // Format prints it as well.
    const Index rt =
        structOf(declared(decl("Range")), {{"start", true, i32()}, {"end", true, i32()}});
    return pool.Intern(StructValue{rt, seq({a, b})});
  }

  struct Case {
    const char* name;
    std::function<Index()> build;
    std::string plain;
    std::string sugar;
  };
  // Builders run here, inside the trace scope, so that a failure while building or printing is
  // reported under the name of its case.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Index i = c.build();
      EXPECT_EQ(Format(pool, i), c.plain);
      EXPECT_EQ(FormatSugar(pool, i), c.sugar);
    }
  }
};

TEST_F(Printing, EveryKind) {
  // Sugar is switched on although no entry below is an instance of these callees. The two columns
  // then differ only where a function type returns unit, which FormatSugar leaves out.
  pool.SetSugarCallees(optional, result, array);
  ast::ValueDecl* point = decl("Point");
  // With an empty name, or no declaration at all, a declared type prints as the bare keyword of
  // its kind.
  ast::ValueDecl* anon = decl("");
  // Neighbouring pointers of the same mutability share one qualifier, so con over con gives **con,
  // while con over mut keeps both. A char value prints as a character only if its text is a
  // decimal number: 97 gives 'a', but 0x61 stays as written. Decimal numbers that are no Unicode
  // scalar value, such as 1114112 (0x110000), 55296 (0xD800) and -1, print as U+FFFD.
  const std::vector<Case> cases = {
      {"unresolved", [&] { return IndexUnresolved; }, "<unresolved>", "<unresolved>"},
      {"prim", [&] { return prim(PrimUW); }, "uw", "uw"},
      {"c prim", [&] { return prim(PrimI32, "int"); }, "c.int", "c.int"},
      {"pointer", [&] { return ptr(i32(), false); }, "*mut i32", "*mut i32"},
      {"pointers fold", [&] { return ptr(ptr(i32(), true), true); }, "**con i32", "**con i32"},
      {"mixed pointers", [&] { return ptr(ptr(i32(), false), true); }, "*con *mut i32",
       "*con *mut i32"},
      {"pointer to unresolved", [&] { return ptr(IndexUnresolved, true); }, "*con <unresolved>",
       "*con <unresolved>"},
      {"array pointer",
       [&] {
         return pool.Intern(ArrayPointerType{u8(), false});
       },
       "[*mut]u8", "[*mut]u8"},
      {"c pointer", [&] { return pool.Intern(CPointerType{u8()}); }, "*c_ptr u8", "*c_ptr u8"},
      {"array",
       [&] {
         return pool.Intern(ArrayType{4, i32()});
       },
       "[4]i32", "[4]i32"},
      {"array of unknown length",
       [&] {
         // A length of -1 marks a length that is not known as a number, and it is printed as it is
         // stored.
         return pool.Intern(ArrayType{-1, i32()});
       },
       "[-1]i32", "[-1]i32"},
      {"tuple",
       [&] {
         return tuple({i32(), boolT()});
       },
       "(i32, bool)", "(i32, bool)"},
      {"unit", [&] { return unit(); }, "()", "()"},
      {"fn returning unit",
       [&] {
         return fn({i32(), boolT()}, unit());
       },
       "fn(i32, bool) ()", "fn(i32, bool)"},
      {"fn no params", [&] { return fn({}, unit()); }, "fn() ()", "fn()"},
      {"fn returning i32", [&] { return fn({}, i32()); }, "fn() i32", "fn() i32"},
      {"closure",
       [&] {
         // Only the function type is printed. The environment tuple leaves no trace in the text,
         // so closure types with different environments can look alike.
         return pool.Intern(ClosureType{fn({i32()}, unit()), tuple({i32()})});
       },
       "fn(i32) ()", "fn(i32)"},
      {"declared struct",
       [&] {
         return structOf(declared(point), {{"x", true, i32()}});
       },
       "Point", "Point"},
      {"declared without name", [&] { return structOf(declared(anon)); }, "struct", "struct"},
      {"declared without decl", [&] { return enumOf(declared(nullptr)); }, "enum", "enum"},
      {"instance",
       [&] {
         return structOf(instance(generic, seq({i32(), boolT()})));
       },
       "G(i32, bool)", "G(i32, bool)"},
      {"instance with value arg",
       [&] { return ifaceOf(instance(generic, seq({intV(i32(), "3")}))); }, "G(3)", "G(3)"},
      {"structural struct",
       [&] {
         // The second field is not public, yet prints in the same way as the first: visibility
         // does not show.
         return structOf(structural(), {{"a", true, i32()}, {"b", false, boolT()}});
       },
       "struct { a: i32; b: bool }", "struct { a: i32; b: bool }"},
      {"empty structural struct", [&] { return structOf(structural()); }, "struct {  }",
       "struct {  }"},
      {"structural enum",
       [&] {
         return enumOf(structural(), {{"A", {}}, {"B", {i32(), boolT()}}});
       },
       "enum { A; B(i32, bool) }", "enum { A; B(i32, bool) }"},
      {"structural interface",
       [&] {
         // The unit return of put stays in the sugared column too, unlike that of a function type
         // printed on its own, because sugar does not reach into structural members.
         return ifaceOf(structural(), {{"len", fn({}, i32())}, {"put", fn({u8()}, unit())}});
       },
       "interface { fn len() i32; fn put(u8) () }", "interface { fn len() i32; fn put(u8) () }"},
      {"union",
       [&] {
         return unionOf({i32(), boolT()});
       },
       "i32 | bool", "i32 | bool"},
      {"empty union", [&] { return EmptyUnion(pool); }, "", ""},
      {"opaque", [&] { return pool.Intern(COpaqueType{"FILE"}); }, "c.FILE", "c.FILE"},
      {"c union",
       [&] {
         // Fields of a C union are joined by commas, those of a structural struct by semicolons.
         return pool.Intern(CUnionType{{{"a", true, i32()}, {"b", true, prim(PrimF32)}}});
       },
       "c_union { a: i32, b: f32 }", "c_union { a: i32, b: f32 }"},
      {"int", [&] { return intV(i32(), "0x10"); }, "0x10", "0x10"},
      {"int of unresolved type", [&] { return intV(IndexUnresolved, "7"); }, "7", "7"},
      {"char", [&] { return intV(charT(), "97"); }, "'a'", "'a'"},
      {"char multibyte", [&] { return intV(charT(), "8364"); }, "'\u20ac'", "'\u20ac'"},
      {"char in hex", [&] { return intV(charT(), "0x61"); }, "0x61", "0x61"},
      {"char beyond unicode", [&] { return intV(charT(), "1114112"); }, "'\ufffd'", "'\ufffd'"},
      {"char surrogate", [&] { return intV(charT(), "55296"); }, "'\ufffd'", "'\ufffd'"},
      {"char negative", [&] { return intV(charT(), "-1"); }, "'\ufffd'", "'\ufffd'"},
      {"bool", [&] { return pool.Intern(BoolValue{true}); }, "true", "true"},
      {"string", [&] { return pool.Intern(StringValue{"a\n\"b\""}); }, R"("a\n\"b\"")",
       R"("a\n\"b\"")"},
      {"fn value", [&] { return pool.Intern(FnValue{point}); }, "Point", "Point"},
      {"fn value without name", [&] { return pool.Intern(FnValue{nullptr}); }, "<fn>", "<fn>"},
      {"range value", [&] { return range(intV(i32(), "0"), intV(i32(), "10")); }, "0..10", "0..10"},
      {"struct value",
       [&] {
         // A struct value prints the name of its type and then the values in field order, without
         // field names.
         const Index pt = structOf(declared(point), {{"x", true, i32()}, {"y", true, i32()}});
         return pool.Intern(StructValue{pt, seq({intV(i32(), "1"), intV(i32(), "2")})});
       },
       "Point{1, 2}", "Point{1, 2}"},
      {"float value",
       [&] {
         // Float values have no text form of their own and share the <unknown> fallback with the
         // sequence, closure and enum values below.
         return pool.Intern(FloatValue{prim(PrimF64), "1.5"});
       },
       "<unknown>", "<unknown>"},
      {"seq value", [&] { return pool.Intern(SeqValue{seq({intV(i32(), "1")})}); }, "<unknown>",
       "<unknown>"},
      {"closure value", [&] { return pool.Intern(ClosureValue{}); }, "<unknown>", "<unknown>"},
      {"enum value",
       [&] {
         return pool.Intern(EnumValue{i32(), 1});
       },
       "<unknown>", "<unknown>"},
  };
  check(cases);
}

TEST_F(Printing, Sugar) {
  pool.SetSugarCallees(optional, result, array);
  // Built once and shared by the cases, because every decl("E") would make another error type.
  const Index errE = structOf(declared(decl("E")));
  // An empty error set prints as nothing, hence the odd Result(, i32) in the plain column; an
  // unresolved one is dropped only by sugar. The nested case reads from the outside in: Optional
  // gives ?, Result with an empty set gives !, *mut stays and the inner Optional gives ?i32,
  // together ?!*mut ?i32.
  const std::vector<Case> cases = {
      {"optional", [&] { return optionalOf(i32()); }, "Optional(i32)", "?i32"},
      {"result", [&] { return resultOf(errE, i32()); }, "Result(E, i32)", "E!i32"},
      {"result with empty error set", [&] { return resultOf(EmptyUnion(pool), i32()); },
       "Result(, i32)", "!i32"},
      {"result with unresolved error set", [&] { return resultOf(IndexUnresolved, i32()); },
       "Result(<unresolved>, i32)", "!i32"},
      {"array", [&] { return arrayOf(i32(), intV(prim(PrimUW), "4")); }, "Array(i32, 4)", "[4]i32"},
      {"array of optionals", [&] { return arrayOf(optionalOf(i32()), intV(prim(PrimUW), "2")); },
       "Array(Optional(i32), 2)", "[2]?i32"},
      {"optional with two args",
       [&] {
         // The right callee is not enough: the argument count must fit as well, one for Optional
         // and two for Array, or the plain form is used.
         return enumOf(instance(optional, seq({i32(), i32()})));
       },
       "Optional(i32, i32)", "Optional(i32, i32)"},
      {"array with one arg", [&] { return structOf(instance(array, seq({i32()}))); }, "Array(i32)",
       "Array(i32)"},
      {"declared Optional is no instance", [&] { return enumOf(declared(optional)); }, "Optional",
       "Optional"},
      // Sugar reaches through the sugared kinds only; other entries print as Format prints them.
      {"other generic", [&] { return structOf(instance(generic, seq({optionalOf(i32())}))); },
       "G(Optional(i32))", "G(Optional(i32))"},
      {"structural field",
       [&] {
         return structOf(structural(), {{"a", true, optionalOf(i32())}});
       },
       "struct { a: Optional(i32) }", "struct { a: Optional(i32) }"},
      {"pointer", [&] { return ptr(optionalOf(i32()), true); }, "*con Optional(i32)", "*con ?i32"},
      {"array pointer",
       [&] {
         return pool.Intern(ArrayPointerType{optionalOf(u8()), true});
       },
       "[*con]Optional(u8)", "[*con]?u8"},
      {"c pointer", [&] { return pool.Intern(CPointerType{optionalOf(u8())}); },
       "*c_ptr Optional(u8)", "*c_ptr ?u8"},
      {"fixed array",
       [&] {
         // An array entry and an instance of the linked Array both print as [n]T under sugar, so
         // equal text does not mean equal handles.
         return pool.Intern(ArrayType{3, optionalOf(u8())});
       },
       "[3]Optional(u8)", "[3]?u8"},
      {"tuple and union",
       [&] {
         // No parentheses are added around E!bool inside the union.
         return tuple({optionalOf(i32()), unionOf({resultOf(errE, boolT()), i32()})});
       },
       "(Optional(i32), Result(E, bool) | i32)", "(?i32, E!bool | i32)"},
      {"fn", [&] { return fn({optionalOf(i32())}, optionalOf(boolT())); },
       "fn(Optional(i32)) Optional(bool)", "fn(?i32) ?bool"},
      {"closure", [&] { return pool.Intern(ClosureType{fn({optionalOf(i32())}, unit())}); },
       "fn(Optional(i32)) ()", "fn(?i32)"},
      {"nested",
       [&] { return optionalOf(resultOf(EmptyUnion(pool), ptr(optionalOf(i32()), false))); },
       "Optional(Result(, *mut Optional(i32)))", "?!*mut ?i32"},
  };
  check(cases);
}

TEST_F(Printing, SugarNeedsTheLinkedDeclarations) {
  // Interned before any callee is linked. Sugar is decided at print time, so this one handle
  // changes its text below without being interned again.
  const Index opt = optionalOf(i32());
  EXPECT_EQ(FormatSugar(pool, opt), "Optional(i32)");
  pool.SetSugarCallees(optional, result, array);
  EXPECT_EQ(FormatSugar(pool, opt), "?i32");
  // A later run of the linking replaces the declarations.
  pool.SetSugarCallees(decl("Optional"), nullptr, nullptr);
  // The new declaration is also called Optional, but callees are matched by node and not by name.
  // Null is accepted for the callees that have no declaration.
  EXPECT_EQ(FormatSugar(pool, opt), "Optional(i32)");
}

// Printing ends on any shape: declared types print by name, and malformed cycles, very deep
// types and types whose printed form doubles per level are cut short.
TEST_F(Printing, Terminates) {
  // A struct whose field is itself, through a handle issued after the field was written.
  const Index selfRef = structOf(structural(), {{"next", true, Index{pool.Len() + 1}}});
  EXPECT_EQ(Format(pool, selfRef), "struct { next: ... }");
  // Handles are numbered from 1, so Len() + 1 is the handle that the next new entry gets. Here
  // that is the pointer itself, provided nothing else is interned in between.
  const Index selfPtr = ptr(Index{pool.Len() + 1}, true);
  EXPECT_EQ(Format(pool, selfPtr), "*con ...");

  Index deep = i32();
  // In full this would take 40003 characters: 20000 pairs of parentheses around i32. The result
  // has to be shorter and show the cut.
  for (int n = 0; n < 20000; ++n) deep = tuple({deep});
  const std::string d = Format(pool, deep);
  EXPECT_LT(d.size(), 10000u);
  EXPECT_NE(d.find("..."), std::string::npos);

  Index deepPtr = i32();
  for (int n = 0; n < 20000; ++n) deepPtr = ptr(deepPtr, true);
  EXPECT_LT(Format(pool, deepPtr).size(), 10000u);

  Index wide = boolT();
  // Each level names the one before it twice, so 64 small entries stand for 2^64 copies of bool. A
  // limit on depth cannot stop this, since 600 levels have to print in full below; the total
  // output needs a bound as well.
  for (int n = 0; n < 64; ++n) wide = tuple({wide, wide});
  const std::string w = FormatSugar(pool, wide);
  EXPECT_LT(w.size(), 1000000u);
  EXPECT_NE(w.find("..."), std::string::npos);

  // Nesting that source can write prints in full: 600 levels, chains of 2000 stars.
  Index ok = i32();
  for (int n = 0; n < 600; ++n) ok = tuple({ok});
  EXPECT_EQ(Format(pool, ok), std::string(600, '(') + "i32" + std::string(600, ')'));
  Index okPtr = i32();
  // Alternating mutability keeps the pointers from folding, so each of the 2000 prints its own
  // qualifier. The outer pointer of a round is con, which is why a round reads "*con *mut ".
  for (int n = 0; n < 1000; ++n) okPtr = ptr(ptr(okPtr, false), true);
  std::string folded;
  for (int n = 0; n < 1000; ++n) folded += "*con *mut ";
  EXPECT_EQ(Format(pool, okPtr), folded + "i32");
  Index okStars = i32();
  for (int n = 0; n < 2000; ++n) okStars = ptr(okStars, true);
  EXPECT_EQ(Format(pool, okStars), std::string(2000, '*') + "con i32");
}

TEST_F(PoolTest, NoValueAndUnit) {
  struct Case {
    const char* name;
    // The pool is passed by pointer so that a case can do without one.
    const Pool* pool;
    Index i;
    bool noValue;
    bool unit;
  };
  // Both void forms are no value without being unit, while the empty tuple is both. The last case
  // uses handle 1, which is void in this pool, to show that without a pool both answers are false.
  const Case cases[] = {
      {"void", &pool, prim(PrimVoid), true, false},
      {"c.void", &pool, prim(PrimVoid, "void"), true, false},
      {"unit", &pool, unit(), true, true},
      {"tuple", &pool, tuple({i32()}), false, false},
      {"i32", &pool, i32(), false, false},
      {"empty union", &pool, EmptyUnion(pool), false, false},
      {"unresolved", &pool, IndexUnresolved, false, false},
      {"no pool", nullptr, Index{1}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsNoValue(c.pool, c.i), c.noValue);
    EXPECT_EQ(IsUnit(c.pool, c.i), c.unit);
  }
}

TEST(PrimName, Table) {
  // The position in this list is the numeric value of the kind, so adding or moving an enumerator
  // means changing the list too. Positions 0 and 19 lie just outside the named kinds.
  const char* names[] = {"<invalid>", "i8",   "i16",  "i32", "i64",   "iw",       "u8",
                         "u16",       "u32",  "u64",  "uw",  "f32",   "f64",      "bool",
                         "char",      "void", "type", "any", "error", "<invalid>"};
  for (int k = 0; k < 20; ++k) EXPECT_EQ(PrimName(static_cast<PrimKind>(k)), names[k]) << k;
  EXPECT_EQ(PrimName(static_cast<PrimKind>(255)), "<invalid>");
}

}  // namespace
}  // namespace osk::intern
