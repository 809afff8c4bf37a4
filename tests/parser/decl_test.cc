// Top-level declarations, functions and bindings, type declarations.
#include <gtest/gtest.h>

#include "parse_util.h"

namespace osk::parser {
namespace {

using testutil::Case;
using testutil::Parse;

// Feeds short sources to the parser and compares what comes back with trees written out by hand.
// Each table entry pairs a source with the compact dump of its tree and, where errors are
// expected, a string with one diagnostic per line, ending in the byte range it covers. The tests
// run their tables through check, which picks whole-file mode, so a dump starts at File. The dumps
// carry no positions, so all tests but the first also parse separately and compare spans as start
// and exclusive end offsets.
void check(const Case& c) { testutil::Check(c, testutil::File); }

// At top level a token that can't start a declaration becomes one BadDecl and parsing resumes at
// the next token: `x = 1` gives three, at 0..1, 2..3 and 4..5. A misplaced `export` before `if`,
// `for` or `import` is reported on the word itself, and the declaration after it is still built.
TEST(Decl, ExportAndTopLevelErrors) {
  // In `export { a b }` the list stops at `b` without consuming it, so offset 11 is reported
  // twice, as a missing brace and as a stray token. A wrong entry such as the `1` in `{ 1, a }` is
  // skipped instead, its comma is reported in turn, and the list goes on to `a`.
  const Case cases[] = {
      {"export", "File"},
      {"export c_fn f()\nexport c_struct S\nexport c_include \"x.h\"\nexport g()",
       R"(File {Decls[0]: CFnDecl Name="f"; Decls[1]: CStructDecl Name="S" Opaque=true; Decls[2]: CIncludeDecl Header="x.h"; Decls[3]: CallDecl {Call: CallExpr {Callee: Ident Name="g"}}})"},
      {"export {}", "File {Decls[0]: ExportListDecl}"},
      {"export { a, b, }",
       R"(File {Decls[0]: ExportListDecl {Names[0]: { Name="a" }; Names[1]: { Name="b" }}})"},
      {"export { a b }",
       R"(File {Decls[0]: ExportListDecl {Names[0]: { Name="a" }}; Decls[1]: BadDecl; Decls[2]: BadDecl})",
       "expected RBrace, got Ident @11..12\nexpected declaration at top level @11..12\n"
       "unexpected RBrace at top level @13..14"},
      {"export { 1, a }", R"(File {Decls[0]: ExportListDecl {Names[0]: { Name="a" }}})",
       "expected identifier in export list, got Int @9..10\n"
       "expected identifier in export list, got Comma @10..11"},
      {"export if x { }", R"(File {Decls[0]: IfDecl {Cond: Ident Name="x"}})",
       "`export` cannot prefix `if` @0..7"},
      {"export for i in xs { }", R"(File {Decls[0]: ForDecl VarName="i" {Iter: Ident Name="xs"}})",
       "`export` cannot prefix `for` @0..7"},
      {"export import \"a\"", R"(File {Decls[0]: ImportDecl Path="a"})",
       "`export` cannot prefix `import` @0..7"},
      {"export export", "File {Decls[0]: BadDecl}", "unexpected Export at top level @7..13"},
      {"x = 1", "File {Decls[0]: BadDecl; Decls[1]: BadDecl; Decls[2]: BadDecl}",
       "expected declaration at top level @0..1\nunexpected Assign at top level @2..3\n"
       "unexpected Int at top level @4..5"},
      {"pub", "File {Decls[0]: BadDecl}", "unexpected Pub at top level @0..3"},
      {"}", "File {Decls[0]: BadDecl}", "unexpected RBrace at top level @0..1"},
  };
  for (const Case& c : cases) check(c);
}

// Decorators wait for the declaration after them and attach in source order. If an `if` or the end
// of input comes instead, the error lands on the decorator call, 2..5 in `:<d()`, and the
// decorator leaves no node. A missing line end before `fn` is reported too, yet there the
// decorator still attaches.
TEST(Decl, Decorators) {
  const Case cases[] = {
      {":<a(); :<b()\nexport fn f() { }",
       R"(File {Decls[0]: FnDecl Exported=true Name="f" {Body: Block; Decorators[0]: CallExpr {Callee: Ident Name="a"}; Decorators[1]: CallExpr {Callee: Ident Name="b"}}})"},
      {":<d()\nerror E \"m\"",
       R"(File {Decls[0]: ValueDecl Kind=DeclType Name="E" {Value: ErrorExpr Single=true {Members[0]: Variant Name="E"; Messages[0]: StringLit Value="m"}; Decorators[0]: CallExpr {Callee: Ident Name="d"}}})"},
      {":<d()\nif x { }", R"(File {Decls[0]: IfDecl {Cond: Ident Name="x"}})",
       "a decorator must be followed by a `fn`, `type`, `struct`, `enum`, `con`, or `mut` "
       "declaration @2..5"},
      {":<d()", "File",
       "a decorator must be followed by a `fn`, `type`, `struct`, `enum`, `con`, or `mut` "
       "declaration @2..5"},
      {":<d() fn f() { }",
       R"(File {Decls[0]: FnDecl Name="f" {Body: Block; Decorators[0]: CallExpr {Callee: Ident Name="d"}}})",
       "a decorator is its own statement; end it with a newline or `;` @2..5"},
      {":<d\nfn f() { }", R"(File {Decls[0]: FnDecl Name="f" {Body: Block}})",
       "`:<` must be followed by a decorator call, e.g. `:<markInline()` @0..3"},
      {"export :<d()",
       "File {Decls[0]: BadDecl; Decls[1]: CallDecl {Call: CallExpr {Callee: Ident Name=\"d\"}}}",
       "unexpected ColonLt at top level @7..9"},
  };
  for (const Case& c : cases) check(c);

  // A decorated exported function starts at `export`, below the decorator line.
  Result r = Parse(":<d()\nexport fn f() { }");
  // The decorator takes 5 bytes and its newline 1, so `export` sits at 6; the 17 bytes of the
  // function, closing brace included, bring the end to 23.
  EXPECT_EQ(r.File->Decls[0]->Span, (token::Span{6, 23}));
}

// Branches and loop bodies hold declarations, so imports, export lists and C declarations may
// stand in them. An `else if` is stored as an IfDecl inside the outer Else list, and an empty
// final `else { }` leaves nothing in the dump.
TEST(Decl, CompileTimeIfAndFor) {
  // In `if S{a: 1} { }` the condition ends at `S`. The block at 4 yields BadDecls for `a`, `:` and
  // `1`, its `}` closes the `if`, and the second pair of braces fails at top level at 11 and 13.
  const Case cases[] = {
      {"if c { } else if d { con x = 1 } else { }",
       R"(File {Decls[0]: IfDecl {Cond: Ident Name="c"; Else[0]: IfDecl {Cond: Ident Name="d"; Then[0]: ValueDecl Kind=DeclCon Name="x" {Value: IntLit Value="1"}}}})"},
      {"for i in 0..3 { import \"a\"\nexport { a }\nc_struct S }",
       R"(File {Decls[0]: ForDecl VarName="i" {Iter: RangeExpr {LHS: IntLit Value="0"; RHS: IntLit Value="3"}; Body[0]: ImportDecl Path="a"; Body[1]: ExportListDecl {Names[0]: { Name="a" }}; Body[2]: CStructDecl Name="S" Opaque=true}})"},
      // No struct literal in the condition: `{a: 1}` is the block.
      {"if S{a: 1} { }",
       R"(File {Decls[0]: IfDecl {Cond: Ident Name="S"; Then[0]: BadDecl; Then[1]: BadDecl; Then[2]: BadDecl}; Decls[1]: BadDecl; Decls[2]: BadDecl})",
       "expected declaration at top level @5..6\nunexpected Colon at top level @6..7\n"
       "unexpected Int at top level @8..9\nunexpected LBrace at top level @11..12\n"
       "unexpected RBrace at top level @13..14"},
  };
  for (const Case& c : cases) check(c);

  // Spans never include the closing brace; an empty block ends where the next token starts.
  Result r = Parse(
      "if c { con x = 1 }\nif d { }\nfn f() { }\nif e { } else if g { } else { con y = 2 }\n"
      "for i in xs { }\n");
  EXPECT_TRUE(r.Diagnostics.empty()) << testutil::DiagText(r.Diagnostics);
  // The `1` that ends the last declaration in the block is at 15, so the span stops at 16, before
  // the brace at 17.
  EXPECT_EQ(r.File->Decls[0]->Span, (token::Span{0, 16}));
  EXPECT_EQ(r.File->Decls[1]->Span, (token::Span{19, 28}));
  auto* chain = ast::As<ast::IfDecl>(r.File->Decls[3]);
  ASSERT_NE(chain, nullptr);
  // The outer `if` ends with the last declaration of the whole chain, the `2` at 77, and not with
  // its own empty first block.
  EXPECT_EQ(chain->Span, (token::Span{39, 78}));
  EXPECT_EQ(chain->Else[0]->Span, (token::Span{53, 78}));
  EXPECT_EQ(r.File->Decls[4]->Span, (token::Span{81, 97}));  // to EOF after the empty body
}

// A C function needs no body, so what follows its parameters decides where it ends. A newline
// doesn't settle it: an `x` on the next line is taken as the return type, while `fn` there starts
// a new declaration. `c_struct` may also go without a body and is then marked opaque, but `c_union
// U` reports both missing braces.
TEST(Decl, ImportsAndCDeclarations) {
  // Broken bindings keep what was read: `a.b` binds `a`, with the error on the dot, and `a: ,`
  // binds `a` with no local name. In `A = 1 + 2`, the `+` and the `2` each raise two errors, for
  // the missing comma and the missing name, and each adds a nameless variant.
  const Case cases[] = {
      {"import { a: b, c } from \"p\"",
       R"(File {Decls[0]: ImportDecl Path="p" {Bindings[0]: { Name="a" Local="b" }; Bindings[1]: { Name="c" }}})"},
      {"import { a.b } from \"p\"",
       R"(File {Decls[0]: ImportDecl Path="p" {Bindings[0]: { Name="a" }}})",
       "import binding cannot be dotted; import a and use a.member @10..11"},
      {"import { a: , b } from \"p\"",
       R"(File {Decls[0]: ImportDecl Path="p" {Bindings[0]: { Name="a" }; Bindings[1]: { Name="b" }}})",
       "expected local name after ':' in import binding, got Comma @12..13"},
      {"import { 1, a } from \"p\"",
       R"(File {Decls[0]: ImportDecl Path="p" {Bindings[0]: { Name="a" }}})",
       "expected identifier in import bindings, got Int @9..10\n"
       "expected identifier in import bindings, got Comma @10..11"},
      {"import \"./x\\n\"", R"(File {Decls[0]: ImportDecl Path="./x\n"})"},
      {"import { a }", R"(File {Decls[0]: ImportDecl {Bindings[0]: { Name="a" }}})",
       "expected From, got EOF @12..12\nexpected String, got EOF @12..12"},
      {"c_fn f()\nfn g() { }",
       R"(File {Decls[0]: CFnDecl Name="f"; Decls[1]: FnDecl Name="g" {Body: Block}})"},
      {"c_fn f() { }", R"(File {Decls[0]: CFnDecl Name="f" {Body: Block}})"},
      {"c_fn f()\nx", R"(File {Decls[0]: CFnDecl Name="f" {Return: Ident Name="x"}})"},
      // A `}` ends a C function that has no return type, on its line as on the next.
      {"if c { c_fn f() } else { c_fn g(x: i32) }",
       R"(File {Decls[0]: IfDecl {Cond: Ident Name="c"; Then[0]: CFnDecl Name="f"; Else[0]: CFnDecl Name="g" {Params[0]: Param Name="x" {Type: Ident Name="i32"}}}})"},
      {"for t in ts { c_fn f()\n}",
       R"(File {Decls[0]: ForDecl VarName="t" {Iter: Ident Name="ts"; Body[0]: CFnDecl Name="f"}})"},
      {"if c { c_fn f() i32 }",
       R"(File {Decls[0]: IfDecl {Cond: Ident Name="c"; Then[0]: CFnDecl Name="f" {Return: Ident Name="i32"}}})"},
      // A decorator line or a compile-time `if` or `for` on the next line ends one as well.
      {"c_fn f()\n:<d()\nfn g() { }",
       R"(File {Decls[0]: CFnDecl Name="f"; Decls[1]: FnDecl Name="g" {Body: Block; Decorators[0]: CallExpr {Callee: Ident Name="d"}}})"},
      {"c_fn f()\nif c { }\nc_fn g()\nfor t in ts { }",
       R"(File {Decls[0]: CFnDecl Name="f"; Decls[1]: IfDecl {Cond: Ident Name="c"}; Decls[2]: CFnDecl Name="g"; Decls[3]: ForDecl VarName="t" {Iter: Ident Name="ts"}})"},
      {"c_struct S { a: i32, pub b: *mut u8 }",
       R"(File {Decls[0]: CStructDecl Name="S" {Fields[0]: Field Name="a" {Type: Ident Name="i32"}; Fields[1]: Field Public=true Name="b" {Type: PointerType {Element: Ident Name="u8"}}}})"},
      {"c_union U", R"(File {Decls[0]: CUnionDecl Name="U"})",
       "expected LBrace, got EOF @9..9\nexpected RBrace, got EOF @9..9"},
      {"c_enum E { A = 1, B = -2, C }",
       R"(File {Decls[0]: CEnumDecl Name="E" {Variants[0]: CEnumVariant Name="A" {Value: IntLit Value="1"}; Variants[1]: CEnumVariant Name="B" {Value: UnaryExpr Op=- {Operand: IntLit Value="2"}}; Variants[2]: CEnumVariant Name="C"}})"},
      // The enumerator value is unary-level: an infix operator must be parenthesised.
      {"c_enum E { A = 1 + 2 }",
       R"(File {Decls[0]: CEnumDecl Name="E" {Variants[0]: CEnumVariant Name="A" {Value: IntLit Value="1"}; Variants[1]: CEnumVariant; Variants[2]: CEnumVariant}})",
       "expected \",\" between c_enum enumerators, got Plus @17..18\nexpected Ident, got Plus @17..18\n"
       "expected \",\" between c_enum enumerators, got Int @19..20\nexpected Ident, got Int @19..20"},
      {"c_include x", R"(File {Decls[0]: CIncludeDecl; Decls[1]: BadDecl})",
       "expected string literal after `c_include`, got Ident @10..11\n"
       "expected declaration at top level @10..11"},
  };
  for (const Case& c : cases) check(c);

  Result r = Parse(
      "import { a: b } from \"p\"\nc_fn f(x: i32)\nstruct S { }\nc_struct T\nc_include \"h\"");
  auto* imp = ast::As<ast::ImportDecl>(r.File->Decls[0]);
  EXPECT_EQ(imp->Span, (token::Span{0, 24}));
  EXPECT_EQ(imp->Bindings[0].Span, (token::Span{9, 13}));
  // The path range takes in both quotes, which are at 21 and 23.
  EXPECT_EQ(imp->PathSpan, (token::Span{21, 24}));
  EXPECT_EQ(r.File->Decls[1]->Span, (token::Span{25, 31}));  // ends at the name
  EXPECT_EQ(r.File->Decls[3]->Span, (token::Span{53, 63}));
  EXPECT_EQ(r.File->Decls[4]->Span, (token::Span{64, 77}));
}

// Names may be plain or computed: `fn [name]` and `con [k]` fill NameExpr and leave Name out. A
// receiver without a colon is read as a type, so `(a)` gives IsType just as `(T)` does; with a
// colon it is a named parameter that may have a default.
TEST(Decl, FunctionsAndBindings) {
  // In `fn f(x)` the search for a type consumes the `)` at 6, which is why the next error misses a
  // `)` at the `{`; the body is parsed all the same. In `con x` with `y` on the next line, the
  // newline doesn't end the binding: the missing `=` is reported and `y` becomes the value.
  const Case cases[] = {
      {"fn (T) m() { }",
       R"(File {Decls[0]: FnDecl Name="m" {Receiver: Param IsType=true {Type: Ident Name="T"}; Body: Block}})"},
      {"fn (self: *con T = d) m() i32 { }",
       R"(File {Decls[0]: FnDecl Name="m" {Receiver: Param Name="self" {Type: PointerType Const=true {Element: Ident Name="T"}; Default: Ident Name="d"}; Return: Ident Name="i32"; Body: Block}})"},
      {"fn [name](known T: type, p: T = 0,) { }",
       R"(File {Decls[0]: FnDecl {NameExpr: Ident Name="name"; Params[0]: Param Known=true Name="T" {Type: Ident Name="type"}; Params[1]: Param Name="p" {Type: Ident Name="T"; Default: IntLit Value="0"}; Body: Block}})"},
      // `known` always makes the named shape, even before `(`.
      {"fn f(known P(x)) { }",
       R"(File {Decls[0]: FnDecl Name="f" {Params[0]: Param Known=true Name="P" {Type: Ident Name="x"}; Body: Block}})",
       "expected Colon, got LParen @12..13"},
      {"fn f(P{a}, Q(b): T) { }",
       R"(File {Decls[0]: FnDecl Name="f" {Params[0]: Param {Pattern: StructPattern Name="P" {Fields[0]: { Field="a" } {Binder: BindPattern Name="a"}}}; Params[1]: Param {Type: Ident Name="T"; Pattern: CallPattern Name="Q" {Args[0]: BindPattern Name="b"}}; Body: Block}})"},
      {"fn f(x) { }",
       R"(File {Decls[0]: FnDecl Name="f" {Params[0]: Param Name="x" {Type: BadType}; Body: Block}})",
       "expected Colon, got RParen @6..7\nexpected type, got RParen @6..7\nexpected RParen, got LBrace @8..9"},
      {"fn (a) f() { }",
       R"(File {Decls[0]: FnDecl Name="f" {Receiver: Param IsType=true {Type: Ident Name="a"}; Body: Block}})"},
      {"con x = 1",
       R"(File {Decls[0]: ValueDecl Kind=DeclCon Name="x" {Value: IntLit Value="1"}})"},
      {"export mut y: i32 = 2",
       R"(File {Decls[0]: ValueDecl Exported=true Kind=DeclMut Name="y" {Type: Ident Name="i32"; Value: IntLit Value="2"}})"},
      {"con [k] = 1",
       R"(File {Decls[0]: ValueDecl Kind=DeclCon {NameExpr: Ident Name="k"; Value: IntLit Value="1"}})"},
      {"con x\ny", R"(File {Decls[0]: ValueDecl Kind=DeclCon Name="x" {Value: Ident Name="y"}})",
       "expected Assign, got Ident @6..7"},
      {"con f = fn(i32) i32",
       R"(File {Decls[0]: ValueDecl Kind=DeclCon Name="f" {Value: FnTypeExpr {Params[0]: Param {Type: Ident Name="i32"}; Return: Ident Name="i32"}}})"},
  };
  for (const Case& c : cases) check(c);

  Result r = Parse("export fn (p: P) m() { }\nfn g() i32 { }");
  auto* m = ast::As<ast::FnDecl>(r.File->Decls[0]);
  ASSERT_NE(m, nullptr);
  // A function's span includes its closing brace: `}` is at 23, so the end is 24. The compile-time
  // `if` leaves its brace out. The second function starts at 25, so an end taken from the next
  // token would show.
  EXPECT_EQ(m->Span, (token::Span{0, 24}));
  EXPECT_EQ(m->Receiver->Span, (token::Span{10, 16}));  // both parentheses
  EXPECT_EQ(m->NameSpan, (token::Span{17, 18}));
}

// The `struct`, `enum`, `error` and `interface` forms share one shape with `type`: a ValueDecl of
// kind DeclType whose Value is the matching type expression. Type parameters on a struct are
// reported at their `(` and dropped, and the advice in the message carries the struct's name
// unless that is computed.
TEST(Decl, TypeDeclarations) {
  // Error messages have a list of their own, where Messages[i] belongs to Members[i]; after a
  // message the comma may be left out. Both interface errors point at the closing brace at 22, not
  // at the comma or the place where it is missing.
  const Case cases[] = {
      {"export type T = i32",
       R"(File {Decls[0]: ValueDecl Exported=true Kind=DeclType Name="T" {Value: Ident Name="i32"}})"},
      {"struct S(T: type) { }",
       R"(File {Decls[0]: ValueDecl Kind=DeclType Name="S" {Value: StructExpr}})",
       "structs cannot take type parameters; use `fn S(known T: type) { return struct {...} }` "
       "instead @8..9"},
      {"struct [n](T: type) { }",
       R"(File {Decls[0]: ValueDecl Kind=DeclType {NameExpr: Ident Name="n"; Value: StructExpr}})",
       "structs cannot take type parameters; use `fn (known T: type) { return struct {...} }` "
       "instead @10..11"},
      {"struct S { a i32 }",
       R"(File {Decls[0]: ValueDecl Kind=DeclType Name="S" {Value: StructExpr {Fields[0]: Field Name="a" {Type: Ident Name="i32"}}}})",
       "expected Colon, got Ident @13..16"},
      {"struct [n] { [k]: i32 = 1, pub v: u8 }",
       R"(File {Decls[0]: ValueDecl Kind=DeclType {NameExpr: Ident Name="n"; Value: StructExpr {Fields[0]: Field {NameExpr: Ident Name="k"; Type: Ident Name="i32"; Default: IntLit Value="1"}; Fields[1]: Field Public=true Name="v" {Type: Ident Name="u8"}}}})"},
      {"enum E { A(), B(i32, bool), [c] }",
       R"(File {Decls[0]: ValueDecl Kind=DeclType Name="E" {Value: EnumExpr {Variants[0]: Variant Name="A"; Variants[1]: Variant Name="B" {Payload[0]: Ident Name="i32"; Payload[1]: Ident Name="bool"}; Variants[2]: Variant {NameExpr: Ident Name="c"}}}})"},
      {"error E { A \"a\" B(i32) \"b\", C \"c\" }",
       R"(File {Decls[0]: ValueDecl Kind=DeclType Name="E" {Value: ErrorExpr {Members[0]: Variant Name="A"; Members[1]: Variant Name="B" {Payload[0]: Ident Name="i32"}; Members[2]: Variant Name="C"; Messages[0]: StringLit Value="a"; Messages[1]: StringLit Value="b"; Messages[2]: StringLit Value="c"}}})"},
      {"interface I { fn f(x: i32) i32, fn g() }",
       R"(File {Decls[0]: ValueDecl Kind=DeclType Name="I" {Value: InterfaceExpr {Methods[0]: InterfaceMethod Name="f" {Params[0]: Param Name="x" {Type: Ident Name="i32"}; Return: Ident Name="i32"}; Methods[1]: InterfaceMethod Name="g"}}})"},
      {"interface I { fn f(), }",
       R"(File {Decls[0]: ValueDecl Kind=DeclType Name="I" {Value: InterfaceExpr {Methods[0]: InterfaceMethod Name="f"}}})",
       "single-line interface must not have a trailing ',' @22..23"},
      {"interface I {\n fn f()\n}",
       R"(File {Decls[0]: ValueDecl Kind=DeclType Name="I" {Value: InterfaceExpr {Methods[0]: InterfaceMethod Name="f"}}})",
       "multi-line interface must end with a trailing ',' @22..23"},
  };
  for (const Case& c : cases) check(c);

  // A named declaration and its alias form build the same body.
  Result named = Parse("struct S { a: i32 }");
  Result alias = Parse("type S = struct { a: i32 }");
  auto* n = ast::As<ast::ValueDecl>(named.File->Decls[0]);
  auto* a = ast::As<ast::ValueDecl>(alias.File->Decls[0]);
  EXPECT_EQ(testutil::Compact(n), testutil::Compact(a));
  // In the named form the body's span also covers the keyword and the name, from `struct` at 0 to
  // the brace at 18.
  EXPECT_EQ(n->Value->Span, (token::Span{0, 19}));

  Result r = Parse("error E \"m\"\nenum V { A() }\nstruct P { pub a: i32 = 1 }");
  auto* e = ast::As<ast::ErrorExpr>(ast::As<ast::ValueDecl>(r.File->Decls[0])->Value);
  // The single-error form makes its one member out of the declared name, so the member and its
  // name share the `E` at 6.
  EXPECT_EQ(e->Members[0].Span, (token::Span{6, 7}));
  EXPECT_EQ(e->Members[0].NameSpan, (token::Span{6, 7}));
  EXPECT_EQ(e->Span, (token::Span{0, 11}));
  auto* v = ast::As<ast::EnumExpr>(ast::As<ast::ValueDecl>(r.File->Decls[1])->Value);
  // Empty parentheses count in the span, `A` at 21 and `)` at 23, though they add no payload.
  EXPECT_EQ(v->Variants[0].Span, (token::Span{21, 24}));
  auto* s = ast::As<ast::StructExpr>(ast::As<ast::ValueDecl>(r.File->Decls[2])->Value);
  // A field runs from `pub` at 38 to the end of its default, the `1` at 51.
  EXPECT_EQ(s->Fields[0].Span, (token::Span{38, 52}));
}

}  // namespace
}  // namespace osk::parser
