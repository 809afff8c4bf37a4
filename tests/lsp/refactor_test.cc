// Extract variable, extract function and inline variable through the session. Each offered
// refactoring is applied and the program compiled again: its diagnostics are what they were.
#include "lsp/refactor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions_fixture.h"

namespace osk::lsp {
namespace {

using lsptest::ActionsAt;
using lsptest::ParseSelection;

// The bare name wins whenever it is free, even if "extracted1" is taken. Otherwise the number
// counts up from 1 to the first free name, so with "extracted" and "extracted1" both taken the
// result is "extracted2".
TEST(FreshName, Table) {
  EXPECT_EQ(FreshName("extracted", {}), "extracted");
  EXPECT_EQ(FreshName("extracted", {"extracted"}), "extracted1");
  EXPECT_EQ(FreshName("extracted", {"extracted", "extracted1"}), "extracted2");
  EXPECT_EQ(FreshName("extracted", {"extracted1"}), "extracted");
}

// Just the first line gets the indent, and later lines keep what they have. That suits a selection
// that begins after its first line's blanks. A blank first line is left alone, and an empty text
// stays empty.
TEST(IndentBlock, Table) {
  EXPECT_EQ(IndentBlock("a()\n  b()", "  "), "  a()\n  b()");
  EXPECT_EQ(IndentBlock("a()", "\t"), "\ta()");
  EXPECT_EQ(IndentBlock("  \nb()", "  "), "  \nb()");
  EXPECT_EQ(IndentBlock("", "  "), "");
}

struct Case {
  std::string name;
  std::string text;
  // A line reads "[refactor.extract] Extract variable: extracted", the kind in brackets before the
  // title. Empty means that no refactoring may be offered.
  std::string want;  // the refactoring titles, one per line
};

// The refactorings offered for the selection, each applied: the edited text must compile to the
// diagnostics the program had before. The edited main.osk of the action whose title is `show`
// is returned.
std::string refactorings(const lsptest::Selection& s,
                         const std::optional<std::vector<CodeAction>>& actions,
                         const std::string& name) {
  // The result is the list of kinds and titles; the edited texts are compiled here but not
  // returned. Use `after` to look at an edited text.
  std::string out;
  if (!actions) return out;
  // The baseline for every action: each one is applied to the unedited files, so the actions do
  // not build on each other.
  const std::vector<std::string> before = lsptest::Compile(s.files);
  for (const CodeAction& a : *actions) {
    // The prefix takes in both "refactor.extract" and "refactor.inline" and passes over the quick
    // fixes.
    if (!a.Kind.starts_with("refactor")) continue;
    out += "[" + a.Kind + "] " + a.Title + "\n";
    if (!a.Edit) {
      // The title is already in the list, so a refactoring without an edit fails here and does not
      // blur the comparison of titles.
      ADD_FAILURE() << name << ": no edit for " << a.Title;
      continue;
    }
    const auto edited = lsptest::Apply(s, *a.Edit);
    EXPECT_EQ(lsptest::Compile(edited), before) << name << ": " << a.Title << "\n"
                                                << edited.at(s.file);
  }
  return out;
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const lsptest::Selection s = ParseSelection(c.text);
    // The order of the titles counts. Where both kinds are offered, the extraction stands before
    // the inlining.
    EXPECT_EQ(refactorings(s, ActionsAt(s), c.name), c.want) << c.name;
  }
}

// The text of main.osk after the action with that title.
std::string after(std::string_view text, std::string_view title) {
  const lsptest::Selection s = ParseSelection(text);
  const auto a = lsptest::ActionTitled(ActionsAt(s), title);
  // A missing action gives "", which then fails the caller's comparison with the wanted text
  // instead of dereferencing nothing.
  if (!a || !a->Edit) return "";
  return lsptest::Apply(s, *a->Edit).at(s.file);
}

constexpr std::string_view kHelpers = "fn g(x: i32) i32 {\n  return x\n}\n";

// An extracted value moves to a line of its own before the statement, where it is worked out once
// and unconditionally. So it is refused where evaluation is conditional, repeated or later: the
// right operand of &&, a loop's condition, the condition of an else-if. In the function literal
// the expression reads b, which exists only inside that literal. A statement that shares its line
// with the function's opening brace leaves no line start to insert at.
TEST(ExtractVariable, Offered) {
  check({
      {"a sum", std::string(kHelpers) + "fn f(a: i32) i32 {\n  return g([|a + 1|])\n}\n",
       "[refactor.extract] Extract variable: extracted\n"},
      {"a call", std::string(kHelpers) + "fn f(a: i32) i32 {\n  return [|g(a)|] + 1\n}\n",
       "[refactor.extract] Extract variable: extracted\n"},
      {"a plain name is not", std::string(kHelpers) + "fn f(a: i32) i32 {\n  return g([|a|])\n}\n",
       ""},
      {"the right operand of && is not",
       "fn f(a: bool, b: i32) bool {\n  return a && [|b > 1|]\n}\n", ""},
      {"the whole condition is", "fn f(a: bool, b: i32) bool {\n  return [|a && b > 1|]\n}\n",
       "[refactor.extract] Extract variable: extracted\n"},
      {"the names taken already are not",
       "fn f(extracted: i32, extracted1: i32) i32 {\n  return [|extracted + extracted1|]\n}\n",
       "[refactor.extract] Extract variable: extracted2\n"},
      {"a call standing as its own statement is not (it is a statement to extract)",
       std::string(kHelpers) + "fn f(a: i32) i32 {\n  [|g(a)|]\n  return a\n}\n",
       "[refactor.extract] Extract function: extracted\n"},
      {"a statement that does not begin its line is not",
       std::string(kHelpers) + "fn f(a: i32) i32 { return g([|a + 1|]) }\n", ""},
      {"the body of a function literal is not",
       "fn f(a: i32) i32 {\n  con h = (b: i32) i32 => { return [|b + a|] }\n  return h(1)\n}\n",
       ""},
      {"the condition of a loop is not",
       "fn f(n: i32) i32 {\n  mut i = 0\n  for [|i + 1|] < n {\n    i = i + 1\n  }\n  return i\n}\n",
       ""},
      {"a later condition of an if chain is not",
       "fn f(a: i32) i32 {\n  if a > 1 {\n    return 1\n  } else if [|a + 2|] > 5 {\n    return 2\n"
       "  }\n  return 3\n}\n",
       ""},
  });
}

TEST(ExtractVariable, Edits) {
  // The new declaration takes the indentation of the statement it is put in front of.
  EXPECT_EQ(after(std::string(kHelpers) + "fn f(a: i32) i32 {\n  return g([|a + 1|])\n}\n",
                  "Extract variable: extracted"),
            std::string(kHelpers) +
                "fn f(a: i32) i32 {\n  con extracted = a + 1\n  return "
                "g(extracted)\n}\n");

  // An expression over two lines moves the name down by two: its own line break and the new
  // line's.
  const lsptest::Selection s =
      ParseSelection(std::string(kHelpers) + "fn f(a: i32) i32 {\n  return g([|a +\n    1|])\n}\n");
  const auto a = lsptest::ActionTitled(ActionsAt(s), "Extract variable: extracted");
  // The command is what lets the client start a rename once the edit is in place, so its position
  // has to be right for the edited text, not for the original.
  ASSERT_TRUE(a && a->Command);
  EXPECT_EQ(a->Command->Identifier, "osk.renameAfterExtract");
  EXPECT_EQ(a->Command->Title, "Rename extracted variable");
  // Checked before the arguments are indexed. They are the document's URI and then the position.
  ASSERT_EQ(a->Command->Arguments.size(), 2u);
  EXPECT_EQ(std::get<std::string>(a->Command->Arguments[0]), s.URI());
  const Position p = std::get<Position>(a->Command->Arguments[1]);
  EXPECT_EQ(p.Line, 4 + 2);
  EXPECT_EQ(p.Character, 11);
}

// The refused cases are those where moving the statements would change their meaning. A return
// would leave the new function instead of f, a constant declared inside would be out of reach of
// the later "return c", and an assignment would have to change the caller's t. A compile-time type
// parameter on the enclosing function rules the extraction out even though the selection does not
// mention T. Inlining is judged separately, so it can be offered where extracting is not.
TEST(ExtractFunction, Offered) {
  check({
      {"two statements reading two outer locals",
       std::string(kHelpers) +
           "fn f(a: i32) i32 {\n  con b = a * 2\n  [|con c = g(a)\n  g(b + c)|]\n  return b\n}\n",
       "[refactor.extract] Extract function: extracted\n[refactor.inline] Inline variable: c\n"},
      {"a loop variable read inside the loop becomes a parameter",
       std::string(kHelpers) +
           "fn f(n: i32) i32 {\n  for i in 0..n {\n    [|g(i + n)|]\n  }\n  return n\n}\n",
       "[refactor.extract] Extract function: extracted\n"},
      {"a return inside is not",
       "fn f(a: i32) i32 {\n  [|if a > 1 {\n    return 1\n  }|]\n  return 2\n}\n", ""},
      {"a constant used after the selection is not",
       std::string(kHelpers) + "fn f(a: i32) i32 {\n  [|con c = g(a)|]\n  return c\n}\n",
       "[refactor.inline] Inline variable: c\n"},
      {"an assignment to an outer variable is not",
       "fn f(a: i32) i32 {\n  mut t = 0\n  [|t = a + 1|]\n  return t\n}\n", ""},
      {"a compile-time type parameter is not",
       "fn f(known T: type, a: i32) i32 {\n  con b = a\n  [|con c = b + 1|]\n  return b\n}\n", ""},
  });
}

TEST(ExtractFunction, Edits) {
  // The outer locals a and b become parameters, while c is declared inside the selection and stays
  // in the body. The new function goes after the closing brace of the enclosing one. The selection
  // starts behind its first line's two blanks, and the wanted body has them back.
  EXPECT_EQ(after(std::string(kHelpers) +
                      "fn f(a: i32) i32 {\n  con b = a * 2\n  [|con c = g(a)\n  g(b + c)|]\n  "
                      "return b\n}\n",
                  "Extract function: extracted"),
            std::string(kHelpers) +
                "fn f(a: i32) i32 {\n  con b = a * 2\n  extracted(a, b)\n  return b\n}\n"
                "fn extracted(a: i32, b: i32) {\n  con c = g(a)\n  g(b + c)\n}\n\n");
}

// These cases mark a bare cursor with "@|" instead of a selection. Inlining takes a `con` with a
// single name and exactly one use, not exported and alone on its line. With two uses the value
// would be computed twice, and an exported name can be read by other files.
TEST(InlineVariable, Offered) {
  check({
      {"a constant used once",
       std::string(kHelpers) + "fn f(a: i32) i32 {\n  con @|t = a + 1\n  return g(t)\n}\n",
       "[refactor.inline] Inline variable: t\n"},
      {"from its use",
       std::string(kHelpers) + "fn f(a: i32) i32 {\n  con t = a + 1\n  return g(@|t)\n}\n",
       "[refactor.inline] Inline variable: t\n"},
      {"used twice",
       std::string(kHelpers) + "fn f(a: i32) i32 {\n  con @|t = a + 1\n  return g(t) + t\n}\n", ""},
      {"declared mut",
       std::string(kHelpers) + "fn f(a: i32) i32 {\n  mut @|t = a + 1\n  return g(t)\n}\n", ""},
      {"declared by a pattern",
       "fn f(p: (i32, i32)) i32 {\n  con (@|a, b) = p\n  return a + b\n}\n", ""},
      {"exported", "export con @|limit = 3\nfn f() i32 {\n  return limit\n}\n", ""},
      {"on a line with other code",
       std::string(kHelpers) + "fn f(a: i32) i32 { con @|t = a + 1\n  return g(t)\n}\n", ""},
  });
}

TEST(InlineVariable, Edits) {
  // The value is put in with parentheses of its own, so it keeps its grouping whatever surrounds
  // the use. That gives the double pair in "g((a + 1))". The declaration's line goes as a whole,
  // with no blank line left behind.
  EXPECT_EQ(
      after(std::string(kHelpers) + "fn f(a: i32) i32 {\n  con @|t = a + 1\n  return g(t)\n}\n",
            "Inline variable: t"),
      std::string(kHelpers) + "fn f(a: i32) i32 {\n  return g((a + 1))\n}\n");
}

}  // namespace
}  // namespace osk::lsp
