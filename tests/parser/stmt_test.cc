// Blocks and statements.
#include <gtest/gtest.h>

#include "parse_util.h"

namespace osk::parser {
namespace {

using testutil::Case;
using testutil::Parse;

// Table-driven checks of statement parsing: a row pairs a source snippet with the compact tree it
// should give and, where the parser should complain, the exact diagnostics. The helper below sends
// a row to testutil::Check with testutil::Stmts, so the tables differ only in their rows. Error
// rows state a tree as well, because the parser reports a problem and carries on. Offsets after
// `@` count bytes of the snippet, start included and end excluded. BlockRecovery calls Parse on
// whole functions instead, to look at spans, which the compact tree leaves out.
void check(const Case& c) { testutil::Check(c, testutil::Stmts); }

// In the compact tree the first `=` after `Op` is a separator: `Op==` holds the operator `=`, and
// `Op===` holds `==`. A compound assignment keeps its operator without the final `=`, so `x <<= 2`
// gives `Op=<<`.
TEST(Stmt, AssignmentsAndExpressionStatements) {
  // A token that cannot start a statement becomes an ExprStmt around a BadExpr. In the row with a
  // stray `)`, that token sits at offset 2, hence 2..3, and the `x` before it is kept.
  const Case cases[] = {
      {"x = 1",
       R"(Block {Stmts[0]: AssignStmt Op== {LHS: Ident Name="x"; RHS: IntLit Value="1"}})"},
      {"x += 1",
       R"(Block {Stmts[0]: AssignStmt Op=+ {LHS: Ident Name="x"; RHS: IntLit Value="1"}})"},
      {"x <<= 2",
       R"(Block {Stmts[0]: AssignStmt Op=<< {LHS: Ident Name="x"; RHS: IntLit Value="2"}})"},
      {"x == 1",
       R"(Block {Stmts[0]: ExprStmt {Expr: BinaryExpr Op=== {LHS: Ident Name="x"; RHS: IntLit Value="1"}}})"},
      // The assignment operator is looked for across the line end.
      {"f()\n= 3",
       R"(Block {Stmts[0]: AssignStmt Op== {LHS: CallExpr {Callee: Ident Name="f"}; RHS: IntLit Value="3"}})"},
      {"a; b",
       R"(Block {Stmts[0]: ExprStmt {Expr: Ident Name="a"}; Stmts[1]: ExprStmt {Expr: Ident Name="b"}})"},
      {"x\n)",
       R"(Block {Stmts[0]: ExprStmt {Expr: Ident Name="x"}; Stmts[1]: ExprStmt {Expr: BadExpr}})",
       "unexpected RParen at statement start @2..3"},
      {"{ }", "Block {Stmts[0]: BlockStmt {Body: Block}}"},
  };
  for (const Case& c : cases) check(c);
}

// A line break ends a `break` but not a `return`: `x` on the next line is a new statement after
// `break`, yet it is the value of a `return`. A label for `continue` must stand on the same line,
// or it goes to the loop that follows. A char literal is not taken as the value of `break` or
// `return`, so it is left over and reported as a bad statement.
TEST(Stmt, BreakContinueReturnAndLabels) {
  // A misplaced label is reported and dropped, and what follows it is still parsed. In `#a #b for
  // { }` only `#a`, at 0..2, is misplaced, since another label comes after it; the loop keeps `b`.
  const Case cases[] = {
      {"break\nx", R"(Block {Stmts[0]: BreakStmt; Stmts[1]: ExprStmt {Expr: Ident Name="x"}})"},
      {"break x", R"(Block {Stmts[0]: BreakStmt {Value: Ident Name="x"}})"},
      {"break; x", R"(Block {Stmts[0]: BreakStmt; Stmts[1]: ExprStmt {Expr: Ident Name="x"}})"},
      {"break #l v", R"(Block {Stmts[0]: BreakStmt Label="l" {Value: Ident Name="v"}})"},
      {"break 'c'", "Block {Stmts[0]: BreakStmt; Stmts[1]: ExprStmt {Expr: BadExpr}}",
       "unexpected Char at statement start @6..9"},
      {"return 'c'", "Block {Stmts[0]: ReturnStmt; Stmts[1]: ExprStmt {Expr: BadExpr}}",
       "unexpected Char at statement start @7..10"},
      {"return\nx + 1",
       R"(Block {Stmts[0]: ReturnStmt {Value: BinaryExpr Op=+ {LHS: Ident Name="x"; RHS: IntLit Value="1"}}})"},
      // A `;` ends the statement where a line break does not; one inside a comment does not.
      {"return; x", R"(Block {Stmts[0]: ReturnStmt; Stmts[1]: ExprStmt {Expr: Ident Name="x"}})"},
      {"return /* c */ ;\nx",
       R"(Block {Stmts[0]: ReturnStmt; Stmts[1]: ExprStmt {Expr: Ident Name="x"}})"},
      {"return /* ; */ x", R"(Block {Stmts[0]: ReturnStmt {Value: Ident Name="x"}})"},
      {"return // ;\nx", R"(Block {Stmts[0]: ReturnStmt {Value: Ident Name="x"}})"},
      {"continue #outer", R"(Block {Stmts[0]: ContinueStmt Label="outer"})"},
      {"continue\n#outer for { }",
       R"(Block {Stmts[0]: ContinueStmt; Stmts[1]: ForStmt Label="outer" {Body: Block}})"},
      {"#outer for x in xs { }",
       R"(Block {Stmts[0]: ForInStmt Label="outer" {Binding: Binding Name="x"; Iter: Ident Name="xs"; Body: Block}})"},
      {"#b { }", R"(Block {Stmts[0]: BlockStmt Label="b" {Body: Block}})"},
      {"#l x = 1",
       R"(Block {Stmts[0]: AssignStmt Op== {LHS: Ident Name="x"; RHS: IntLit Value="1"}})",
       "a `#label` must be followed by a `for` loop or a `{ … }` block @0..2"},
      {"#a #b for { }", R"(Block {Stmts[0]: ForStmt Label="b" {Body: Block}})",
       "a `#label` must be followed by a `for` loop or a `{ … }` block @0..2"},
  };
  for (const Case& c : cases) check(c);
}

// A single `=` in an `if` head makes the left side a pattern and the right side its subject; `a ==
// b` is a plain condition. A further condition may follow the subject with or without a `;`. A
// bare `v` gives a NamePattern, while `v: i32`, or a `v` nested in `Some(v)`, gives a BindPattern.
TEST(Stmt, IfForSwitch) {
  // In a `switch` arm the first pattern goes to Pattern and the rest to Alts, so `1, 2: a` has 1
  // as Pattern and 2 as Alts[0]. A braced arm body is a Block directly, not a BlockStmt around
  // one. An `else if` is an IfStmt nested in Else.
  const Case cases[] = {
      {"if Some(v) = opt { }",
       R"(Block {Stmts[0]: IfStmt {Pattern: CallPattern Name="Some" {Args[0]: BindPattern Name="v"}; Subject: Ident Name="opt"; Then: Block}})"},
      {"if v: i32 = x; v > 0 { }",
       R"(Block {Stmts[0]: IfStmt {Pattern: BindPattern Name="v" {Type: Ident Name="i32"}; Subject: Ident Name="x"; Cond: BinaryExpr Op=> {LHS: Ident Name="v"; RHS: IntLit Value="0"}; Then: Block}})"},
      {"if v = x v > 0 { }",
       R"(Block {Stmts[0]: IfStmt {Pattern: NamePattern Name="v"; Subject: Ident Name="x"; Cond: BinaryExpr Op=> {LHS: Ident Name="v"; RHS: IntLit Value="0"}; Then: Block}})"},
      {"if _ = x { }",
       R"(Block {Stmts[0]: IfStmt {Pattern: WildcardPattern; Subject: Ident Name="x"; Then: Block}})"},
      {"if ?i32 = x { }",
       R"(Block {Stmts[0]: IfStmt {Pattern: TypePattern {Type: OptionalType {Element: Ident Name="i32"}}; Subject: Ident Name="x"; Then: Block}})"},
      {"if Point{x: a} = p { }",
       R"(Block {Stmts[0]: IfStmt {Pattern: StructPattern Name="Point" {Fields[0]: { Field="x" } {Binder: BindPattern Name="a"}}; Subject: Ident Name="p"; Then: Block}})"},
      {"if a == b { }",
       R"(Block {Stmts[0]: IfStmt {Cond: BinaryExpr Op=== {LHS: Ident Name="a"; RHS: Ident Name="b"}; Then: Block}})"},
      {"if c { } else if d { } else { }",
       R"(Block {Stmts[0]: IfStmt {Cond: Ident Name="c"; Then: Block; Else: IfStmt {Cond: Ident Name="d"; Then: Block; Else: Block}}})"},
      {"for { }", "Block {Stmts[0]: ForStmt {Body: Block}}"},
      {"for i in 0..n { }",
       R"(Block {Stmts[0]: ForInStmt {Binding: Binding Name="i"; Iter: RangeExpr {LHS: IntLit Value="0"; RHS: Ident Name="n"}; Body: Block}})"},
      {"for i < n { }",
       R"(Block {Stmts[0]: ForStmt {Cond: BinaryExpr Op=< {LHS: Ident Name="i"; RHS: Ident Name="n"}; Body: Block}})"},
      {"for x in xs { }",
       R"(Block {Stmts[0]: ForInStmt {Binding: Binding Name="x"; Iter: Ident Name="xs"; Body: Block}})"},
      {"switch x { 1, 2: a, 3: { b }, _: return }",
       R"(Block {Stmts[0]: SwitchStmt {Subject: Ident Name="x"; Arms[0]: Arm {Pattern: LiteralPattern {Value: IntLit Value="1"}; Alts[0]: LiteralPattern {Value: IntLit Value="2"}; Body: ExprStmt {Expr: Ident Name="a"}}; Arms[1]: Arm {Pattern: LiteralPattern {Value: IntLit Value="3"}; Body: Block {Stmts[0]: ExprStmt {Expr: Ident Name="b"}}}; Arms[2]: Arm {Pattern: WildcardPattern; Body: ReturnStmt}}})"},
      {"switch x {\n  _: break,\n}",
       R"(Block {Stmts[0]: SwitchStmt {Subject: Ident Name="x"; Arms[0]: Arm {Pattern: WildcardPattern; Body: BreakStmt}}})"},
  };
  for (const Case& c : cases) check(c);
}

// In a condition head the `{` after a name has to open the body, so `Point{x: 1}` cannot be read
// as a literal there. The first row's condition ends at `Point`, the `{` at 13 starts Then, and
// the `:` at 15 is reported. The real `{ }` is left as a second statement.
TEST(Stmt, StructLiteralsBannedInConditionHeads) {
  // Parentheses do not lift the ban: in `f(Point{x: 1})` the call ends at the `{` at 10 with its
  // `)` missing, and the actual `)` at 16 turns up later as a stray token. Struct patterns before
  // an `=` are not affected, as the IfForSwitch table shows with `if Point{x: a} = p`.
  const Case cases[] = {
      {"if p == Point{x: 1} { }",
       R"(Block {Stmts[0]: IfStmt {Cond: BinaryExpr Op=== {LHS: Ident Name="p"; RHS: Ident Name="Point"}; Then: Block {Stmts[0]: ExprStmt {Expr: Ident Name="x"}; Stmts[1]: ExprStmt {Expr: BadExpr}; Stmts[2]: ExprStmt {Expr: IntLit Value="1"}}}; Stmts[1]: BlockStmt {Body: Block}})",
       "unexpected Colon at statement start @15..16"},
      {"if f(Point{x: 1}) { }",
       R"(Block {Stmts[0]: IfStmt {Cond: CallExpr {Callee: Ident Name="f"; Args[0]: Ident Name="Point"}; Then: Block {Stmts[0]: ExprStmt {Expr: Ident Name="x"}; Stmts[1]: ExprStmt {Expr: BadExpr}; Stmts[2]: ExprStmt {Expr: IntLit Value="1"}}}; Stmts[1]: ExprStmt {Expr: BadExpr}; Stmts[2]: BlockStmt {Body: Block}})",
       "expected RParen, got LBrace @10..11\nunexpected Colon at statement start @12..13\n"
       "unexpected RParen at statement start @16..17"},
      // Allowed again inside the block.
      {"if x { Point{x: 1} }",
       R"(Block {Stmts[0]: IfStmt {Cond: Ident Name="x"; Then: Block {Stmts[0]: ExprStmt {Expr: StructLit {Type: Ident Name="Point"; Fields[0]: { Name="x" } {Value: IntLit Value="1"}}}}}})"},
      {"switch s { _: 1 }",
       R"(Block {Stmts[0]: SwitchStmt {Subject: Ident Name="s"; Arms[0]: Arm {Pattern: WildcardPattern; Body: ExprStmt {Expr: IntLit Value="1"}}}})"},
  };
  for (const Case& c : cases) check(c);
}

// A braced `defer` or `recover` body is a Block directly; `defer` also takes a lone statement. A
// `recover` lacking its binder or its block still gives a RecoverStmt, with the complaint placed
// on the keyword, 0..7.
TEST(Stmt, DeferRecoverPanic) {
  // The binder must be a single name. `(e, f)` is therefore not a binder but is read as the body,
  // a tuple expression, which brings both messages at once and leaves `{ }` as a statement of its
  // own.
  const Case cases[] = {
      {"defer cleanup()",
       R"(Block {Stmts[0]: DeferStmt {Body: ExprStmt {Expr: CallExpr {Callee: Ident Name="cleanup"}}}})"},
      {"defer { }", "Block {Stmts[0]: DeferStmt {Body: Block}}"},
      {"panic \"x\"", R"(Block {Stmts[0]: PanicStmt {Message: StringLit Value="x"}})"},
      {"recover(e) { }", R"(Block {Stmts[0]: RecoverStmt Binding="e" {Body: Block}})"},
      {"recover { }", "Block {Stmts[0]: RecoverStmt {Body: Block}}",
       "recover requires a `(reason)` binder: `recover(reason) { … }` @0..7"},
      {"recover(e) x",
       R"(Block {Stmts[0]: RecoverStmt Binding="e" {Body: ExprStmt {Expr: Ident Name="x"}}})",
       "recover requires a `{ … }` block body @0..7"},
      {"recover(e, f) { }",
       R"(Block {Stmts[0]: RecoverStmt {Body: ExprStmt {Expr: TupleExpr {Elems[0]: Ident Name="e"; Elems[1]: Ident Name="f"}}}; Stmts[1]: BlockStmt {Body: Block}})",
       "recover requires a `(reason)` binder: `recover(reason) { … }` @0..7\n"
       "recover requires a `{ … }` block body @0..7"},
  };
  for (const Case& c : cases) check(c);
}

// What follows a declaration word decides how it is read. `struct S` declares a type while `struct
// { }` is an expression, and `type T` without an `=` is just two names. A lone `error` is refused
// here, although in type position it is a plain name.
TEST(Stmt, LocalDeclarationsAndDecorators) {
  // Decorators are stored on the declaration that follows, even on the next line. Before an
  // assignment they are dropped, and the message covers `inline()` at 2..10, without the `:<`. A
  // single `error E` uses its name twice, for the declaration and for its only member.
  const Case cases[] = {
      {"struct S { }", R"(Block {Stmts[0]: ValueDecl Kind=DeclType Name="S" {Value: StructExpr}})"},
      {"struct { }", "Block {Stmts[0]: ExprStmt {Expr: StructExpr}}"},
      {"enum E { A }",
       R"(Block {Stmts[0]: ValueDecl Kind=DeclType Name="E" {Value: EnumExpr {Variants[0]: Variant Name="A"}}})"},
      {"error E \"msg\"",
       R"(Block {Stmts[0]: ValueDecl Kind=DeclType Name="E" {Value: ErrorExpr Single=true {Members[0]: Variant Name="E"; Messages[0]: StringLit Value="msg"}}})"},
      {"type T = i32",
       R"(Block {Stmts[0]: ValueDecl Kind=DeclType Name="T" {Value: Ident Name="i32"}})"},
      {"type T",
       R"(Block {Stmts[0]: ExprStmt {Expr: Ident Name="type"}; Stmts[1]: ExprStmt {Expr: Ident Name="T"}})"},
      {"error", "Block {Stmts[0]: ExprStmt {Expr: BadExpr}}",
       "unexpected Error at statement start @0..5"},
      {"fn g() { }", R"(Block {Stmts[0]: FnDecl Name="g" {Body: Block}})"},
      {"mut (a, b) = t",
       R"(Block {Stmts[0]: ValueDecl Kind=DeclMut {Pattern: TuplePattern {Elems[0]: BindPattern Name="a"; Elems[1]: BindPattern Name="b"}; Value: Ident Name="t"}})"},
      {":<inline()\ncon x = 1",
       R"(Block {Stmts[0]: ValueDecl Kind=DeclCon Name="x" {Value: IntLit Value="1"; Decorators[0]: CallExpr {Callee: Ident Name="inline"}}})"},
      {":<inline()\nx = 1",
       R"(Block {Stmts[0]: AssignStmt Op== {LHS: Ident Name="x"; RHS: IntLit Value="1"}})",
       "a decorator must be followed by a `fn`, `type`, `struct`, `enum`, `con`, or `mut` "
       "declaration @2..10"},
      // Declaration-only keywords have no statement form.
      {"import", "Block {Stmts[0]: ExprStmt {Expr: BadExpr}}",
       "unexpected Import at statement start @0..6"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Stmt, BlockRecovery) {
  // A block that runs to the end of the text: the missing brace is reported at EOF.
  Result r = Parse("fn f() {\n  x = 1\n");
  // The text is 17 bytes long, so the end-of-text token is the empty span 17..17.
  EXPECT_EQ(testutil::DiagText(r.Diagnostics), "expected RBrace, got EOF @17..17");
  // The function must survive the missing brace; the check for null has to stop the test, since
  // `fd` is dereferenced next.
  auto* fd = ast::As<ast::FnDecl>(r.File->Decls[0]);
  ASSERT_NE(fd, nullptr);
  // With no `}` to end it, the body runs from its `{` at 7 to the end of the text, final newline
  // included.
  EXPECT_EQ(fd->Body->Span, (token::Span{7, 17}));

  // Spans: labelled loops start at the label, if chains end at the last block.
  r = Parse("fn f() { #l for { }\nif a { } else if b { } }");
  auto* body = ast::As<ast::Block>(ast::As<ast::FnDecl>(r.File->Decls[0])->Body);
  // The `#` is at 9 and the closing `}` at 18, which gives the exclusive end 19.
  EXPECT_EQ(body->Stmts[0]->Span, (token::Span{9, 19}));
  auto* ifs = ast::As<ast::IfStmt>(body->Stmts[1]);
  // Outer and nested `if` share the end 42, just past the last `}` of the chain; the nested one
  // starts at its own `if`, not at `else`.
  EXPECT_EQ(ifs->Span, (token::Span{20, 42}));
  EXPECT_EQ(ifs->Else->Span, (token::Span{34, 42}));
  // Accepted input is part of the check, so that the spans above do not come from recovery.
  EXPECT_TRUE(r.Diagnostics.empty());
}

}  // namespace
}  // namespace osk::parser
