// The walk: what each identifier resolves to, closures and their captures, address-taken
// declarations, narrowing.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/format.h"
#include "resolve/fixture.h"
#include "transform/context.h"
#include "transform/resolve/resolve.h"

namespace osk::resolve::testing {
namespace {

using transform::Symbol;

// One row of the tables below: a program, the exact text Refs must give for main.osk, and the
// exact diagnostics. Both texts are compared whole, so a row also fails on an extra identifier or
// a changed order.
struct RefCase {
  const char* name;
  const char* src;
  const char* refs;
  // A row that leaves this out demands a program without diagnostics.
  const char* diags = "";
};

// Two tables instantiate this suite, the general one and the narrowing one, so a change to the row
// format affects both.
class Refs : public ::testing::TestWithParam<RefCase> {};

TEST_P(Refs, Resolve) {
  Resolved r(GetParam().src);
  EXPECT_EQ(r.Refs(), GetParam().refs);
  EXPECT_EQ(r.Diags(), GetParam().diags);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refs,
    ::testing::Values(
        RefCase{"LaterConIsUndefinedLaterFnIsHoisted",
                "fn f() i32 { return g() + k }\nfn g() i32 { return 1 }\ncon k = 2\n",
                "i32@1:8 -> prim\ng@1:21 -> decl@2:4\nk@1:27 -> -\ni32@2:8 -> prim\n",
                "main.osk:1:27+1 undefinedName: undefined name \"k\"\n"},
        RefCase{"ConValueSeesTheOuterName", "con x = 1\nfn f() { con x = x + 1\n  con y = y }\n",
                "x@2:18 -> global@1:5\ny@3:11 -> -\n",
                "main.osk:3:11+1 undefinedName: undefined name \"y\"\n"},
        RefCase{
            "VariantNamesAreLeftToTheSolver",
            "enum E { Red, Green }\nerror F { Oops \"o\" }\ncon a = Red\ncon b = Blue\ncon c = Oops\n",
            "Red@3:9 -> -\nBlue@4:9 -> -\nOops@5:9 -> -\n",
            "main.osk:4:9+4 undefinedName: undefined name \"Blue\"\n"},
        RefCase{
            "ParamsAndTheirTypes", "fn f(known T: type, x: T) T { return x }\n",
            "type@1:15 -> prim\nT@1:24 -> param@1:12\nT@1:27 -> param@1:12\nx@1:38 -> param@1:21\n"},
        RefCase{"ReceiverAndTypeReceiver",
                "struct S { }\nfn (s: S) m() S { return s }\nfn (S) n() { }\n",
                "S@2:8 -> decl@1:8\nS@2:15 -> decl@1:8\ns@2:26 -> param@2:5\nS@3:5 -> decl@1:8\n"},
        RefCase{
            "DestructuringParamsAndBindings",
            // R is undeclared: elaboration makes it an implicit type parameter.
            "fn f(P{a}, Q(b, c): R) { con (x, Some(y)) = a\n  b + c + x + y }\n",
            "type@1:21 -> prim\nR@1:21 -> param@1:21\na@1:45 -> local@1:8\nb@2:3 -> local@1:14\nc@2:7 -> local@1:17\n"
            "x@2:11 -> local@1:31\ny@2:15 -> local@1:39\n"},
        RefCase{
            "LocalTypesAreHoistedInTheirBlock",
            "fn f() { con v: L = h()\n  struct L { }\n  fn h() L { return L{} } }\n",
            "L@1:17 -> decl@2:10\nh@1:21 -> decl@3:6\nL@3:10 -> decl@2:10\nL@3:21 -> decl@2:10\n"},
        RefCase{"ForInIterableIsOutside", "fn f(x: i32) { for x in x { x } }\n",
                "i32@1:9 -> prim\nx@1:25 -> param@1:6\nx@1:29 -> forvar@1:20\n"},
        RefCase{"RecoverReason", "fn f() { recover(e) { e } }\n", "e@1:23 -> reason\n"},
        RefCase{"IfBindingScope", "fn f(o: i32) { if Some(v) = o; v > 0 { v } else { v } }\n",
                "i32@1:9 -> prim\no@1:29 -> param@1:6\nv@1:32 -> local@1:24\nv@1:40 -> local@1:24\n"
                "v@1:51 -> -\n",
                "main.osk:1:51+1 undefinedName: undefined name \"v\"\n"},
        RefCase{
            "CNamespaceAccess",
            "import { c } from \"@c\"\nc_fn puts(s: c.int) c.int\nfn f() { c.puts(c.nothing) }\n"
            "fn g(c: i32) { c.puts }\n",
            "c@2:14 -> cns@1:1\nc@2:21 -> cns@1:1\nc@3:10 -> cns@1:1\nc@3:17 -> cns@1:1\n"
            "i32@4:9 -> prim\nc@4:16 -> param@4:6\n",
            "main.osk:3:19+7 undefinedName: undefined name \"c.nothing\"\n"},
        RefCase{"CWithoutTheImportIsAPlainName", "fn f() { c.puts }\n", "c@1:10 -> -\n",
                "main.osk:1:10+1 undefinedName: undefined name \"c\"\n"},
        RefCase{
            "ExportList", "export { f, g, missing }\nfn f() { }\ncon g = 1\n", "",
            "main.osk:1:13+1 undefinedName: undefined name \"g\"\nmain.osk:1:16+7 undefinedName: undefined name \"missing\"\n"},
        RefCase{"UnderscoreIsPassedOver", "fn f() { _ = g() }\nfn g() i32 { return 1 }\n",
                "_@1:10 -> -\ng@1:14 -> decl@2:4\ni32@2:8 -> prim\n"},
        RefCase{
            "CFnParamsAndBody", "c_fn add(a: i32, b: i32) i32 { return a + b }\n",
            "i32@1:13 -> prim\ni32@1:21 -> prim\ni32@1:26 -> prim\na@1:39 -> param@1:10\nb@1:43 -> param@1:18\n"},
        // Defaults no same-file call receives (calls from other files, method calls) are
        // bound where the function is declared, quietly; a receiving call's binding stays,
        // whichever comes first.
        RefCase{
            "DefaultsBindWhereDeclared",
            "con L = 1\nfn f(x: i32 = L + g(), y: i32 = nope) i32 { return x }\n"
            "fn g() i32 { return 2 }\n",
            "i32@2:9 -> prim\nL@2:15 -> global@1:5\ng@2:19 -> decl@3:4\ni32@2:27 -> prim\nnope@2:33 -> -\n"
            "i32@2:39 -> prim\nx@2:52 -> param@2:6\ni32@3:8 -> prim\n"},
        RefCase{
            "ACallBeforeKeepsItsBinding",
            "fn c() i32 { con L = 5\n  return f() }\ncon L = 1\nfn f(x: i32 = L) i32 { return x }\n",
            "i32@1:8 -> prim\nf@2:10 -> decl@4:4\nL@4:15 -> local@1:18\ni32@4:9 -> prim\nL@4:15 -> local@1:18\n"
            "i32@4:18 -> prim\nx@4:31 -> param@4:6\n"},
        RefCase{
            "ACallAfterKeepsItsBinding",
            "con L = 1\nfn f(x: i32 = L) i32 { return x }\nfn c() i32 { con L = 5\n  return f() }\n",
            "i32@2:9 -> prim\nL@2:15 -> local@3:18\ni32@2:18 -> prim\nx@2:31 -> param@2:6\ni32@3:8 -> prim\n"
            "f@4:10 -> decl@2:4\nL@2:15 -> local@3:18\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows the parent links from the innermost scope outwards: loop body, for, function body,
// function, file. The arrow's scope holds the parameters and the for's scope the loop variable,
// which is why each has one apart from its block.
TEST(Walk, ScopesRecordedForWhatOpensThem) {
  Resolved f("fn f(x: i32) { for y in x { } switch x { _: { } } }\n");
  auto& sy = f.ctx().Symbols;
  // A function declaration is a value declaration holding an arrow, so the first arrow in the tree
  // is f itself.
  auto* arrow = f.Nth<ast::ArrowExpr>(0);
  auto* body = ast::As<ast::Block>(arrow->Body);
  auto* forIn = f.Nth<ast::ForInStmt>(0);
  auto* sw = f.Nth<ast::SwitchStmt>(0);
  ASSERT_TRUE(arrow && body && forIn && sw);
  transform::Scope* fileScope = sy.Scopes.at(f.file());
  EXPECT_EQ(sy.Scopes.at(arrow)->Parent, fileScope);
  EXPECT_EQ(sy.Scopes.at(body)->Parent, sy.Scopes.at(arrow));
  EXPECT_EQ(sy.Scopes.at(forIn)->Parent, sy.Scopes.at(body));
  EXPECT_EQ(sy.Scopes.at(forIn->Body)->Parent, sy.Scopes.at(forIn));
  // Scopes are keyed by the arm's own address, and the arm hangs directly from the function body:
  // the switch adds no scope in between.
  EXPECT_EQ(sy.Scopes.at(&sw->Arms[0])->Parent, sy.Scopes.at(body));
  // Every expression walked has its scope for conversions; the body of a for is walked in the
  // for's scope.
  EXPECT_EQ(sy.CastScopeAt.Find(f.Ident("x", 1)), sy.Scopes.at(body));
  EXPECT_EQ(sy.CastScopeAt.Find(forIn->Body), sy.Scopes.at(forIn));
}

TEST(Walk, FieldAccessAndComputedNameRecordTheirScope) {
  Resolved f("fn f(p: i32) { p.x.y }\n");
  auto& sy = f.ctx().Symbols;
  // The tree is walked from the outside in, so index 0 is the access to y and index 1 is the p.x
  // inside it.
  auto* outer = f.Nth<ast::FieldExpr>(0);
  auto* inner = f.Nth<ast::FieldExpr>(1);
  transform::Scope* body = sy.Scopes.at(f.Nth<ast::Block>(0));
  EXPECT_EQ(sy.ScopeAt.at(outer), body);
  EXPECT_EQ(sy.ScopeAt.at(inner), body);
  // The field names x and y are not identifiers, so just the type and p are listed.
  EXPECT_EQ(f.Refs(), "i32@1:9 -> prim\np@1:16 -> param@1:6\n");
}

// ScopeAt has the field accesses and computed names alone, each with the scope in force there;
// an access through the C namespace has none, nor has any other node the walk met; a clear
// drops the entries of the nodes it covers and keeps the others.
TEST(Walk, ScopeAtHoldsFieldAccessesAndComputedNamesOnly) {
  // Indexes below follow source order: the accesses are p.x, c.puts, p.y and c.z, and the blocks
  // are the body of f, the nested block and the body of g. Adding an access or a block to the
  // program shifts them.
  Resolved f(
      "import { c } from \"@c\"\n"
      "fn f(p: i32, k: i32) { p.x; c.puts; [k]; { p.y } }\n"
      "fn g(c: i32) { c.z }\n");
  auto& sy = f.ctx().Symbols;
  auto* px = f.Nth<ast::FieldExpr>(0);
  auto* cputs = f.Nth<ast::FieldExpr>(1);
  auto* py = f.Nth<ast::FieldExpr>(2);
  auto* cz = f.Nth<ast::FieldExpr>(3);
  auto* computed = f.Nth<ast::ComputedName>(0);
  ASSERT_TRUE(px && cputs && py && cz && computed);
  // Pins down that index 1 is the access through the C namespace, since the checks on its absence
  // would mean nothing for another node.
  ASSERT_EQ(cputs->Name, "puts");
  transform::Scope* body = sy.Scopes.at(f.Nth<ast::Block>(0));
  transform::Scope* inner = sy.Scopes.at(f.Nth<ast::Block>(1));
  transform::Scope* gBody = sy.Scopes.at(f.Nth<ast::Block>(2));
  EXPECT_EQ(sy.ScopeAt.at(px), body);
  EXPECT_EQ(sy.ScopeAt.at(computed), body);
  EXPECT_EQ(sy.ScopeAt.at(py), inner);
  EXPECT_EQ(sy.ScopeAt.at(cz), gBody);  // a parameter c is no C namespace
  EXPECT_FALSE(sy.ScopeAt.contains(cputs));
  // A lookup with at() on a node without an entry throws, so code that may meet such a node has to
  // ask contains() or find() first.
  EXPECT_THROW((void)sy.ScopeAt.at(cputs), std::out_of_range);
  EXPECT_TRUE(sy.CastScopeAt.contains(cputs));  // conversions still see its scope
  const ast::Node* others[] = {f.Ident("p"), f.Nth<ast::Block>(0), f.file()};
  for (const ast::Node* other : others) {
    EXPECT_FALSE(sy.ScopeAt.contains(other));
  }
  EXPECT_EQ(sy.ScopeAt.find(nullptr), sy.ScopeAt.end());

  // One clear covers several tables: the same set of nodes drops p.x from ScopeAt and c.puts from
  // CFieldAccesses. The entries for p.y and the computed name must survive, as their nodes are not
  // in the set.
  transform::ClearSet set;
  set.Nodes = {px, cputs};
  transform::ClearEntries(f.ctx(), set);
  EXPECT_FALSE(sy.ScopeAt.contains(px));
  EXPECT_FALSE(sy.CFieldAccesses.contains(cputs));
  EXPECT_EQ(sy.ScopeAt.at(py), inner);
  EXPECT_EQ(sy.ScopeAt.at(computed), body);
}

// The set holds value declarations, here g and l. Taking the address of the parameter p adds no
// entry, and &g.x leaves the count at two.
TEST(Walk, AddressTaken) {
  Resolved f("mut g = 1\nfn f(p: i32) { con l = 2\n  &g; &l; &p; &g.x }\n");
  auto& taken = f.ctx().AddressTaken;
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_TRUE(taken.contains(ast::As<ast::ValueDecl>(f.file()->Decls[0])));
  EXPECT_TRUE(taken.contains(f.Nth<ast::ValueDecl>(2)));  // g, f, l in walk order
}

// References the elaborator synthesizes, pinned here by hand: a builtin one binds the builtin
// scope's symbol past a local declaration of the name; a well-known one binds the linked
// declaration, or is reported when nothing links it.
TEST(Walk, PinnedReferences) {
  // The resolver runs here without the elaborator before it, so the core prelude is one that
  // needs none (the shipped one has methods whose receiver type parameters elaboration makes).
  Resolved f(R"(struct i32 { }
fn f(x: i32, w: Writer, o: Optional) { }
// --- std:@core-0.0.1/prelude.osk
:<markWellKnown(Optional)
:<markBuiltIn()
export fn Optional(known T: type) type {
  return enum { Some(T), None }
}
)",
             "builtins");
  // Compilation stopped at "builtins", so the tree exists but nothing is bound yet. The pins have
  // to be in place before resolve::Run, which reads them while binding.
  auto& ctx = f.ctx();
  // The name in "struct i32" is not an identifier node, so the first i32 is the type of x.
  ast::Ident* pinned = f.Ident("i32", 0);
  ast::Ident* writer = f.Ident("Writer");
  ast::Ident* optional = f.Ident("Optional");
  // Pins are keyed by node ID, not by name, so they affect this one reference. A well-known pin
  // also carries the name of the declaration it stands for.
  ctx.PinnedBuiltinRefs.insert(pinned->NodeID());
  ctx.PinnedWellKnownRefs[writer->NodeID()] = "Writer";
  ctx.PinnedWellKnownRefs[optional->NodeID()] = "Optional";
  resolve::Run(ctx);
  // An ordinary reference would find the struct i32 declared in the file; the primitive kind shows
  // that the pin went past it.
  EXPECT_EQ(ctx.Symbols.Of.at(pinned)->Kind, transform::SymPrimType);
  ASSERT_NE(ctx.WellKnown.Optional, nullptr);
  EXPECT_EQ(ctx.Symbols.Of.at(optional)->Kind, transform::SymDecl);
  EXPECT_EQ(ctx.Symbols.Of.at(optional)->Decl, ctx.WellKnown.Optional);
  // The prelude above links Optional but nothing links Writer, so that reference is left without a
  // symbol and gives the single diagnostic expected below.
  EXPECT_FALSE(ctx.Symbols.Of.contains(writer));
  EXPECT_EQ(
      f.Diags(),
      "main.osk:2:17+6 missingWellKnown: nothing in this program links well-known reference \"Writer\"; "
      "import the stdlib package that provides it (Writer lives in @io; Template in @fmt)\n");
}

// Closures.

std::string captures(const transform::ClosureInfo* c) {
  // Joins the names in the order they were recorded, so tests using it check the order of captures
  // too.
  std::string out;
  for (const auto& cap : c->Captures) out += (out.empty() ? "" : ",") + cap.Name;
  return out;
}

// Each function is an arrow in the tree, but one declared at the top level, method or not, has no
// closure record. A nested function, a lambda and a lambda held by a top-level constant do have
// one.
TEST(Closures, OwnersAndWhichArrowsAreClosures) {
  Resolved f(
      "fn top() { fn local() { }\n  con lam = () => 1 }\n"
      "con atFile = () => 2\n"
      "struct S { }\nfn (s: S) m() { }\n");
  auto& ctx = f.ctx();
  // Indexes are source order: top, atFile, S and the method m.
  const ast::Decl* decls = f.file()->Decls.begin();
  auto arrowOf = [](ast::Decl d) {
    return ast::As<ast::ArrowExpr>(ast::As<ast::ValueDecl>(d)->Value);
  };
  EXPECT_EQ(ctx.Closure(arrowOf(decls[0])), nullptr);
  EXPECT_EQ(ctx.Closure(arrowOf(decls[3])), nullptr);
  auto* local = ctx.Closure(f.Nth<ast::ArrowExpr>(1));
  auto* lam = ctx.Closure(f.Nth<ast::ArrowExpr>(2));
  auto* atFile = ctx.Closure(arrowOf(decls[1]));
  ASSERT_TRUE(local && lam && atFile);
  // The owner is the enclosing top-level declaration: for both local and lam it is top, and atFile
  // is owned by the constant that holds it.
  EXPECT_EQ(local->Owner, decls[0]);
  EXPECT_EQ(lam->Owner, decls[0]);
  EXPECT_EQ(atFile->Owner, decls[1]);
}

// Captures are recorded in the order of first use. The closure outer never names k or p outside
// inner, yet lists them, because what a nested closure takes from further out must pass through
// the closure around it. It does not list own, which it declares itself. The known parameter K and
// the top-level global are captured by neither, and g takes the loop variable i.
TEST(Closures, Captures) {
  Resolved f(
      "mut global = 0\n"
      "fn f(p: i32, known K: i32) {\n"
      "  mut m = 1\n"
      "  con k = 2\n"
      "  con outer = () => {\n"
      "    con own = 3\n"
      "    m = m + 1\n"
      "    con inner = () => own + k + p + K + global\n"
      "    for i in p { con g = () => i }\n"
      "  }\n"
      "}\n");
  auto& ctx = f.ctx();
  auto* outer = ctx.Closure(f.Nth<ast::ArrowExpr>(1));
  auto* inner = ctx.Closure(f.Nth<ast::ArrowExpr>(2));
  auto* g = ctx.Closure(f.Nth<ast::ArrowExpr>(3));
  ASSERT_TRUE(outer && inner && g);
  EXPECT_EQ(captures(outer), "m,k,p");
  EXPECT_EQ(captures(inner), "own,k,p");
  EXPECT_EQ(captures(g), "i");
  // The capture keeps the span of the first use, here the assignment target at 7:5, and the
  // declaration it refers to. Value declarations count in walk order: global, f, then m.
  EXPECT_EQ(outer->Captures[0].Span, f.Ident("m", 0)->Span);  // the first use
  EXPECT_EQ(outer->Captures[0].Decl, f.Nth<ast::ValueDecl>(2));
  EXPECT_EQ(
      f.Diags(),
      "main.osk:7:5+1 capturedMutable: closure captures mutable binding \"m\"; capture an immutable snapshot or a "
      "stable pointer instead\n  = mutable binding declared here @ main.osk:3:7+1\n");
}

// Undefined names keep their place among the other diagnostics of the walk, across files, and
// a variant or error member of any file is never one.
TEST(Walk, UndefinedNamesInReportOrder) {
  Resolved f(
      "import { g } from \"./lib.osk\"\n"
      "fn f() i32 {\n"
      "  mut m = 1\n"
      "  con a = missing1\n"
      "  con c = () => m\n"
      "  con d = Later + missing2\n"
      "  con d = 2\n"
      "  return missing3\n"
      "}\n"
      "// --- lib.osk\n"
      "export fn g() i32 { return missing4 + Early }\n"
      "enum E { Early, Later }\n"
      "con x = 1\n"
      "con x = missing5\n");
  const char* dup = "duplicateDeclaration: duplicate declaration of";
  const char* dupWhy =
      "in this scope (functions may share a name \xE2\x80\x94 overloads \xE2\x80\x94 but other "
      "declarations may not)";
  // The format takes the two shared texts twice, once for d and once for x.
  EXPECT_EQ(f.Diags(),
            Sprintf("main.osk:7:7+1 %s \"d\" %s\n"
                    "  = previous declaration here @ main.osk:6:7+1\n"
                    "main.osk:4:11+8 undefinedName: undefined name \"missing1\"\n"
                    "main.osk:5:17+1 capturedMutable: closure captures mutable binding \"m\"; "
                    "capture an immutable snapshot or a stable pointer instead\n"
                    "  = mutable binding declared here @ main.osk:3:7+1\n"
                    "main.osk:6:19+8 undefinedName: undefined name \"missing2\"\n"
                    "main.osk:8:10+8 undefinedName: undefined name \"missing3\"\n"
                    "lib.osk:4:5+1 %s \"x\" %s\n"
                    "  = previous declaration here @ lib.osk:3:5+1\n"
                    "lib.osk:1:28+8 undefinedName: undefined name \"missing4\"\n"
                    "lib.osk:4:9+8 undefinedName: undefined name \"missing5\"\n",
                    {dup, dupWhy, dup, dupWhy}));
}

// Duplicate declarations: a list of up to sixteen is checked pair by pair, a longer one by a
// table of names; both report the same clashes. Each case is run as it is and with padding
// after it (at top level, or inside the function's body) that makes its list long.
TEST(Walk, DuplicateDeclarationsInShortAndLongLists) {
  struct DupCase {
    const char* name;
    const char* decls;                         // one per line, from line 2 of the file
    std::vector<std::pair<int, int>> clashes;  // (line, previous line), in report order
  };
  const DupCase cases[] = {
      {"ThirdOfANameIsNotReportedAgain", "con x = 1\ncon x = 2\ncon x = 3\n", {{3, 2}}},
      {"OverloadsThenAConstant", "fn f() { }\nfn f(a: i32) { }\ncon f = 1\ncon f = 2\n", {{4, 2}}},
      {"ConstantThenAFunction", "con g = 1\nfn g() { }\n", {{3, 2}}},
      {"Wildcards", "con _ = 1\ncon _ = 2\n", {}},
      {"TwoNames", "con a = 1\ncon b = 1\ncon b = 2\ncon a = 2\n", {{4, 3}, {5, 2}}},
  };
  for (const DupCase& c : cases) {
    for (const bool inBody : {false, true}) {
      for (const bool padded : {false, true}) {
        std::string src = inBody ? "fn outer() {\n" : "// top\n";
        src += c.decls;
        // Twenty constants with distinct names take the list past sixteen without adding a clash;
        // placed after the case, they do not move its lines.
        for (int i = 0; padded && i < 20; ++i) src += Sprintf("con pad%d = %d\n", {i, i});
        if (inBody) src += "}\n";
        Resolved r(src);
        std::string want;
        // Builds the expected text in the form of the matches below: the last case becomes "4<3
        // 5<2 ".
        for (const auto& [line, prev] : c.clashes) want += Sprintf("%d<%d ", {line, prev});
        // Each report as "line<previous line", nothing else.
        static const std::regex kReport(
            "main\\.osk:(\\d+):\\d+\\+\\d+ duplicateDeclaration: [^\\n]*\\n"
            "  = previous declaration here @ main\\.osk:(\\d+):\\d+\\+\\d+\\n");
        const std::string diags = r.Diags();
        std::string got;
        std::size_t matched = 0;
        for (auto it = std::sregex_iterator(diags.begin(), diags.end(), kReport);
             it != std::sregex_iterator(); ++it) {
          got += (*it)[1].str() + "<" + (*it)[2].str() + " ";
          matched += it->length();
        }
        // The iterator skips text that does not match, so the matched lengths must add up to the
        // whole output; otherwise some other diagnostic would pass unseen. A case without clashes
        // thus requires empty output.
        EXPECT_EQ(matched, diags.size()) << diags;
        EXPECT_EQ(got, want) << c.name << (inBody ? " in a body" : "") << (padded ? ", long" : "");
      }
    }
  }
}

// Narrowing.

INSTANTIATE_TEST_SUITE_P(
    Narrowing, Refs,
    ::testing::Values(
        RefCase{
            "SwitchArms",
            "fn f(x: any) {\n  switch typeof x { i32: x, A, B: x, y: x, Some(x): x, _: x }\n}\n",
            "any@1:9 -> prim\nx@2:17 -> param@1:6\nx@2:26 -> param~arm@2:21@1:6\nx@2:35 -> param@1:6\n"
            "x@2:41 -> param~arm@2:38@1:6\nx@2:53 -> local@2:49\nx@2:59 -> param@1:6\n"},
        RefCase{
            "AfterIfWithoutElse",
            "fn f(p: i32) {\n  if p == 1 { return }\n  p\n  if \"s\" != p { p }\n  p\n}\n",
            "i32@1:9 -> prim\np@2:6 -> param@1:6\np@3:3 -> param~after@2:3@1:6\n"
            "p@4:13 -> param~after@2:3@1:6\np@4:17 -> param~after@4:3+@1:6\np@5:3 -> param~after@4:3@1:6\n"},
        RefCase{
            "IfWithElseBranches",
            "fn f(p: i32) {\n  if p == 1 { p } else if typeof p == i32 { p } else { p }\n  p\n}\n",
            "i32@1:9 -> prim\np@2:6 -> param@1:6\np@2:15 -> param~after@2:3+@1:6\n"
            "p@2:34 -> param~after@2:3-@1:6\ni32@2:39 -> prim\np@2:45 -> param~after@2:24+@1:6\n"
            "p@2:56 -> param~after@2:24-@1:6\np@3:3 -> param@1:6\n"},
        RefCase{
            "OnlyImmutableBindings",
            "fn f() {\n  mut m = 1\n  if m == 1 { m }\n  m\n  con k = 1\n  switch k { }\n  k\n}\n",
            "m@3:6 -> local@2:7\nm@3:15 -> local@2:7\nm@4:3 -> local@2:7\nk@6:10 -> local@5:7\n"
            "k@7:3 -> local~after@6:3@5:7\n"},
        RefCase{"IfBindingTrigger", "fn f(x: any) {\n  if v: i32 = x { v }\n  x\n}\n",
                "any@1:9 -> prim\ni32@2:9 -> -\nx@2:15 -> param@1:6\nv@2:19 -> local@2:6\n"
                "x@3:3 -> param~after@2:3@1:6\n"},
        RefCase{"NoTriggerWithAnElseOnAnIfBinding",
                "fn f(x: any) {\n  if v: i32 = x { } else { }\n  x\n}\n",
                "any@1:9 -> prim\ni32@2:9 -> -\nx@2:15 -> param@1:6\nx@3:3 -> param@1:6\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The if first opens a scope for its binding v. Since its branch returns no else, the test also
// narrows x for the rest of the block, and the scope recorded for the if statement is then the one
// holding the narrowed x.
TEST(Narrowing, TriggerScopeReplacesTheBindingScope) {
  Resolved f("fn f(x: any) { if v: i32 = x { v }\n  x }\n");
  auto* ifs = f.Nth<ast::IfStmt>(0);
  auto& sy = f.ctx().Symbols;
  const Symbol* after = sy.Of.at(f.Ident("x", 1));
  // The later use of x must be bound to the very symbol found in that scope, not to an equal copy.
  EXPECT_EQ(sy.Scopes.at(ifs)->LookupLocal("x"), after);
  EXPECT_EQ(after->Narrow().After, ast::Stmt(ifs));
  // The narrowed symbol keeps the expression that was tested, the x in the if's header, apart from
  // the later x that is bound to it.
  EXPECT_EQ(after->Narrow().Subject, ast::Expr(f.Ident("x", 0)));
}

}  // namespace
}  // namespace osk::resolve::testing
