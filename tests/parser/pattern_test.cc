// Patterns: arm level, binder positions, trial tuple types and classification.
#include <gtest/gtest.h>

#include "parse_util.h"

namespace osk::parser {
namespace {

// A row that leaves out diags requires that the parse report nothing.
struct Case {
  const char* src;
  const char* pattern;  // the first arm's pattern (and alternatives)
  const char* diags = "";
};

// The arm rendered without its `: 0` body.
std::string patternOf(const std::string& arm) {
  // The searched text ends with two braces, one closing the ExprStmt and one closing the Arm.
  // Cutting there removes the Arm's own brace too, so it is added back: `Arm {Pattern:
  // WildcardPattern; Body: ...}}` becomes `Arm {Pattern: WildcardPattern}`. Anything after the
  // first such body, including further arms, is dropped. An arm without this body comes back
  // whole, so the failed comparison shows all of it.
  const std::string body = "; Body: ExprStmt {Expr: IntLit Value=\"0\"}}";
  const std::size_t cut = arm.find(body);
  return cut == std::string::npos ? arm : arm.substr(0, cut) + "}";
}

// The rows pin down how position changes the meaning of a word. A bare name is a NamePattern at
// the top of an arm but a BindPattern inside a call or struct pattern, and `any` is a wildcard at
// the top but an ordinary binder called "any" as a call argument. Commas between call arguments
// are optional, as `Some(x y)` parses without a diagnostic, and a trailing comma adds no argument.
TEST(Pattern, ArmLevel) {
  const Case cases[] = {
      {"_: 0", "Arm {Pattern: WildcardPattern}"},
      {"any: 0", "Arm {Pattern: WildcardPattern Any=true}"},
      {"x: 0", R"(Arm {Pattern: NamePattern Name="x"})"},
      {"A, B, C: 0",
       R"(Arm {Pattern: NamePattern Name="A"; Alts[0]: NamePattern Name="B"; Alts[1]: NamePattern Name="C"})"},
      {"Some(v): 0", R"(Arm {Pattern: CallPattern Name="Some" {Args[0]: BindPattern Name="v"}})"},
      {"Some(1, x): 0",
       R"(Arm {Pattern: CallPattern Name="Some" {Args[0]: LiteralPattern {Value: IntLit Value="1"}; Args[1]: BindPattern Name="x"}})"},
      {"Some(x y): 0",
       R"(Arm {Pattern: CallPattern Name="Some" {Args[0]: BindPattern Name="x"; Args[1]: BindPattern Name="y"}})"},
      {"Pair(a, _: i32, any, Inner(b),): 0",
       R"(Arm {Pattern: CallPattern Name="Pair" {Args[0]: BindPattern Name="a"; Args[1]: WildcardPattern {Type: Ident Name="i32"}; Args[2]: BindPattern Name="any"; Args[3]: CallPattern Name="Inner" {Args[0]: BindPattern Name="b"}}})"},
      {"Point{x, y: _, z: Inner{w}}: 0",
       R"(Arm {Pattern: StructPattern Name="Point" {Fields[0]: { Field="x" } {Binder: BindPattern Name="x"}; Fields[1]: { Field="y" } {Binder: WildcardPattern}; Fields[2]: { Field="z" } {Binder: StructPattern Name="Inner" {Fields[0]: { Field="w" } {Binder: BindPattern Name="w"}}}}})"},
      {"[4]i32: 0",
       R"(Arm {Pattern: TypePattern {Type: ArrayType {Length: IntLit Value="4"; Element: Ident Name="i32"}}})"},
      {"*con T: 0",
       R"(Arm {Pattern: TypePattern {Type: PointerType Const=true {Element: Ident Name="T"}}})"},
      {"?T: 0", R"(Arm {Pattern: TypePattern {Type: OptionalType {Element: Ident Name="T"}}})"},
      {"1..5: 0",
       R"(Arm {Pattern: LiteralPattern {Value: RangeExpr {LHS: IntLit Value="1"; RHS: IntLit Value="5"}}})"},
      {"-1: 0",
       R"(Arm {Pattern: LiteralPattern {Value: UnaryExpr Op=- {Operand: IntLit Value="1"}}})"},
  };
  for (const Case& c : cases) {
    const testutil::Snippet got = testutil::Arms(c.src);
    // Every source in the table has to end in `: 0`, because patternOf strips exactly that body.
    EXPECT_EQ(patternOf(got.tree), c.pattern) << "source: " << c.src;
    EXPECT_EQ(got.diags, c.diags) << "source: " << c.src;
  }
}

// A parenthesised list is kept as a tuple type when its elements can be read that way, even
// literals as in `(1, "s")`. One name in parentheses loses them and becomes a NamePattern.
// `Some(v) + 1` turns into an expression because the token after the `)` is not one that may end a
// call pattern.
TEST(Pattern, TrialTupleTypeAndClassification) {
  const Case cases[] = {
      {"(A, B): 0",
       R"(Arm {Pattern: TypePattern {Type: TupleType {Elems[0]: Ident Name="A"; Elems[1]: Ident Name="B"}}})"},
      {"(): 0", "Arm {Pattern: TypePattern {Type: TupleType}}"},
      {"(1, \"s\"): 0",
       R"(Arm {Pattern: TypePattern {Type: TupleType {Elems[0]: IntLit Value="1"; Elems[1]: StringLit Value="s"}}})"},
      // An operator is no type syntax: the trial leaves no trace and an expression follows.
      {"(a + 1, b): 0",
       R"(Arm {Pattern: LiteralPattern {Value: TupleExpr {Elems[0]: BinaryExpr Op=+ {LHS: Ident Name="a"; RHS: IntLit Value="1"}; Elems[1]: Ident Name="b"}}})"},
      {"(x): 0", R"(Arm {Pattern: NamePattern Name="x"})"},
      {"Some(v) + 1: 0",
       R"(Arm {Pattern: LiteralPattern {Value: BinaryExpr Op=+ {LHS: CallExpr {Callee: Ident Name="Some"; Args[0]: Ident Name="v"}; RHS: IntLit Value="1"}}})"},
      {"f.g(x): 0",
       R"(Arm {Pattern: LiteralPattern {Value: CallExpr {Callee: FieldExpr Name="g" {Subject: Ident Name="f"}; Args[0]: Ident Name="x"}}})"},
  };
  for (const Case& c : cases) {
    const testutil::Snippet got = testutil::Arms(c.src);
    EXPECT_EQ(patternOf(got.tree), c.pattern) << "source: " << c.src;
    EXPECT_EQ(got.diags, c.diags) << "source: " << c.src;
  }
  // A call not followed by a pattern end is classified: its identifier arguments are names.
  const testutil::Snippet got = testutil::Arms("Some(v) 1: 0");
  // Only the text before the first semicolon is compared, so the expected string lacks the Arm's
  // closing brace, and how the parser carries on at the stray `1` is left open. The name v is a
  // NamePattern here, where `Some(v): 0` gives a BindPattern.
  EXPECT_EQ(got.tree.substr(0, got.tree.find(';')),
            R"(Arm {Pattern: CallPattern Name="Some" {Args[0]: NamePattern Name="v"})");
}

// Each stray literal yields one diagnostic and a placeholder field with no name and an empty
// binder. Parsing goes on right after it, so x is still read as a field without a comma before it,
// and two comma-separated entries produce three fields. The offsets count from the start of the
// snippet: `Point{` takes 0 to 5, which puts the `1` at 6..7 and the `2` at 11..12.
TEST(Pattern, StrayTokensInStructPatterns) {
  const testutil::Snippet got = testutil::Arms("Point{1 x, 2}: 0");
  EXPECT_EQ(
      patternOf(got.tree),
      R"(Arm {Pattern: StructPattern Name="Point" {Fields[0]: { } {Binder: BindPattern}; Fields[1]: { Field="x" } {Binder: BindPattern Name="x"}; Fields[2]: { } {Binder: BindPattern}}})");
  EXPECT_EQ(got.diags, "expected Ident, got Int @6..7\nexpected Ident, got Int @11..12");
}

// Outside a switch the same syntax reads differently: `(a, ...)` after con is a TuplePattern of
// binders, not a tuple type. In a field binder `(c)` becomes a LiteralPattern holding an
// expression, though `(x)` as a whole arm is a NamePattern. A parameter can be a pattern with its
// own type and default, while `any: i32` is just a parameter named "any".
TEST(Pattern, BindingAndParameterTargets) {
  const testutil::Snippet got = testutil::File(
      "con (a, _: i32, Some(b)) = t\nmut P{x, y: (c)} = p\nfn f(Pair(a b): T = d, any: i32) { }");
  // The adjacent raw strings join into one, so the whole file's tree is compared at once and an
  // extra or missing declaration fails too.
  EXPECT_EQ(
      got.tree,
      R"(File {Decls[0]: ValueDecl Kind=DeclCon {Pattern: TuplePattern {Elems[0]: BindPattern Name="a"; Elems[1]: WildcardPattern {Type: Ident Name="i32"}; Elems[2]: CallPattern Name="Some" {Args[0]: BindPattern Name="b"}}; Value: Ident Name="t"}; )"
      R"(Decls[1]: ValueDecl Kind=DeclMut {Pattern: StructPattern Name="P" {Fields[0]: { Field="x" } {Binder: BindPattern Name="x"}; Fields[1]: { Field="y" } {Binder: LiteralPattern {Value: Ident Name="c"}}}; Value: Ident Name="p"}; )"
      R"(Decls[2]: FnDecl Name="f" {Params[0]: Param {Type: Ident Name="T"; Pattern: CallPattern Name="Pair" {Args[0]: BindPattern Name="a"; Args[1]: BindPattern Name="b"}; Default: Ident Name="d"}; Params[1]: Param Name="any" {Type: Ident Name="i32"}; Body: Block}})");
  EXPECT_EQ(got.diags, "");
}

}  // namespace
}  // namespace osk::parser
