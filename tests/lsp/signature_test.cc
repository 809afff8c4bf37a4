// Signature help: the rendered signature of a function declaration, the call open at the cursor
// and the parameter the cursor is in.
#include "lsp/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/ast.h"
#include "nav_fixture.h"
#include "transform/context.h"

namespace osk::lsp {
namespace {

using lsptest::CompileWorkspace;
using lsptest::ParseWorkspace;

// The label of the declaration named `name` in main.osk, then its parameter labels after "|".
std::string signatureOf(std::string_view text, std::string_view name) {
  const lsptest::Workspace ws = ParseWorkspace(text);
  const driver::Result res = CompileWorkspace(ws);
  if (!res.Ctx) return "no program";
  const transform::Context& ctx = *res.Ctx;
  for (const ast::Decl d : ctx.Entry->Decls) {
    auto* v = ast::As<ast::ValueDecl>(d);
    if (v == nullptr || v->Name != name) continue;
    auto* arrow = ast::As<ast::ArrowExpr>(v->Value);
    if (arrow == nullptr) return "no function";
    const SignatureInformation info = BuildSignature(ctx, name, *arrow, ws.files.at("main.osk"));
    std::string out = info.Label + " |";
    for (const ParameterInformation& p : info.Parameters) out += " " + p.Label + ";";
    return out;
  }
  return "not found";
}

TEST(BuildSignature, Labels) {
  struct Case {
    std::string text;
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"fn f(x: i32, known k: type, flag: bool) i64 { return 1 }\n", "f",
       "f(x: i32, known k: type, flag: bool) i64 | x: i32; known k: type; flag: bool;"},
      {"fn noParams() {}\n", "noParams", "noParams() |"},
      // The unit result type is not shown.
      {"fn unit(a: i32) () {}\n", "unit", "unit(a: i32) | a: i32;"},
      // Sugared types print as written.
      {"fn opt(a: ?i32) ?bool { return None }\n", "opt", "opt(a: ?i32) ?bool | a: ?i32;"},
      // An implicit compile-time parameter is neither shown nor counted; types of generic
      // code that the analysis did not record show as written.
      {"fn first(xs: Array(T, 3)) T { return xs[0] }\n", "first",
       "first(xs: Array(T, 3)) T | xs: Array(T, 3);"},
      // A name that denotes no type shows as written.
      {"fn g(a: Nowhere) i32 { return 1 }\n", "g", "g(a: Nowhere) i32 | a: Nowhere;"},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(signatureOf(tc.text, tc.name), tc.want) << tc.text;
  }
}

TEST(ActiveParameter, CommasAtDepthZero) {
  struct Case {
    std::string text;  // "(" of the call is the first one; @| is the cursor
    int count;
    int want;
  };
  const Case cases[] = {
      {"f(@|", 2, 0},
      {"f(a, @|", 2, 1},
      {"f(a, [1, 2], @|", 3, 2},
      {"f(a, g(b, c), {x, y}@|", 3, 2},
      {"f(a, b, c, @|", 2, 1},     // more commas than parameters: the last one
      {"f(a, b, @|", 0, 2},        // no parameters: the commas typed
      {"f(a, \"x,y\", @|", 5, 3},  // quotes are not recognised
      {"f(a, ) , @|", 3, 2},       // an unbalanced closer at depth 0 stays there
  };
  for (const Case& tc : cases) {
    const std::size_t at = tc.text.find("@|");
    const std::string text = tc.text.substr(0, at) + tc.text.substr(at + 2);
    EXPECT_EQ(ActiveParameter(text, static_cast<std::int64_t>(text.find('(')),
                              static_cast<std::int64_t>(at), tc.count),
              tc.want)
        << tc.text;
  }
  EXPECT_EQ(ActiveParameter("f(a, b", -1, 5, 2), 0);
  EXPECT_EQ(ActiveParameter("f(a, b", 40, 5, 2), 0);
}

std::string help(std::string_view text) {
  lsptest::Opened o = lsptest::Open(text);
  const auto h = o->SignatureHelp(o.uri, o.docs, o.pos.Line, o.pos.Character);
  if (!h) return "null";
  std::string out;
  for (const SignatureInformation& s : h->Signatures) {
    out += s.Label + " @" + std::to_string(h->ActiveParameter);
    if (!s.Documentation.empty()) out += " doc: " + s.Documentation;
  }
  return out;
}

constexpr std::string_view kFns =
    "fn f(a: i32, b: i32, c: i32) i32 { return a }\n"
    "/// Adds two numbers.\n"
    "fn g(x: i32, y: i32) i32 { return x + y }\n"
    "fn none() {}\n";

TEST(SignatureHelp, Table) {
  struct Case {
    std::string name;
    std::string text;  // appended to kFns
    std::string want;
  };
  const Case cases[] = {
      {"the innermost open call", "con r = f(1, g(2, 3@|\n",
       "g(x: i32, y: i32) i32 @1 doc: Adds two numbers."},
      {"commas inside brackets do not count", "con r = f(1, _[1, 2], @|\n",
       "f(a: i32, b: i32, c: i32) i32 @2"},
      {"the opening parenthesis itself: the enclosing call", "con r = f(1, g@|(2, 3))\n",
       "f(a: i32, b: i32, c: i32) i32 @1"},
      {"more commas than parameters: the last one", "con r = g(1, 2, 3, @|\n",
       "g(x: i32, y: i32) i32 @1 doc: Adds two numbers."},
      {"no parameters: the commas typed", "fn h() { none(1, @|) }\n", "none() @1"},
      {"a function held by a parameter names no declaration",
       "fn h(k: fn(i32) i32) i32 { return k(@|1) }\n", "null"},
      {"outside every call", "con r = @|1\n", "null"},
  };
  for (const Case& tc : cases) EXPECT_EQ(help(std::string(kFns) + tc.text), tc.want) << tc.name;
}

TEST(SignatureHelp, ThroughAnImportWithTheDeclaringFilesTypes) {
  EXPECT_EQ(help("import { wrap: w } from \"./lib\"\ncon r = w(1, @|\n"
                 "// --- lib.osk\n"
                 "/// Wraps.\n"
                 "export fn wrap(v: Nowhere, n: i32) i32 { return n }\n"),
            "wrap(v: Nowhere, n: i32) i32 @1 doc: Wraps.");
}

}  // namespace
}  // namespace osk::lsp
