// Type syntax.
#include <gtest/gtest.h>

#include "parse_util.h"

namespace osk::parser {
namespace {

using testutil::Case;
using testutil::Parse;

// The trailing " = 0" of the wrapper is reported after a type that stops early.
constexpr const char* kTail = "\nexpected Assign, got ";

// `|` binds loosest and makes one flat member list, `!` comes next, and the prefix `?` binds
// tighter: `?A!B` is an optional `A` as the error set. `!` groups to the left, so `A!B!C` has
// `A!B` as its error set, whereas leading ones nest to the right, as in `!!T`. In `E!!T` the first
// `!` finds no success type, and that unfinished union becomes the error set of the second.
TEST(Type, Forms) {
  // One qualifier serves a whole run of stars: `**con T` gives two const pointers, while `*mut
  // *con T` qualifies each level by itself. Only `con` shows up, as `Const=true`. Parentheses
  // around one type vanish, even with a trailing comma, but `()` is an empty tuple type. An empty
  // payload, `B()`, gives the same variant as no payload.
  const Case cases[] = {
      {"A | B!C | ?D",
       R"(UnionType {Members[0]: Ident Name="A"; Members[1]: ErrorUnionType {ErrorSet: Ident Name="B"; Success: Ident Name="C"}; Members[2]: OptionalType {Element: Ident Name="D"}})"},
      {"A\n| B", R"(UnionType {Members[0]: Ident Name="A"; Members[1]: Ident Name="B"})"},
      {"E\n!T", R"(ErrorUnionType {ErrorSet: Ident Name="E"; Success: Ident Name="T"})"},
      {"!T", R"(ErrorUnionType {Success: Ident Name="T"})"},
      {"!!T", R"(ErrorUnionType {Success: ErrorUnionType {Success: Ident Name="T"}})"},
      {"E!!T",
       R"(ErrorUnionType {ErrorSet: ErrorUnionType {ErrorSet: Ident Name="E"}; Success: Ident Name="T"})"},
      {"A!B!C",
       R"(ErrorUnionType {ErrorSet: ErrorUnionType {ErrorSet: Ident Name="A"; Success: Ident Name="B"}; Success: Ident Name="C"})"},
      {"?A!B",
       R"(ErrorUnionType {ErrorSet: OptionalType {Element: Ident Name="A"}; Success: Ident Name="B"})"},
      {"?Vec(i32)",
       R"(OptionalType {Element: CallExpr {Callee: Ident Name="Vec"; Args[0]: Ident Name="i32"}})"},
      {"(T)", R"(Ident Name="T")"},
      {"(T,)", R"(Ident Name="T")"},
      {"()", "TupleType"},
      {"(A, B)", R"(TupleType {Elems[0]: Ident Name="A"; Elems[1]: Ident Name="B"})"},
      {"Vec(i32, 4)",
       R"(CallExpr {Callee: Ident Name="Vec"; Args[0]: Ident Name="i32"; Args[1]: IntLit Value="4"})"},
      {"pkg.Vec(i32).Item",
       R"(FieldExpr Name="Item" {Subject: CallExpr {Callee: FieldExpr Name="Vec" {Subject: Ident Name="pkg"}; Args[0]: Ident Name="i32"}})"},
      {"[_]i32", R"(ArrayType {Element: Ident Name="i32"})"},
      {"[N]i32", R"(ArrayType {Length: Ident Name="N"; Element: Ident Name="i32"})"},
      {"[4]pkg.T",
       R"(ArrayType {Length: IntLit Value="4"; Element: FieldExpr Name="T" {Subject: Ident Name="pkg"}})"},
      {"[*con]i32", R"(ArrayPointerType Const=true {Element: Ident Name="i32"})"},
      {"[*mut]i32", R"(ArrayPointerType {Element: Ident Name="i32"})"},
      {"**c_ptr T", R"(CPointerType {Element: CPointerType {Element: Ident Name="T"}})"},
      {"*mut *con T", R"(PointerType {Element: PointerType Const=true {Element: Ident Name="T"}})"},
      {"**con T",
       R"(PointerType Const=true {Element: PointerType Const=true {Element: Ident Name="T"}})"},
      {"1..10", R"(RangeExpr {LHS: IntLit Value="1"; RHS: IntLit Value="10"})"},
      {"0...255", R"(RangeExpr Inclusive=true {LHS: IntLit Value="0"; RHS: IntLit Value="255"})"},
      {R"("s")", R"(StringLit Value="s")"},
      {"'c'", "CharLit Value=99"},
      {"false", "BoolLit"},
      {"type", R"(Ident Name="type")"},
      {"error", R"(Ident Name="error")"},
      {"c_struct(Point)", R"(CTwinType Which=c_struct {Operand: Ident Name="Point"})"},
      {"fn(i32, known n: usize) !T",
       R"(FnTypeExpr {Params[0]: Param {Type: Ident Name="i32"}; Params[1]: Param Known=true Name="n" {Type: Ident Name="usize"}; Return: ErrorUnionType {Success: Ident Name="T"}})"},
      {"fn()", "FnTypeExpr"},
      {"typeof x.y", R"(TypeOfExpr {Operand: FieldExpr Name="y" {Subject: Ident Name="x"}})"},
      {"known N", R"(KnownExpr {Operand: Ident Name="N"})"},
      {"enum { A(i32, ), B() }",
       R"(EnumExpr {Variants[0]: Variant Name="A" {Payload[0]: Ident Name="i32"}; Variants[1]: Variant Name="B"})"},
  };
  // Tree and diagnostics are compared separately, and neither check stops the loop, so one run
  // shows all rows that differ.
  for (const Case& c : cases) {
    const testutil::Snippet got = testutil::Type(c.src);
    EXPECT_EQ(got.tree, c.tree) << "source: " << c.src;
    EXPECT_EQ(got.diags, c.diags) << "source: " << c.src;
  }
}

// A type that stops early leaves tokens where the wrapper wants its `=`. For `!)` the type itself
// draws no complaint; the `)` at 1 is reported as a missing `=` and as a missing expression, and
// then the wrapper's own `=` at 3 and `0` at 5 are stray at top level.
TEST(Type, Diagnostics) {
  // Held as a std::string because two string literals cannot be joined with `+`.
  const std::string tail = kTail;
  // A pointer without a qualifier is reported once for its run of stars, 0..3 for `***i32`, and is
  // still built, without Const. In `pkg.` the `=` at 5 is reported but not consumed, so the
  // wrapper goes on and nothing further follows.
  const struct {
    const char* src;
    const char* tree;
    std::string diags;
  } cases[] = {
      {"!)", "ErrorUnionType",
       "expected Assign, got RParen @1..2\nexpected expression, got RParen @1..2\n"
       "unexpected Assign at top level @3..4\nunexpected Int at top level @5..6"},
      {"E!,", R"(ErrorUnionType {ErrorSet: Ident Name="E"})",
       "expected Assign, got Comma @2..3\nexpected expression, got Comma @2..3\n"
       "unexpected Assign at top level @4..5\nunexpected Int at top level @6..7"},
      {"[N],", R"(ComputedName {Operand: Ident Name="N"})",
       "expected Assign, got Comma @3..4\nexpected expression, got Comma @3..4\n"
       "unexpected Assign at top level @5..6\nunexpected Int at top level @7..8"},
      {"[*]i32", R"(ArrayPointerType {Element: Ident Name="i32"})",
       "array pointer type needs a mutability qualifier: write `[*mut]T` (writable) or `[*con]T` "
       "(read-only) @0..2"},
      {"*i32", R"(PointerType {Element: Ident Name="i32"})",
       "pointer type needs a mutability qualifier: write `*mut T` (writable) or `*con T` "
       "(read-only) @0..1"},
      {"***i32",
       R"(PointerType {Element: PointerType {Element: PointerType {Element: Ident Name="i32"}}})",
       "pointer type needs a mutability qualifier: write `*mut T` (writable) or `*con T` "
       "(read-only) @0..3"},
      {"1..x", R"(RangeExpr {LHS: IntLit Value="1"; RHS: IntLit})",
       "expected Int, got Ident @3..4" + tail +
           "Ident @3..4\n"
           "unexpected Assign at top level @5..6\nunexpected Int at top level @7..8"},
      {"c_union", "BadType",
       "`c_union` is a declaration keyword; in type position write `c_union(T)` to derive a C "
       "twin @0..7"},
      {"c_enum x", "BadType",
       "`c_enum` is a declaration keyword; in type position write `c_enum(T)` to derive a C "
       "twin @0..6" +
           tail +
           "Ident @7..8\n"
           "unexpected Assign at top level @9..10\n"
           "unexpected Int at top level @11..12"},
      // A `}` is consumed so that callers' loops advance.
      {"}", "BadType", "expected type, got RBrace @0..1"},
      {"pkg.", R"(FieldExpr {Subject: Ident Name="pkg"})", "expected Ident, got Assign @5..6"},
  };
  for (const auto& c : cases) {
    const testutil::Snippet got = testutil::Type(c.src);
    EXPECT_EQ(got.tree, c.tree) << "source: " << c.src;
    EXPECT_EQ(got.diags, c.diags) << "source: " << c.src;
  }
}

TEST(Type, EndOfTextAndSpans) {
  Result r = Parse("con x: ");
  // The text is 7 bytes long; the type, the `=` and the value are each reported missing at that
  // same empty span.
  EXPECT_EQ(testutil::DiagText(r.Diagnostics),
            "expected type, got EOF @7..7\nexpected Assign, got EOF @7..7\n"
            "expected expression, got EOF @7..7");

  r = Parse("type A = E!\ncon q = 1\ntype B = **con T\ntype C = (A, B\n)\ntype D = E!\ntype");
  // Indices follow the source order: 0 is `A`, 1 is the `con q` between the types, then `B`, `C`
  // and `D`.
  auto value = [&](int i) { return ast::As<ast::ValueDecl>(r.File->Decls[i])->Value.get(); };
  // `con` on the next line cannot begin a type, so `E!` has no success type and its span covers
  // only the `E` at 9.
  EXPECT_EQ(value(0)->Span, (token::Span{9, 10}));  // the `!` is not inside
  auto* outer = ast::As<ast::PointerType>(value(2));
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->Span, (token::Span{31, 38}));
  EXPECT_EQ(outer->Element->Span, (token::Span{31, 38}));  // every level spans all stars
  // The tuple runs from `(` at 48 through the `)` on the next line, the line break counting as one
  // of its 7 bytes.
  EXPECT_EQ(value(3)->Span, (token::Span{48, 55}));
  // Type operators join across line breaks: `type` on the next line is the success type.
  EXPECT_EQ(testutil::Compact(value(4)),
            R"(ErrorUnionType {ErrorSet: Ident Name="E"; Success: Ident Name="type"})");
  // An `E!` with no success type is thus accepted silently, as in `A`.
  EXPECT_EQ(r.Diagnostics.size(), 0u);
}

}  // namespace
}  // namespace osk::parser
