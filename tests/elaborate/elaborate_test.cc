// The elaborate pass end to end: golden trees of the rewrites and of file-scope pruning (the
// fixtures), then the tables the rewrites fill, the target constants, the include table and
// the bounds on what hostile input can make the pass do.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "base/format.h"
#include "pipeline/pipeline.h"
#include "support/harness.h"
#include "transform/elaborate/elaborate.h"
#include "transform/elaborate/elaborate_impl.h"

namespace osk::elaborate {
namespace {

using testsupport::Compile;
using testsupport::Outcome;
using transform::Context;

TEST(Elaborate, Fixtures) {
  testsupport::CheckFixtureDir(testsupport::SourceDir() + "/tests/elaborate/testdata/elaborate",
                               "elaborate");
}

ast::File* entry(const Outcome& o) { return o.ctx->Files.front(); }

ast::ArrowExpr* arrowNamed(ast::File* f, std::string_view name) {
  for (ast::Decl d : f->Decls) {
    auto* vd = ast::As<ast::ValueDecl>(d);
    if (vd != nullptr && vd->Name == name) return ast::As<ast::ArrowExpr>(vd->Value);
  }
  return nullptr;
}

// The sugar entry of a rewritten type: "<callee> <kind> <start>..<end> errset=<bool>", with the
// checks that the entry's call is the node that replaced the sugar and its reference is pinned.
std::string sugarOf(const Context& ctx, ast::Type t) {
  auto* call = ast::As<ast::CallExpr>(t);
  if (call == nullptr) return "not rewritten";
  auto* ref = ast::As<ast::Ident>(call->Callee);
  const auto it = ctx.SugarSpans.find(ref->NodeID());
  if (it == ctx.SugarSpans.end()) return "no sugar entry";
  const transform::SugarInfo& info = it->second;
  EXPECT_EQ(info.Call, call);
  EXPECT_EQ(info.Span, call->Span);
  EXPECT_EQ(ref->Span, call->Span);
  EXPECT_TRUE(ctx.PinnedBuiltinRefs.contains(ref->NodeID()));
  return Sprintf("%s %s %d..%d errset=%v",
                 {ref->Name, info.Kind == transform::SugarOptional ? "optional" : "result",
                  info.Span.Start, info.Span.End, info.HasErrorSet});
}

TEST(Elaborate, SugarSpansAndPinnedReferences) {
  //                 0         1         2         3         4
  //                 0123456789012345678901234567890123456789012345
  Outcome o =
      Compile("fn f(a: ?i32, b: Err!i32, c: !i32, d: ??u8) {\n}\nerror Err { A }\n", "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  const Context& ctx = *o.ctx;
  ast::ArrowExpr* f = arrowNamed(entry(o), "f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sugarOf(ctx, f->Params[0].Type), "Optional optional 8..12 errset=false");
  EXPECT_EQ(sugarOf(ctx, f->Params[1].Type), "Result result 17..24 errset=true");
  EXPECT_EQ(sugarOf(ctx, f->Params[2].Type), "Result result 29..33 errset=false");
  EXPECT_EQ(sugarOf(ctx, f->Params[3].Type), "Optional optional 38..42 errset=false");
  auto* outer = ast::As<ast::CallExpr>(f->Params[3].Type);
  auto* inner = ast::As<ast::CallExpr>(outer->Args[0]);
  EXPECT_EQ(sugarOf(ctx, ast::Type::Of(inner)), "Optional optional 39..42 errset=false");
  // Inner sugar first: the nested reference has the smaller identity.
  EXPECT_LT(inner->Callee->NodeID(), outer->Callee->NodeID());
  EXPECT_EQ(ctx.PinnedBuiltinRefs.size(), 5u);
  EXPECT_TRUE(o.ctx->Diagnostics.empty());
}

TEST(Elaborate, TemplatePinnedReferencesInOrder) {
  Outcome o = Compile(
      "import { Template } from \"@fmt\"\nfn f(x: i32) Template {\n  con t = $\"a${x}\"\n  return t\n}\n",
      "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  const Context& ctx = *o.ctx;
  std::vector<std::pair<ast::NodeID, std::string>> wellKnown(ctx.PinnedWellKnownRefs.begin(),
                                                             ctx.PinnedWellKnownRefs.end());
  std::sort(wellKnown.begin(), wellKnown.end());
  ASSERT_EQ(wellKnown.size(), 2u);
  EXPECT_EQ(wellKnown[0].second, "Writer");
  EXPECT_EQ(wellKnown[1].second, "Template");
  // error and i32 come between Writer and Template; Result of the return type after them. (The
  // shipped @io and @fmt files have error unions of their own.)
  const ast::FileID file = ctx.FileIDs.at(entry(o));
  std::vector<ast::NodeID> builtins;
  for (ast::NodeID id : ctx.PinnedBuiltinRefs) {
    if (ast::FileOf(id) == file) builtins.push_back(id);
  }
  std::sort(builtins.begin(), builtins.end());
  ASSERT_EQ(builtins.size(), 3u);
  EXPECT_EQ(builtins[0], wellKnown[0].first + 1);
  EXPECT_EQ(builtins[1], wellKnown[0].first + 2);
  EXPECT_EQ(wellKnown[1].first, wellKnown[0].first + 3);
  EXPECT_EQ(builtins[2], wellKnown[0].first + 4);
  // The pinned references belong to the file of the literal.
  for (const auto& [id, name] : wellKnown) EXPECT_EQ(ast::FileOf(id), file) << name;
}

TEST(Elaborate, TemplateReferencesIgnoreUserDeclarationsOfTheSameName) {
  // The file declares its own Template and Writer; the literal still builds the linked ones,
  // so the whole program checks clean.
  testsupport::CheckFixture(R"(import { Template: Tpl } from "@fmt"
import { Writer: W } from "@io"
struct Template {
  x: i32,
}
interface Writer {
  fn other() i32,
}
fn make(n: i32) Tpl {
  con t = $"n=${n}"
  return t
}
fn show(w: W) !i32 {
  return make(1).render(w)
}
)",
                            testsupport::LastPass());
}

TEST(Elaborate, ShippedIntoStringMethodsAreBuiltIn) {
  // What template holes call on the common types, a nested template included, is visible in
  // every file once @fmt is loaded.
  Outcome o = Compile("import { Template } from \"@fmt\"\n", "markers");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_TRUE(o.ctx->Diagnostics.empty());
  const auto it = o.ctx->BuiltinScope->Methods.find("intoString");
  ASSERT_NE(it, o.ctx->BuiltinScope->Methods.end());
  std::vector<std::string> receivers;
  for (const ast::ValueDecl* d : it->second) {
    const auto* recv = ast::As<ast::ArrowExpr>(d->Value)->Receiver;
    const auto* name = ast::As<ast::Ident>(recv->Type);
    receivers.push_back(name != nullptr ? std::string(name->Name)
                                        : std::string(ast::KindName(recv->Type.kind())));
  }
  EXPECT_EQ(receivers, (std::vector<std::string>{"Template", "ArrayPointerType", "bool", "i8",
                                                 "i16", "i32", "i64", "iw", "u8", "u16", "u32",
                                                 "u64", "uw", "char", "f32", "f64"}));
}

TEST(Elaborate, TemplateHoleBindingsKeepTheHoleSpans) {
  //                                   0         1         2
  //                                   012345678901234567890123
  Outcome o = Compile("fn f(x: i32) {\n  con t = $\"a${x + 1}\"\n}\n", "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  auto* t = ast::As<ast::ValueDecl>(ast::As<ast::Block>(arrowNamed(entry(o), "f")->Body)->Stmts[0]);
  auto* block = ast::As<ast::Block>(t->Value);
  ASSERT_NE(block, nullptr);
  auto* hole = ast::As<ast::ValueDecl>(block->Stmts[0]);
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(hole->Name, "__tpl25h0");  // the literal starts at byte 25
  EXPECT_EQ(hole->Span, (token::Span{30, 35}));
  EXPECT_EQ(hole->NameSpan, (token::Span{30, 35}));
  EXPECT_EQ(block->Span, (token::Span{25, 37}));
}

TEST(Elaborate, ReceiverTypeParameterSharesTheConstructorsParameterType) {
  Outcome o = Compile(R"(fn Box(known T: type, known N: i64) type {
  return struct { items: [N]T }
}
fn (b: *mut Box(U, [M]U)) get() {
}
)",
                      "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  ast::ArrowExpr* box = arrowNamed(entry(o), "Box");
  ast::ArrowExpr* get = arrowNamed(entry(o), "get");
  ASSERT_EQ(get->RecvTypeParams.size(), 2u);
  EXPECT_EQ(get->RecvTypeParams[0].Name, "U");
  EXPECT_EQ(get->RecvTypeParams[0].Type, box->Params[0].Type);
  EXPECT_EQ(get->RecvTypeParams[1].Name, "M");
  EXPECT_EQ(get->RecvTypeParams[1].Type, box->Params[1].Type);
  EXPECT_TRUE(get->RecvTypeParams[1].Known);
  EXPECT_FALSE(get->RecvTypeParams[1].Implicit);
  EXPECT_EQ(get->RecvTypeParams[1].NodeID(), 0u);
}

TEST(Elaborate, ImplicitGenericsAreStableWhenRunAgain) {
  Outcome o = Compile(R"(fn Box(known T: type) type {
  return struct { item: T }
}
fn id(x: T) T {
  return x
}
fn (b: Box(U)) get() U {
  return id(b.item)
}
)",
                      "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  ast::File* f = entry(o);
  const std::string once = ast::Dump(f, {false, false});
  o.ctx->WithFile(f, [&] {
    const EnumTable enums = collectEnumsFromFiles(o.ctx->Files);
    elaborator again(*o.ctx, f, enums, collectFns(f));
    for (ast::Decl d : f->Decls) {
      again.synthesizeReceiverParams(d);
      again.synthesizeImplicitParams(d);
    }
    for (ast::Decl d : f->Decls) again.insertImplicitTypeArgs(d);
  });
  EXPECT_EQ(ast::Dump(f, {false, false}), once);
}

TEST(Elaborate, TargetConstantsDecideFileScopeIf) {
  const char* src = R"(import { targetOS: os, targetArch } from "@target"
if os == "linux" {
  con linux = 1
} else {
  con other = 1
}
if targetArch == "x86-64" {
  con x64 = 1
}
)";
  for (const auto& [target, kept] :
       {std::pair<transform::TargetInfo, std::string>{{"linux", "x86-64"}, "linux x64"},
        {{"wasm", "wasm32"}, "other"},
        {{"none", "x86-64"}, "other x64"}}) {
    Outcome o = Compile(src, "builtins");
    ASSERT_NE(o.ctx, nullptr);
    o.ctx->Target = target;
    ASSERT_TRUE(Pass()->Run(*o.ctx));
    std::string names;
    for (ast::Decl d : entry(o)->Decls) {
      if (auto* vd = ast::As<ast::ValueDecl>(d))
        names += (names.empty() ? "" : " ") + std::string(vd->Name);
    }
    EXPECT_EQ(names, kept) << target.OS;
    EXPECT_TRUE(o.ctx->Diagnostics.empty());
  }
}

TEST(Elaborate, IncludeTableAfterFlattening) {
  Outcome o = Compile(R"(import { b } from "./b"
c_include "a.h"
if true {
  c_include "kept.h"
} else {
  c_include "dropped.h"
}
for i in 0..2 {
  c_include "each.h"
}
// --- b.osk
export con b = 1
)",
                      "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  const Context& ctx = *o.ctx;
  EXPECT_EQ(ctx.FileIncludes.at(entry(o)),
            (std::vector<std::string>{"a.h", "kept.h", "each.h", "each.h"}));
  EXPECT_FALSE(ctx.FileIncludes.contains(testsupport::FileByKey(ctx, "b.osk")));
}

TEST(Elaborate, OneEnumTableForTheWholeProgram) {
  // Built after every file is pruned: a dropped branch adds nothing, each unrolled copy adds
  // its declaration; enums of the same name in two files are both kept, in file order.
  Outcome o = Compile(R"(import { Shade } from "./colors"
enum Color { Red, Green }
// --- colors.osk
if true {
  export enum Shade { Dark, Light }
} else {
  export enum Dropped { X }
}
for i in 0..2 {
  enum Twice { A }
}
export enum Color { Blue }
)",
                      "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_TRUE(o.ctx->Diagnostics.empty());
  const EnumTable table = collectEnumsFromFiles(o.ctx->Files);
  std::map<std::string, std::vector<std::string>> seen;
  for (const auto& [name, decls] : table) {
    for (const ast::ValueDecl* d : decls) seen[name].push_back(testsupport::Describe(*o.ctx, d));
  }
  EXPECT_EQ(seen, (std::map<std::string, std::vector<std::string>>{
                      {"Color", {"main.osk Color", "colors.osk Color"}},
                      {"Shade", {"colors.osk Shade"}},
                      {"Twice", {"colors.osk Twice", "colors.osk Twice"}},
                  }));
}

std::size_t countDecls(const ast::File* f) { return f->Decls.size(); }

TEST(Elaborate, UnrollingIsCapped) {
  // Each loop alone exceeds what one file may unroll, over a huge range or over a sequence
  // whose copies would be too large; nothing of them is made, and each written loop is
  // reported once although the inner one is met in every copy of the outer.
  std::string zeros, numbers;
  for (int i = 0; i < 300; ++i) zeros += "0, ";
  for (int i = 0; i < 1000; ++i) numbers += Sprintf("%d, ", {i});
  std::string src = R"(for i in 0..2000000000 {
}
for j in -2147483648..2147483647 {
  con z = j
}
for k in 0..2 {
  for m in 0..1000000 {
    con y = m
  }
}
con after = 1
)";
  src += "for s in names {\n  con w = _[" + zeros + "]\n}\n";
  src += "con names = _[" + numbers + "]\n";
  Outcome o = Compile(src, "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  const std::string reason = Sprintf(
      "file-scope `for` unrolls more than %d copied nodes in one file", {kMaxUnrolledNodes});
  EXPECT_EQ(
      testsupport::DiagLines(o),
      (std::vector<std::string>{
          "main.osk:1:10+13 knownImpureExpr: expression is not valid in a known context: " + reason,
          "main.osk:3:10+23 knownImpureExpr: expression is not valid in a known context: " + reason,
          "main.osk:7:12+10 knownImpureExpr: expression is not valid in a known context: " + reason,
          "main.osk:12:10+5 knownImpureExpr: expression is not valid in a known context: " + reason,
      }));
  EXPECT_EQ(countDecls(entry(o)), 2u);
}

