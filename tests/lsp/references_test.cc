// References and document highlights through the session, across the files of a workspace.
#include "lsp/references.h"

#include <gtest/gtest.h>

#include <string>

#include "nav_fixture.h"

namespace osk::lsp {
namespace {

using lsptest::Open;
using lsptest::RenderLocations;

std::string references(std::string_view text, bool includeDeclaration) {
  lsptest::Opened o = Open(text);
  return RenderLocations(
      o->References(o.uri, o.docs, o.pos.Line, o.pos.Character, includeDeclaration));
}

std::string highlights(std::string_view text) {
  lsptest::Opened o = Open(text);
  const auto hs = o->DocumentHighlight(o.uri, o.docs, o.pos.Line, o.pos.Character);
  // No answer and an empty answer are kept apart, as "null" and "[]".
  if (!hs) return "null";
  std::string out;
  for (const lsp::DocumentHighlight& h : *hs) {
    // Kind 3 is the protocol's write highlight; any other kind is shown as a read.
    out += (out.empty() ? "" : " ") + lsptest::RenderRange(h.Range) + (h.Kind == 3 ? "w" : "r");
  }
  return out.empty() ? "[]" : out;
}

// `total` is declared in lib.osk, used there once and used twice in main.osk. The cases insert the
// cursor with a replace of length zero, and the text searched for picks the place: "total(1)" a
// use in the importer, "total(x" the declaration, "total(3)" the use beside it.
constexpr std::string_view kShared =
    "import { total } from \"./lib\"\n"
    "fn f() i32 {\n  return total(1) + total(2)\n}\n"
    "// --- lib.osk\n"
    "export fn total(x: i32) i32 { return x }\n"
    "fn g() i32 { return total(3) }\n";

TEST(References, Table) {
  struct Case {
    std::string name;
    std::string text;
    bool includeDeclaration;
    std::string want;
  };
  // Places in two files are not grouped by file. For kShared the wanted order matches the offsets
  // within each place's own file: 9, 10, 52, 61 and 63. The prelude case pins a line and column of
  // the prelude itself, so it has to follow when that declaration moves.
  const Case cases[] = {
      {"a local: its declaration and every use", "fn f() i32 {\n  con a = 1\n  return @|a + a\n}\n",
       true, "main.osk:2:7+1 main.osk:3:10+1 main.osk:3:14+1"},
      {"without the declaration, from a use", "fn f() i32 {\n  con a = 1\n  return @|a + a\n}\n",
       false, "main.osk:3:10+1 main.osk:3:14+1"},
      {"without the declaration, from the declaration's own name",
       "fn f() i32 {\n  con @|a = 1\n  return a + a\n}\n", false,
       "main.osk:3:10+1 main.osk:3:14+1"},
      {"a declaration used in two files, from the importer",
       std::string(kShared).replace(kShared.find("total(1)"), 0, "@|"), true,
       "main.osk:1:10+5 lib.osk:1:11+5 main.osk:3:10+5 lib.osk:2:21+5 main.osk:3:21+5"},
      {"through an import without the declaration: the binding goes, the declaration stays",
       std::string(kShared).replace(kShared.find("total(1)"), 0, "@|"), false,
       "lib.osk:1:11+5 main.osk:3:10+5 lib.osk:2:21+5 main.osk:3:21+5"},
      {"from the declaring file", std::string(kShared).replace(kShared.find("total(x"), 0, "@|"),
       true, "main.osk:1:10+5 lib.osk:1:11+5 main.osk:3:10+5 lib.osk:2:21+5 main.osk:3:21+5"},
      {"an import of several names: the one under the cursor",
       "import { one, to@|tal } from \"./lib\"\ncon y = total(one())\n"
       "// --- lib.osk\nexport fn one() i32 { return 1 }\nexport fn total(x: i32) i32 { return x }\n",
       true, "main.osk:1:15+5 main.osk:2:9+5 lib.osk:2:11+5"},
      {"a keyword: the enclosing declaration's",
       "fn f() i32 {\n  @|return 1\n}\nfn g() i32 { return f() }\n", true,
       "main.osk:1:4+1 main.osk:4:21+1"},
      {"a prelude declaration is located in its own file", "fn f(x: Opt@|ional(i32)) {}\n", true,
       "main.osk:1:9+8 std:@core-0.0.1/prelude.osk:6:11+8"},
      {"white space outside every declaration", "fn f() {}\n@|\nfn g() { f() }\n", true, "null"},
      {"a compound assignment lists its target once",
       "fn f() i32 {\n  mut n = 1\n  @|n += 2\n  return n\n}\n", true,
       "main.osk:2:7+1 main.osk:3:3+1 main.osk:4:10+1"},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(references(tc.text, tc.includeDeclaration), tc.want) << tc.name;
  }
}

// After an edit, only the program's current trees count: the places of the replaced text are
// gone.
TEST(References, AfterAnEditOnlyTheCurrentTextCounts) {
  lsptest::Opened o = Open("fn @|f() i32 { return 1 }\nfn g() i32 { return f() }\n");
  // Asked before the edit, so that the session has already worked on the old text when the new one
  // arrives.
  ASSERT_EQ(RenderLocations(o->References(o.uri, o.docs, o.pos.Line, o.pos.Character, true)),
            "main.osk:1:4+1 main.osk:2:21+1");
  o.docs[o.uri] = "fn f() i32 { return 2 }\n\nfn h() i32 { return f() + f() }\n";
  EXPECT_EQ(RenderLocations(o->References(o.uri, o.docs, 0, 3, true)),
            "main.osk:1:4+1 main.osk:3:21+1 main.osk:3:27+1");
  const auto hs = o->DocumentHighlight(o.uri, o.docs, 0, 3);
  ASSERT_TRUE(hs.has_value());
  // The declaration and the two uses in h.
  EXPECT_EQ(hs->size(), 3u);
}

// A declaration counts as a read even where it gives the first value. Plain and compound
// assignments to the name are writes, but "p.f = 1" writes the member and only reads p. The ranges
// carry no file name, since the answer covers the current document alone.
TEST(DocumentHighlight, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"writes and reads", "fn f() i32 {\n  mut @|x = 0\n  x = 1\n  x += 1\n  return x\n}\n",
       "2:7+1r 3:3+1w 4:3+1w 5:10+1r"},
      {"a member assignment reads the subject",
       "struct P { pub f: i32 }\nfn g() {\n  mut @|p = P{ f: 0 }\n  p.f = 1\n}\n", "3:7+1r 4:3+1r"},
      {"only the current document", std::string(kShared).replace(kShared.find("total(1)"), 0, "@|"),
       "1:10+5r 3:10+5r 3:21+5r"},
      {"from the other document of the same declaration",
       std::string(kShared).replace(kShared.find("total(3)"), 0, "@|"), "1:11+5r 2:21+5r"},
      {"nothing at the cursor", "fn f() {}\n@|\n", "null"},
  };
  for (const Case& tc : cases) EXPECT_EQ(highlights(tc.text), tc.want) << tc.name;
}

}  // namespace
}  // namespace osk::lsp
