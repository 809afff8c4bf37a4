// Import insertion for undefined names, the relative specifiers it writes, and the assembly of
// the code-action reply, through the session over small workspaces. Every insertion is applied
// and the program compiled again: the undefined name is gone and nothing new appears.
#include "lsp/codeaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions_fixture.h"
#include "base/format.h"

namespace osk::lsp {
namespace {

using lsptest::ActionsAt;
using lsptest::ParseSelection;
using lsptest::Titles;

// Directories shared at the front drop out, and each one left on the importing side becomes a
// "../". From a/b/c/m.osk to a/util.osk, "a" is shared while b and c remain, giving "../../util".
// With none left the path starts with "./".
TEST(RelImportPath, Table) {
  struct Case {
    std::string from, to, want;
  };
  const Case cases[] = {
      {"src/app/m.osk", "src/lib/util.osk", "../lib/util"},
      {"m.osk", "lib/util.osk", "./lib/util"},
      {"app/m.osk", "util.osk", "../util"},
      {"a/x.osk", "a/y.osk", "./y"},
      {"m.osk", "y.osk", "./y"},
      {"a/b/c/m.osk", "a/util.osk", "../../util"},
      {"a/m.osk", "a/b/c/u.osk", "./b/c/u"},
      {"x/m.osk", "y/z/u.osk", "../y/z/u"},
      // Only a final ".osk" goes.
      {"m.osk", "notes.txt", "./notes.txt"},
      {"m.osk", "dir.osk/u.osk", "./dir.osk/u"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RelImportPath(c.from, c.to), c.want) << c.from << " " << c.to;
}

TEST(RelImportSpec, FromURIs) {
  EXPECT_EQ(RelImportSpec("file:///w/app/m.osk", "file:///w/lib/u.osk"), "../lib/u");
  EXPECT_EQ(RelImportSpec("file:///w/m.osk", "file:///w/u.osk"), "./u");
  // A URI with no path after its scheme gives an empty specifier instead of a wrong one.
  EXPECT_EQ(RelImportSpec("file://", "file:///w/u.osk"), "");
}

// The answer comes from one text alone, without a program around it. The name must match in full
// ("help" does not find helper), and a broken declaration later in the text does not hide a good
// export before it.
TEST(ParsedExportsValue, Table) {
  struct Case {
    std::string text, name;
    bool want;
  };
  const Case cases[] = {
      {"export fn helper() i32 { return 1 }\n", "helper", true},
      {"export con limit = 3\n", "limit", true},
      {"export struct Point { x: i32 }\n", "Point", true},
      {"fn helper() i32 { return 1 }\n", "helper", false},
      {"export fn helper() i32 { return 1 }\n", "help", false},
      // Whatever else the text gets wrong.
      {"export fn helper() i32 { return 1 }\nfn broken( {\n", "helper", true},
      {"", "helper", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsedExportsValue(c.text, c.name), c.want) << c.text;
}

// The import actions for a selection, then each applied and the program compiled again.
struct ImportCase {
  std::string name;
  // In the marker format of ParseSelection.
  std::string text;
  std::string titles;  // of the import actions, in order
};

// The diagnostics without their places: "code: message".
std::vector<std::string> unplaced(const std::vector<std::string>& diags) {
  std::vector<std::string> out;
  // Cuts at the first space, which ends the "path:line:col" part, so fixture paths must not
  // contain spaces.
  for (const std::string& d : diags) out.push_back(d.substr(d.find(' ') + 1));
  return out;
}

// Checks the titles first, then tries each import action by itself on the original files. Two
// offers for one name, such as twice from ./lib and from ./sub/other, are therefore never applied
// together.
void checkImports(const ImportCase& c) {
  const lsptest::Selection s = ParseSelection(c.text);
  const auto actions = ActionsAt(s);
  std::string got;
  if (actions) {
    for (const CodeAction& a : *actions) {
      if (a.Title.starts_with("import ")) got += a.Title + "\n";
    }
  }
  EXPECT_EQ(got, c.titles) << c.name;
  // A null reply counts as no titles above, so it passes when the case expects none.
  if (!actions) return;
  const std::vector<std::string> before = lsptest::Compile(s.files);
  for (const CodeAction& a : *actions) {
    if (!a.Title.starts_with("import ") || !a.Edit) continue;
    // Fatal, since the next checks read the first element. It leaves only this function, so the
    // remaining cases of the table still run.
    ASSERT_EQ(a.Diagnostics.size(), 1u) << c.name;
    // "import { " is 9 characters long, so the name runs from offset 9 to the next space: "import
    // { twice } from ..." gives twice.
    const std::string name = a.Title.substr(9, a.Title.find(' ', 9) - 9);
    EXPECT_EQ(a.Diagnostics[0].Code, "undefinedName");
    EXPECT_EQ(a.Diagnostics[0].Message, "undefined name \"" + name + "\"");
    // The fixed program loses exactly the diagnostics of that name (the new line moves the
    // others down, so places are not compared).
    std::vector<std::string> want;
    for (const std::string& d : unplaced(before)) {
      // Drops every diagnostic of the name, since one import cures all its uses, and keeps the
      // others in order. Anything new that the edit causes makes the lists differ.
      if (d != "undefinedName: undefined name \"" + name + "\"") want.push_back(d);
    }
    EXPECT_EQ(unplaced(lsptest::Compile(lsptest::Apply(s, *a.Edit))), want)
        << c.name << ": " << a.Title;
  }
}

// Begins with its own file header, so it can follow any main text that ends in a line feed. Put in
// front, it needs a main.osk header after it. The function hidden is there to show that names
// without export are not offered.
constexpr std::string_view kLib =
    "// --- lib.osk\n"
    "export fn twice(x: i32) i32 { return x * 2 }\n"
    "export fn half(x: i32) i32 { return x / 2 }\n"
    "fn hidden() i32 { return 0 }\n";

// Title order is part of the check: names come as they stand in the selection, and the offers for
// one name are sorted by specifier.
TEST(ImportActions, Table) {
  const ImportCase cases[] = {
      {"a name of an open document that no file imports",
       "fn f() i32 {\n  return [|twice|](2)\n}\n" + std::string(kLib),
       "import { twice } from \"./lib\"\n"},
      {"a cursor just at the end of the name",
       "fn f() i32 {\n  return twice@|(2)\n}\n" + std::string(kLib),
       "import { twice } from \"./lib\"\n"},
      {"a name that is not exported is not offered",
       "fn f() i32 {\n  return [|hidden|]()\n}\n" + std::string(kLib), ""},
      {"a selection without undefined names", "fn f() i32 {\n  return [|1|]\n}\n", ""},
      {"a name of a file the program loads: after the last import",
       "import { twice } from \"./lib\"\n\nfn f() i32 {\n  return twice([|half|](4))\n}\n" +
           std::string(kLib),
       "import { half } from \"./lib\"\n"},
      {"two names in the selection: two groups, each by specifier",
       "fn f() i32 {\n  return [|twice(half(8))|]\n}\n" + std::string(kLib) +
           "// --- sub/other.osk\nexport fn twice(x: i32) i32 { return x }\n",
       "import { twice } from \"./lib\"\nimport { twice } from \"./sub/other\"\n"
       "import { half } from \"./lib\"\n"},
      {"an import that ends the text",
       std::string(kLib) +
           "// --- main.osk\nfn f() i32 { return [|twice|](half(2)) }\nimport { half } from \"./lib\"",
       "import { twice } from \"./lib\"\n"},
      {"from a sub-directory to the top",
       "// --- app/main.osk\nfn f() i32 {\n  return [|twice|](2)\n}\n" + std::string(kLib),
       "import { twice } from \"../lib\"\n"},
      {"a name exported by a package file: its package name",
       "import { Template } from \"@fmt\"\ncon W = [|Writer|]\n",
       "import { Writer } from \"@io\"\n"},
  };
  for (const ImportCase& c : cases) checkImports(c);
}

TEST(ImportActions, InsertionPlace) {
  struct Case {
    std::string name, text, edit;
  };
  const Case cases[] = {
      {"no import: the first line", "fn f() i32 {\n  return [|twice|](2)\n}\n" + std::string(kLib),
       "1:1 \"import { twice } from \\\"./lib\\\"\\n\""},
      {"after the last import",
       "import { half } from \"./lib\"\nimport {\n  Template,\n} from \"@fmt\"\nfn f() i32 {\n  "
       "return [|twice|](2)\n}\n" +
           std::string(kLib),
       "5:1 \"import { twice } from \\\"./lib\\\"\\n\""},
      {"an import that ends the text: a line of its own after it",
       std::string(kLib) +
           "// --- main.osk\nfn f() i32 { return [|twice|](half(2)) }\nimport { half } from \"./lib\"",
       "2:29 \"\\nimport { twice } from \\\"./lib\\\"\\n\""},
  };
  for (const Case& c : cases) {
    const lsptest::Selection s = ParseSelection(c.text);
    const auto actions = ActionsAt(s);
    std::string got;
    if (actions) {
      for (const CodeAction& a : *actions) {
        if (!a.Title.starts_with("import ") || !a.Edit) continue;
        // Looks at one document's edits only. They are joined without a separator, so a second
        // edit or a second import action would break the match.
        for (const TextEdit& e : a.Edit->Changes.begin()->second) {
          // Protocol positions count from zero; adding 1 gives the usual line and column. Quote
          // makes the line feeds visible, which is why the expected texts are escaped twice.
          got += std::to_string(e.Range.Start.Line + 1) + ":" +
                 std::to_string(e.Range.Start.Character + 1) + " " + Quote(e.NewText);
        }
      }
    }
    EXPECT_EQ(got, c.edit) << c.name;
  }
}

}  // namespace
}  // namespace osk::lsp
