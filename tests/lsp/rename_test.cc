// Rename through the session: which names may be renamed, the edits over every file, and the
// program after the edits, which must analyse as it did before.
#include "lsp/rename.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/workspace.h"
#include "nav_fixture.h"

namespace osk::lsp {
namespace {

using lsptest::Open;

// The range of the name under the cursor, or "null" where renaming is refused.
std::string prepare(std::string_view text) {
  lsptest::Opened o = Open(text);
  const auto r = o->PrepareRename(o.uri, o.docs, o.pos.Line, o.pos.Character);
  return r ? lsptest::RenderRange(*r) : "null";
}

// The edits as "path: range range ...; path: ..." (each document's in order).
std::string render(const std::optional<WorkspaceEdit>& e) {
  if (!e) return "null";
  std::string out;
  for (const auto& [uri, edits] : e->Changes) {
    // Four characters stand before the file name in the fixture's paths. Cutting them off leaves
    // "main.osk" or "lib.osk"; a path shorter than that would make substr throw.
    out += (out.empty() ? "" : "; ") + URIToPath(uri).substr(4) + ":";
    for (const TextEdit& t : edits) out += " " + lsptest::RenderRange(t.Range);
  }
  return out;
}

// The result shows the ranges but not the text put into them. The new name itself is exercised by
// TheRenamedProgramAnalysesAsBefore, which applies the edits.
std::string rename(std::string_view text, std::string_view newName) {
  lsptest::Opened o = Open(text);
  return render(o->Rename(o.uri, o.docs, o.pos.Line, o.pos.Character, std::string(newName)));
}

// A lone underscore is no name, though "__" and "_tmp" are. Reserved words are refused as whole
// words, so "typeof_" passes, and a letter outside ASCII is refused.
TEST(IsValidIdent, NewNames) {
  for (std::string_view bad : {"", "_", "2x", "a-b", "é", "fn", "con", "error", "a b"}) {
    EXPECT_FALSE(IsValidIdent(bad)) << bad;
  }
  for (std::string_view good : {"_tmp", "x2", "__", "Name", "typeof_"}) {
    EXPECT_TRUE(IsValidIdent(good)) << good;
  }
}

// Begins with the line that starts a new file, so it is appended to a main text that ends in a
// line break.
constexpr std::string_view kLib =
    "// --- lib.osk\n"
    "export fn total(x: i32) i32 { return x }\n"
    "fn g() i32 { return total(3) }\n";

// An accepted position does not promise edits. The use of a package function and the declaration
// without uses both get a range here, while Rename answers null for the same texts.
TEST(PrepareRename, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a use of a local", "fn f() i32 {\n  con a = 1\n  return @|a\n}\n", "3:10+1"},
      {"a declaration's own name", "fn f() i32 {\n  con @|abc = 1\n  return abc\n}\n", "2:7+3"},
      {"a prelude declaration", "fn f(r: Opt@|ional(i32)) {}\n", "null"},
      {"a primitive type", "fn f(r: i3@|2) {}\n", "null"},
      {"a use of a package function: its import lies in the project",
       "import { Writer } from \"@io\"\nfn f(w: Wri@|ter) {}\n", "2:9+6"},
      {"a declaration without uses nested in a used function",
       "fn f() i32 {\n  con @|unused = 1\n  return 2\n}\nfn g() i32 { return f() }\n", "2:7+6"},
      {"a name imported under an alias is refused",
       "import { total: t } from \"./lib\"\ncon y = @|t(1)\n" + std::string(kLib), "null"},
      {"white space", "fn f() {}\n@|\n", "null"},
  };
  for (const Case& tc : cases) EXPECT_EQ(prepare(tc.text), tc.want) << tc.name;
}

TEST(Rename, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::string newName;
    std::string want;
  };
  // Each case that needs a cursor copies this string first, because replace works in place and the
  // next case searches the unmarked text.
  const std::string shared =
      "import { total } from \"./lib\"\ncon y = total(1) + total(2)\n" + std::string(kLib);
  // The edits do not depend on where the cursor stands: from a use or from the import's binding,
  // `total` gives the same five ranges over both files. The lib.osk edits are wanted first even
  // though the cursor is in main.osk. For the typed binder the range is one character at column
  // 11, so the type after it stays.
  const Case cases[] = {
      {"an invalid new name", "fn f() i32 {\n  con a = 1\n  return @|a\n}\n", "2x", "null"},
      {"a keyword", "fn f() i32 {\n  con a = 1\n  return @|a\n}\n", "fn", "null"},
      {"a local from a use", "fn f() i32 {\n  con a = 1\n  return @|a + a\n}\n", "b",
       "main.osk: 2:7+1 3:10+1 3:14+1"},
      {"a local from its declaration", "fn f() i32 {\n  con @|a = 1\n  return a + a\n}\n", "b",
       "main.osk: 2:7+1 3:10+1 3:14+1"},
      {"an imported name: declaration, binding and uses",
       std::string(shared).replace(shared.find("total(1)"), 0, "@|"), "sum",
       "lib.osk: 1:11+5 2:21+5; main.osk: 1:10+5 2:9+5 2:20+5"},
      {"from the binding in the import",
       std::string(shared).replace(shared.find("total }"), 0, "@|"), "sum",
       "lib.osk: 1:11+5 2:21+5; main.osk: 1:10+5 2:9+5 2:20+5"},
      {"a function from a package", "import { Writer } from \"@io\"\nfn f(w: Wri@|ter) {}\n", "W",
       "null"},
      {"a declaration without uses",
       "fn f() i32 {\n  con @|unused = 1\n  return 2\n}\n"
       "fn g() i32 { return f() }\n",
       "u", "null"},
      {"a compound assignment's target once",
       "fn f() i32 {\n  mut @|n = 1\n  n += 2\n  return n\n}\n", "m",
       "main.osk: 2:7+1 3:3+1 4:10+1"},
      {"a name imported under an alias is refused",
       "import { total: t } from \"./lib\"\ncon y = @|t(1)\n" + std::string(kLib), "u", "null"},
      {"a typed binder: its name, not its type",
       "fn f(o: ?i32) i32 {\n  if Some(@|n: i32) = o {\n    return n\n  }\n  return 0\n}\n", "m",
       "main.osk: 2:11+1 3:12+1"},
  };
  for (const Case& tc : cases) EXPECT_EQ(rename(tc.text, tc.newName), tc.want) << tc.name;
}

