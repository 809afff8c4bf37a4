// Quick fixes through the session: "did you mean" replacements, missing struct literal fields
// and missing switch arms. Every fix is applied and the program compiled again: the diagnostics
// it was offered for are gone and nothing new appears.
#include "lsp/quickfix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actions_fixture.h"
#include "base/format.h"

namespace osk::lsp {
namespace {

using lsptest::ActionsAt;
using lsptest::ParseSelection;

// A swap of two neighbouring letters counts as two edits, not one: "ab" to "ba" is 2, and so is
// "lenght" to "length". An empty string is as far from "abc" as that string is long, 3.
TEST(EditDistance, Table) {
  struct Case {
    std::string a, b;
    std::size_t want;
  };
  const Case cases[] = {
      {"lenght", "length", 2}, {"lenght", "len", 3},     {"", "abc", 3},  {"abc", "", 3},
      {"same", "same", 0},     {"kitten", "sitting", 3}, {"ab", "ba", 2}, {"x", "y", 1},
  };
  // Both argument orders are checked, so the distance has to be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

// The quick fixes offered for the selection: "title => the edited line(s)".
struct FixCase {
  std::string name;
  std::string text;
  std::string want;  // titles of the quick fixes, one per line
};

// An absent action list and a list without quick fixes both give "", so a case that wants ""
// accepts either.
std::string quickFixes(const std::optional<std::vector<CodeAction>>& actions) {
  std::string out;
  if (!actions) return out;
  for (const CodeAction& a : *actions) {
    // Import fixes carry the same kind and are left out by title, here and in checkApplied, so the
    // tables need not list them.
    if (a.Kind == "quickfix" && !a.Title.starts_with("import ")) out += a.Title + "\n";
  }
  return out;
}

// Applies every quick fix on its own: the diagnostics it names are gone afterwards and no other
// diagnostic changed.
void checkApplied(const FixCase& c, const lsptest::Selection& s,
                  const std::optional<std::vector<CodeAction>>& actions) {
  if (!actions) return;
  // Compiled once, ahead of the loop: each fix is applied to the original files, never on top of
  // another fix.
  const std::vector<std::string> before = lsptest::Compile(s.files);
  for (const CodeAction& a : *actions) {
    if (a.Kind != "quickfix" || a.Title.starts_with("import ") || !a.Edit) continue;
    // A fix that names no diagnostic leaves nothing to compare. The assertion returns from this
    // helper alone, so checkFixes goes on with its next case.
    ASSERT_FALSE(a.Diagnostics.empty()) << a.Title;
    // The compiler lists one diagnostic per place: the others of that place go with it.
    std::vector<std::string> want = before;
    for (const Diagnostic& d : a.Diagnostics) {
      EXPECT_EQ(d.Source, "osk");
      const std::string place = s.file + ":" + std::to_string(d.Range.Start.Line + 1) + ":" +
                                std::to_string(d.Range.Start.Character + 1) + " " + d.Code + ": ";
      std::erase_if(want, [&](const std::string& w) { return w.starts_with(place); });
    }
    // Something must have been removed. If the prefix matched nothing, `want` would equal
    // `before`, and an edit that repairs nothing would pass the comparison below.
    EXPECT_LT(want.size(), before.size()) << c.name << ": " << a.Title;
    const auto edited = lsptest::Apply(s, *a.Edit);
    // The lines carry their positions, so a diagnostic that remains has to keep its line and
    // column. A case whose fix adds lines above an unrelated diagnostic would fail here.
    EXPECT_EQ(lsptest::Compile(edited), want) << c.name << ": " << a.Title << "\n"
                                              << edited.at(s.file);
  }
}

// The titles are compared in the order offered. A mismatch does not stop the case: the fixes that
// were offered are still applied and compiled.
void checkFixes(const std::vector<FixCase>& cases) {
  for (const FixCase& c : cases) {
    const lsptest::Selection s = ParseSelection(c.text);
    const auto actions = ActionsAt(s);
    EXPECT_EQ(quickFixes(actions), c.want) << c.name;
    checkApplied(c, s, actions);
  }
}

// For "abcx", the names "abc", "abcd" and "abce" are each one edit away and "abxd" is two, so the
// limit of three cuts "abxd" off. "lenght" is two edits from "length" but three from "len".
TEST(QuickFix, DidYouMean) {
  checkFixes({
      {"distance 2 is offered, distance 3 is not",
       "fn f(length: i32, len: i32) i32 {\n  return [|lenght|]\n}\n", "Change to \"length\"\n"},
      {"three at most, nearest first, equal distances by name",
       "fn f(abcd: i32, abce: i32, abxd: i32, abc: i32) i32 {\n  return [|abcx|]\n}\n",
       "Change to \"abc\"\nChange to \"abcd\"\nChange to \"abce\"\n"},
      {"an enum variant of another file",
       "import { Color } from \"./colors\"\nfn f() Color {\n  return [|Rde|]\n}\n"
       "// --- colors.osk\nexport enum Color { Red, Green }\n",
       "Change to \"Red\"\n"},
      {"nothing near", "fn f() i32 {\n  return [|zzzzzz|]\n}\n", ""},
  });
}

// Put in front of every struct literal case. The wanted placeholders Light and Small(0) name
// variants declared here, so changing these enums changes what the tables must say.
constexpr std::string_view kPoint =
    "struct Point {\n  x: i32,\n  y: i32,\n  z: i32,\n}\n"
    "enum Shade { Light, Dark }\n"
    "enum Size { Small(i32), Big(bool, f64) }\n"
    "struct Style {\n  shade: Shade,\n  size: Size,\n  on: bool,\n  ratio: f64,\n  mark: char,\n}\n";

// The title lists the missing names alphabetically, as in "mark, on, shade, size", while the
// inserted entries follow the declaration: shade, size, on, mark.
TEST(QuickFix, MissingFields) {
  checkFixes({
      {"the fields after the given one, with a comma",
       std::string(kPoint) + "fn f() Point {\n  return [|Point{ x: 1 }|]\n}\n",
       "Add missing field(s): y, z\n"},
      {"empty braces: one blank on each side",
       std::string(kPoint) + "fn f() Point {\n  return [|Point{}|]\n}\n",
       "Add missing field(s): x, y, z\n"},
      {"after a trailing comma, no comma of its own",
       std::string(kPoint) + "fn f() Point {\n  return [|Point{\n    y: 2,\n  }|]\n}\n",
       "Add missing field(s): x, z\n"},
      {"enum, bool, float and char fields",
       std::string(kPoint) + "fn f() Style {\n  return [|Style{ ratio: 1.0 }|]\n}\n",
       "Add missing field(s): mark, on, shade, size\n"},
  });
}

// The literal after its fix, for each way of writing it.
TEST(QuickFix, MissingFieldEntries) {
  struct Case {
    std::string name, literal, title, want;
  };
  // The blanks are part of what is pinned. In "Point{ x: 1 }" the entries go directly before the
  // brace, so the old blank ends up before the new comma and none is left before the brace. Over
  // several lines the entries take the indentation of the given field, four blanks here; with no
  // field given they stand four deeper than the closing brace.
  const Case cases[] = {
      {"one given: a comma, a blank, the others", "Point{ x: 1 }", "y, z",
       "Point{ x: 1 , y: 0, z: 0}"},
      {"empty braces", "Point{}", "x, y, z", "Point{ x: 0, y: 0, z: 0 }"},
      {"placeholders of each type", "Style{ ratio: 1.0 }", "mark, on, shade, size",
       "Style{ ratio: 1.0 , shade: Light, size: Small(0), on: false, mark: '0'}"},
      {"over several lines: a line each, with its comma", "Point{\n    y: 2,\n  }", "x, z",
       "Point{\n    y: 2,\n    x: 0,\n    z: 0,\n  }"},
      {"over several lines, the brace after the last field", "Point{\n    y: 2, }", "x, z",
       "Point{\n    y: 2, x: 0, z: 0, }"},
      {"over several lines, none given", "Point{\n  }", "x, y, z",
       "Point{\n      x: 0,\n      y: 0,\n      z: 0,\n  }"},
  };
  for (const Case& c : cases) {
    // The return type is the literal's text up to its brace, so "Point{ x: 1 }" is returned from
    // "fn f() Point". It has to fit, since the result must compile without diagnostics.
    const lsptest::Selection s =
        ParseSelection(std::string(kPoint) + "fn f() " + c.literal.substr(0, c.literal.find('{')) +
                       " {\n  return [|" + c.literal + "|]\n}\n");
    const auto fix = lsptest::ActionTitled(ActionsAt(s), "Add missing field(s): " + c.title);
    // Needed before the edit is dereferenced. It leaves the whole test, so the cases after a
    // failing one do not run.
    ASSERT_TRUE(fix && fix->Edit) << c.name;
    const std::string text = lsptest::Apply(s, *fix->Edit).at("main.osk");
    // The "return " in front and the line break behind pin both ends of the literal, so extra text
    // on either side fails.
    EXPECT_NE(text.find("return " + c.want + "\n"), std::string::npos) << c.name << "\n" << text;
    // Stricter than checkApplied: no diagnostic at all may remain, so each placeholder must have
    // its field's type.
    EXPECT_EQ(lsptest::Compile(lsptest::Apply(s, *fix->Edit)), std::vector<std::string>{})
        << c.name << "\n"
        << text;
  }
}

constexpr std::string_view kKinds = "enum Kind { Plain, Sized(i32), Named(bool) }\nfn use() {\n}\n";

// Missing arms are titled in declaration order, unlike the missing fields: "Plain, Named", which
// sorted by name would be the other way round.
TEST(QuickFix, MissingArms) {
  checkFixes({
      {"a plain variant and one with a payload",
       std::string(kKinds) + "fn f(k: Kind) {\n  [|switch k {\n    Sized(n): use(),\n  }|]\n}\n",
       "Add missing arm(s): Plain, Named\n"},
      {"arms indented by a tab",
       std::string(kKinds) + "fn f(k: Kind) {\n\t[|switch k {\n\t\tPlain: use(),\n\t}|]\n}\n",
       "Add missing arm(s): Sized, Named\n"},
      {"a closing brace after the last arm on its line",
       std::string(kKinds) +
           "fn f(k: Kind) {\n  [|switch k {\n    Plain: use(),\n    Sized(n): use(), }|]\n}\n",
       "Add missing arm(s): Named\n"},
      {"a switch on one line gets none",
       std::string(kKinds) + "fn f(k: Kind) {\n  [|switch k { Plain: use() }|]\n}\n", ""},
  });
}

TEST(QuickFix, MissingArmLines) {
  const lsptest::Selection s = ParseSelection(
      std::string(kKinds) + "fn f(k: Kind) {\n\t[|switch k {\n\t\tSized(n): use(),\n\t}|]\n}\n");
  const auto fix = lsptest::ActionTitled(ActionsAt(s), "Add missing arm(s): Plain, Named");
  ASSERT_TRUE(fix && fix->Edit);
  const std::string text = lsptest::Apply(s, *fix->Edit).at("main.osk");
  // The searched text runs from the existing arm to the closing brace. It pins where the arms go,
  // their order, the two tabs taken over from the arm above, and the pattern that stands for a
  // payload.
  EXPECT_NE(text.find("\t\tSized(n): use(),\n\t\tPlain: {  },\n\t\tNamed(value: _): {  },\n\t}"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace osk::lsp