TEST(Elaborate, UnrollingStopsAtTheBudget) {
  // Nested loops that fit alone are unrolled until the file's budget runs out; the copies made
  // stay within it.
  Outcome o = Compile(R"(for i in 0..1000 {
  for j in 0..1000 {
    con z = j
  }
}
)",
                      "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(testsupport::DiagLines(o).size(), 1u);
  const std::size_t made = countDecls(entry(o));
  EXPECT_GT(made, 0u);
  EXPECT_LE(static_cast<std::int64_t>(made), kMaxUnrolledNodes);
}

TEST(Elaborate, SelfReferringAndMutuallyReferringConsDoNotReduce) {
  Outcome o = Compile(R"(con a = a + 1
con b = c
con c = b
if a == 1 || b == 1 {
  con never = 1
}
)",
                      "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(testsupport::DiagLines(o),
            (std::vector<std::string>{
                "main.osk:4:4+16 knownImpureExpr: expression is not valid in a known "
                "context: file-scope `if` requires a known-reducible condition"}));
}

TEST(Elaborate, SharedDefaultsAreElaboratedOnce) {
  // Each default calls the previous function twice; elaborating a default per receiving call
  // would rewrite c0's `?i32` 2^n times. Once per default, one pinned reference serves all.
  for (int n : {8, 16}) {
    std::string src = "fn c0(known t: type = ?i32) i32 {\n  return 0\n}\n";
    for (int i = 1; i <= n; ++i) {
      src += Sprintf("fn c%d(x: i32 = c%d() + c%d()) i32 {\n  return x\n}\n", {i, i - 1, i - 1});
    }
    src += Sprintf("fn use() {\n  c%d()\n}\n", {n});
    Outcome o = Compile(src, "elaborate");
    ASSERT_NE(o.ctx, nullptr);
    EXPECT_EQ(o.ctx->PinnedBuiltinRefs.size(), 1u) << n;
  }
}