// After an edit, the places of the replaced text are not edited.
TEST(Rename, AfterAnEditOnlyTheCurrentTextIsEdited) {
  lsptest::Opened o = Open("fn @|f() i32 { return 1 }\nfn g() i32 { return f() }\n");
  // Has to run before the text is replaced, so that the session knows the old places.
  ASSERT_EQ(render(o->Rename(o.uri, o.docs, o.pos.Line, o.pos.Character, "k")),
            "main.osk: 1:4+1 2:21+1");
  o.docs[o.uri] = "fn f() i32 { return 2 }\n\nfn h() i32 { return f() + f() }\n";
  EXPECT_EQ(render(o->Rename(o.uri, o.docs, 0, 3, "k")), "main.osk: 1:4+1 3:21+1 3:27+1");
}

// Renames, then compiles the renamed files: the program analyses exactly as before, the new
// name standing where the old one stood.
TEST(Rename, TheRenamedProgramAnalysesAsBefore) {
  struct Case {
    std::string name;
    std::string text;
    std::string newName;
  };
  // The alias case puts the cursor on `total` itself, which may be renamed although other.osk
  // imports it as t: there the name before the colon must change and t must stay. In the re-export
  // case the name passes through mid.osk, so its import and its export list have to follow. The
  // declaration `bad` gives the first case a diagnostic to carry over, on a line the rename does
  // not touch.
  const Case cases[] = {
      {"a function used across files",
       "import { total } from \"./lib\"\nfn f() i32 {\n  return @|total(1) + total(2)\n}\n"
       "con bad: bool = 1\n" +
           std::string(kLib),
       "sum"},
      {"a declaration also imported under an alias elsewhere",
       "import { total } from \"./lib\"\nimport { h } from \"./other\"\n"
       "con y = @|total(1) + h()\n" +
           std::string(kLib) +
           "// --- other.osk\nimport { total: t } from \"./lib\"\nexport fn h() i32 { return t(2) }\n",
       "sum"},
      {"a name re-exported through an export list",
       "import { total } from \"./mid\"\ncon y = @|total(1)\n" + std::string(kLib) +
           "// --- mid.osk\nimport { total } from \"./lib\"\nexport { total }\n",
       "sum"},
      {"a typed binder",
       "fn f(o: ?i32) i32 {\n  if Some(n: i32) = o {\n    return @|n\n  }\n  return 0\n}\n", "m"},
      {"a parameter", "fn f(@|count: i32) i32 {\n  mut c = count\n  c += count\n  return c\n}\n",
       "n"},
  };
  for (const Case& tc : cases) {
    const lsptest::Workspace ws = lsptest::ParseWorkspace(tc.text);
    lsptest::Opened o = Open(ws);
    const auto edit = o->Rename(o.uri, o.docs, o.pos.Line, o.pos.Character, tc.newName);
    // Guards the dereference below and leaves the whole test, so the remaining cases do not run
    // after a failure.
    ASSERT_TRUE(edit.has_value()) << tc.name;
    // A copy, because the unedited workspace is compiled again for the comparison.
    lsptest::Workspace renamed = ws;
    renamed.files = lsptest::ApplyEdit(ws, *edit);
    // The lines must be equal as they stand, so a rename may neither add an unresolved name nor
    // remove a diagnostic.
    EXPECT_EQ(lsptest::DiagnosticLines(lsptest::CompileWorkspace(renamed)),
              lsptest::DiagnosticLines(lsptest::CompileWorkspace(ws)))
        << tc.name;
  }
}

}  // namespace
}  // namespace osk::lsp
