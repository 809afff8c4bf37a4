// Go to definition through the session: names, members, imports and sugared types, across the
// files of a workspace and into the shipped packages.
#include "lsp/definition.h"

#include <gtest/gtest.h>

#include <string>

#include "lsp/compiled.h"
#include "lsp/references.h"
#include "nav_fixture.h"
#include "transform/context.h"

namespace osk::lsp {
namespace {

using lsptest::Open;
using lsptest::RenderLocation;

struct Case {
  std::string name;
  std::string text;
  std::string want;
};

// The position Open found for the marker is passed on unchanged, so a row needs no coordinates of
// its own for the request.
void check(const Case& tc) {
  lsptest::Opened o = Open(tc.text);
  EXPECT_EQ(RenderLocation(o->Definition(o.uri, o.docs, o.pos.Line, o.pos.Character)), tc.want)
      << tc.name;
}

// Appended to a row's main text, which ends in a newline so that the separator starts its own
// line. Line numbers start again after the separator: helper is at 1:11 and norm at 3:15. Editing
// a line here moves the places the table expects.
constexpr std::string_view kUtil =
    "// --- util.osk\n"
    "export fn helper(x: i32) i32 { return x }\n"
    "export struct Point { pub x: i32 }\n"
    "fn (p: Point) norm() i32 { return p.x }\n";

// Two rows pin a place in the shipped prelude, so moving that declaration means updating both.
TEST(Definition, Table) {
  const Case cases[] = {
      {"a local's use", "fn f() i32 {\n  con total = 1\n  return to@|tal\n}\n", "main.osk:2:7+5"},
      {"a parameter's use", "fn f(count: i32) i32 {\n  return @|count\n}\n", "main.osk:1:6+5"},
      {"a declaration's own name names no symbol", "fn @|f() {}\n", "null"},
      {"the path of an import: the start of the file",
       "import { helper } from \"./@|util\"\ncon y = helper(1)\n" + std::string(kUtil),
       "util.osk:1:1+0"},
      {"an imported name in the import",
       "import { hel@|per } from \"./util\"\ncon y = helper(1)\n" + std::string(kUtil),
       "util.osk:1:11+6"},
      {"a use of an imported name",
       "import { helper } from \"./util\"\ncon y = hel@|per(1)\n" + std::string(kUtil),
       "util.osk:1:11+6"},
      {"a use of a name imported under an alias",
       "import { helper: h } from \"./util\"\ncon y = @|h(1)\n" + std::string(kUtil),
       "util.osk:1:11+6"},
      {"the member of a method call: the method the analysis chose",
       "import { Point } from \"./util\"\nfn f(p: Point) i32 {\n  return p.no@|rm()\n}\n" +
           std::string(kUtil),
       "util.osk:3:15+4"},
      {"a method of a generic type: the declaration its instance was made from",
       "fn Box(known T: type) type { return struct { v: T } }\n"
       "fn (b: Box(T)) get() T { return b.v }\n"
       "fn main() !u8 {\n  con b = Box(i32){ v: 1 }\n  con x = b.g@|et()\n  return Ok(0)\n}\n",
       "main.osk:2:16+3"},
      {"a call's parenthesis: the callee", "fn g() {}\nfn f() {\n  g@|()\n}\n", "main.osk:1:4+1"},
      {"?T leads to the well-known optional type in the prelude", "fn f(x: @|?i32) {}\n",
       "std:@core-0.0.1/prelude.osk:6:11+8"},
      {"a prelude type by name", "fn f(r: Opt@|ional(i32)) {}\n",
       "std:@core-0.0.1/prelude.osk:6:11+8"},
      {"white space between declarations", "fn f() {}\n@|\nfn g() {}\n", "null"},
      {"a literal", "con x = 4@|2\n", "null"},
  };
  for (const Case& tc : cases) check(tc);
}

// The URI is neither in docs nor part of the compiled program, and the answer must be none rather
// than a place in main.osk.
TEST(Definition, ADocumentOutsideEveryProgramIsNotAnswered) {
  lsptest::Opened o = Open("fn f() {}\n");
  EXPECT_EQ(RenderLocation(o->Definition("file:///elsewhere/none.osk", o.docs, 0, 0)), "null");
}

// A package file whose directory is not known cannot be named: its places are left out rather
// than answered in the requesting document.
TEST(Definition, APackageFileThatCannotBeNamedIsNoAnswer) {
  const lsptest::Workspace ws = lsptest::ParseWorkspace("fn f(x: Opt@|ional(i32)) {}\n");
  driver::Result res = lsptest::CompileWorkspace(ws);
  ASSERT_NE(res.Ctx, nullptr);
  // Has to happen before res is moved into NewCompiled. The compile itself still had the
  // directories, so the name under the cursor was resolved as usual.
  res.Ctx->PackageDirs.clear();
  const std::string uri = lsptest::DocURI("main.osk");
  const auto c = NewCompiled(std::move(res), ProgramSpec{"main.osk", transform::EntryLibrary, ""},
                             "", {{"main.osk", uri}});
  const Docs docs = {{uri, ws.files.at("main.osk")}};
  const Position at = ws.CursorPosition();
  EXPECT_EQ(RenderLocation(DefinitionAt(*c, uri, docs, at.Line, at.Character)), "null");
  // The last argument asks for the declaration too, but that lies in the unnamed prelude file.
  // What remains is the use in main.osk: "fn f(x: " takes 8 columns, so it starts at column 9.
  EXPECT_EQ(lsptest::RenderLocations(ReferencesAt(*c, uri, docs, at.Line, at.Character, true)),
            "main.osk:1:9+8");
}

}  // namespace
}  // namespace osk::lsp