TEST(Elaborate, DefaultChainsStopAtTheNestingLimit) {
  // c_i's default calls c_{i+1}: the chain is followed up to the limit, then left as written.
  const int n = static_cast<int>(kMaxDefaultNesting) + 20;
  std::string src;
  for (int i = 0; i < n; ++i) src += Sprintf("fn c%d(x: i32 = c%d()) {\n}\n", {i, i + 1});
  src += Sprintf("fn c%d(x: i32) {\n}\nfn use() {\n  c0()\n}\n", {n});
  Outcome o = Compile(src, "elaborate");
  ASSERT_NE(o.ctx, nullptr);
  int depth = 0;
  auto* call = ast::As<ast::CallExpr>(
      ast::As<ast::ExprStmt>(ast::As<ast::Block>(arrowNamed(entry(o), "use")->Body)->Stmts[0])
          ->Expr);
  while (call != nullptr && !call->Args.empty()) {
    ++depth;
    call = ast::As<ast::CallExpr>(call->Args[0]);
  }
  EXPECT_EQ(depth, static_cast<int>(kMaxDefaultNesting));
}

// Elaborate and resolve pass over the declarations in which fn-desugar met nothing they
// rewrite or list. Each program holds one such shape in a function that has nothing else: the
// trees, the reports and the markers' names through "markers" are those of a run without the
// notes, which walks every declaration.
TEST(Elaborate, DeclarationsPassedOverChangeNothing) {
  const std::vector<std::string> programs = {
      "fn f() {\n  con x: ?i32 = 1\n}\n",
      "fn f() {\n  con x: !i32 = 1\n}\n",
      "fn f(x: i32) {\n  con t = $\"a${x}\"\n}\n",
      "fn f(xs: [*mut]i32) {\n  con a = xs[1..]\n}\n",
      "fn f() {\n  mut x = 1\n  x += 2\n}\n",
      "fn g(a: i32, b: i32 = 2) i32 {\n  return a\n}\nfn f() i32 {\n  return g(1)\n}\n",
      "con n = \"x\"\nfn f(p: i32) {\n  con a = p.[n]\n}\n",
      "con n = \"x\"\nfn f() {\n  con a = [n]\n}\n",
      "con n = \"x\"\nfn f() {\n  con s = struct {\n    [n]: i32,\n  }\n}\n",
      "con n = \"x\"\nfn f() {\n  con e = enum {\n    [n],\n  }\n}\n",
      "con n = \"x\"\nfn f() {\n  con s = S{[n]: 1}\n}\n",
      "con n = \"x\"\nfn f() {\n  con [n] = 1\n}\n",
      "fn outer() {\n  :<markInline()\n  fn inner() {\n  }\n}\n",
      "fn outer() {\n  con c = () => {\n    :<markBuiltIn()\n    con v = 1\n  }\n}\n",
      "for s in _[\"v\"] {\n  con [s] = 1\n}\ncon s = \"w\"\nfn f() i32 {\n  return s\n}\n",
  };
  const auto run = [](const std::string& src, bool noted) {
    Outcome o = Compile(src, "fn-desugar");
    EXPECT_NE(o.ctx, nullptr);
    if (o.ctx == nullptr) return std::vector<std::string>{};
    Context& ctx = *o.ctx;
    EXPECT_NE(ctx.DeclShapes, nullptr);
    if (!noted) ctx.DeclShapes = nullptr;
    bool after = false;
    for (const testsupport::PassEntry& p : testsupport::Passes()) {
      if (after) {
        EXPECT_TRUE(p.make()->Run(ctx).has_value()) << p.name;
      }
      if (p.name == "fn-desugar") after = true;
      if (after && p.name == "markers") break;
    }
    EXPECT_EQ(ctx.DeclShapes, nullptr);  // resolve drops them
    std::vector<std::string> seen = testsupport::DiagLines(o);
    seen.push_back(ast::Dump(entry(o), {.spans = true, .ids = true}));
    for (const std::string& n :
         std::set<std::string>(ctx.BuiltInNames.begin(), ctx.BuiltInNames.end()))
      seen.push_back("builtIn " + n);
    for (const std::string& n :
         std::set<std::string>(ctx.InlineNames.begin(), ctx.InlineNames.end()))
      seen.push_back("inline " + n);
    return seen;
  };
  for (const std::string& src : programs) {
    const std::vector<std::string> walked = run(src, false);
    EXPECT_EQ(run(src, true), walked) << src;
  }
}

// Trees at the parser's nesting limits go through every recursive walk of the pass on the
// test's own thread, in sanitizer builds too.
TEST(Elaborate, DeepNestingAtTheParsersLimits) {
  const int n = 5000;  // beyond every limit: the parser cuts each form off where it must
  std::string chain;
  for (int i = 0; i < n; ++i) chain += "1 + ";
  std::string tmpl = "x";
  for (int i = 0; i < n; ++i) tmpl = "$\"a${" + tmpl + "}b\"";
  const std::vector<std::string> sources = {
      "fn f(x: " + std::string(n, '?') + "i32) {\n}\n",
      "fn f(x: " + std::string(n, '!') + "i32) {\n}\n",
      "con x = " + chain + "1\nif x == 1 {\n}\n",
      "con x = " + std::string(n, '-') + "1\nif x == 1 {\n}\n",
      "fn f() {\n  x = " + chain + "a\n  x += " + chain + "a\n}\n",
      "fn f() {\n  con s = " + tmpl + "\n}\n",
      "fn f() {\n" +
          [&] {
            std::string b;
            for (int i = 0; i < n; ++i) b += "{\n";
            return b;
          }() +
          "}\n",
      [&] {
        std::string b = "for i in 0..2 {\n";
        for (int i = 0; i < n; ++i) b += "if true {\n";
        return b + "con [i] = i\n";
      }(),
  };
  for (const std::string& src : sources) {
    Outcome o = Compile(src, "elaborate");
    EXPECT_NE(o.ctx, nullptr) << src.substr(0, 40);
  }
}

}  // namespace
}  // namespace osk::elaborate
