// Hover, inlay hints and folding ranges at a cursor, rendered as text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lsp/completion.h"
#include "lsp/feature_fixture.h"
#include "lsp/folding.h"
#include "lsp/hover.h"
#include "lsp/inlay.h"
#include "lsp/positions.h"
#include "token/token.h"

namespace osk::lsp {
namespace {

using lsptest::Open;
using lsptest::Program;

std::string pos(const Position& p) {
  return std::to_string(p.Line + 1) + ":" + std::to_string(p.Character + 1);
}

// The hover's Markdown, then " @" and its range (1-based line:column, UTF-16); "null" for none.
std::string hoverAt(std::string_view fixture) {
  Program p = Open(fixture);
  if (p.c == nullptr) return "no program";
  const Position at = p.CursorPosition();
  const auto h = HoverAt(*p.c, p.CursorURI(), p.docs, at.Line, at.Character);
  if (!h) return "null";
  std::string out = h->Contents.Kind + ": " + h->Contents.Value;
  if (h->Range) out += " @" + pos(h->Range->Start) + "-" + pos(h->Range->End);
  return out;
}

struct Row {
  std::string fixture;
  std::string want;
};

TEST(Hover, TypesSignaturesDocumentationAndSugar) {
  const std::string point = R"(struct Point {
  pub x: i32,
  pub y: i32,
}
/// The length along both axes.
fn (p: Point) manhattan() i32 {
  return p.x + p.y
}
)";
  const std::vector<Row> rows = {
      // A local without documentation: its printed type alone.
      {point + "fn main() !u8 {\n  con total = 4\n  con t2 = to@|tal\n  return Ok(0)\n}\n",
       "markdown: ```osk\ni32\n``` @11:12-11:17"},
      // The method name of a member access: the method's header and its documentation; the
      // range covers the name only.
      {point + "fn main() !u8 {\n  con q = Point{ x: 1, y: 2 }\n  con n = q.manh@|attan()\n  "
               "return Ok(0)\n}\n",
       "markdown: ```osk\nfn manhattan() i32\n```\n\n---\n\nThe length along both axes. "
       "@11:13-11:22"},
      // A function imported from another file: its signature and documentation.
      {"import { twice } from \"./lib\"\nfn main() !u8 {\n  con n = twi@|ce(2)\n  "
       "return Ok(0)\n}\n// --- lib.osk\n/// Doubles n.\nexport fn twice(n: i32) i32 {\n  "
       "return n * 2\n}\n",
       "markdown: ```osk\nfn twice(n: i32) i32\n```\n\n---\n\nDoubles n. @3:11-3:16"},
      // The name of a declaration: the declaration's type, over the whole declaration.
      {"fn f() i32 {\n  con l@|ocal = 2\n  return local\n}\n",
       "markdown: ```osk\ni32\n``` @2:3-2:16"},
      // A documented function's own name: its header and documentation.
      {"/// Doubles n.\nfn tw@|ice(n: i32) i32 {\n  return n * 2\n}\n",
       "markdown: ```osk\nfn twice(n: i32) i32\n```\n\n---\n\nDoubles n. @2:1-4:2"},
      {"/// The limit.\ncon li@|mit = 2\n",
       "markdown: ```osk\ni32\n```\n\n---\n\nThe limit. @2:1-2:14"},
      // An optional type as written: what the sugar stands for and the instance it made.
      {"fn f(x: @|?i32) i32 {\n  return 1\n}\n",
       "markdown: optional type — `?T`\n\n```osk\n?i32\n``` @1:9-1:13"},
      {"error Bad { Oops \"oops\" }\nfn f() Bad@|!i32 {\n  return Ok(1)\n}\n",
       "markdown: error union — `E!T` (E error set, T success)\n\n```osk\nBad!i32\n``` "
       "@2:8-2:15"},
      {"fn f() @|!i32 {\n  return Ok(1)\n}\n",
       "markdown: error union — `!T` (inferred error set, T success)\n\n```osk\n!i32\n``` "
       "@1:8-1:12"},
      // Nothing with a type under the cursor.
      {"fn f(x: i32) i32 {\n  return 1\n}\n@|\nfn g() {\n}\n", "null"},
      {"fn f(x: i32) i32 {\n  re@|turn 1\n}\n", "null"},
  };
  for (const Row& r : rows) EXPECT_EQ(hoverAt(r.fixture), r.want) << r.fixture;
}

std::string hintsOf(std::string_view fixture, Range range = {}) {
  Program p = Open(fixture);
  if (p.c == nullptr) return "no program";
  const auto hints = InlayHintsAt(*p.c, p.URI("main.osk"), p.docs, range);
  if (!hints) return "null";
  std::string out;
  for (const InlayHint& h : *hints) {
    if (!out.empty()) out += " | ";
    out += pos(h.Position) + " " + h.Label;
  }
  return out;
}

TEST(InlayHints, InferredTypesAfterNamesAndHoles) {
  const std::string program = R"(fn main() !u8 {
  con a = 1
  con b: i64 = 2
  con f = (x: i32) i32 => x
  con p: _ = 5
  mut c = a + 1
  return Ok(0)
}
)";
  EXPECT_EQ(hintsOf(program), "2:8 : i32 | 6:8 : i32 | 5:11 i32");
  // One line of the document; a hint at the range's very end counts.
  EXPECT_EQ(hintsOf(program, {{5, 0}, {5, 7}}), "6:8 : i32");
  EXPECT_EQ(hintsOf(program, {{2, 0}, {2, 99}}), "");
  // The declarations a template literal stands for are written nowhere: no hint for them.
  EXPECT_EQ(hintsOf("import { Writer } from \"@io\"\nimport { Template } from \"@fmt\"\n"
                    "fn show(n: i32) Template {\n  con t = $\"n is ${n}!\"\n  return t\n}\n"),
            "4:8 : Template");
  // Nothing was recorded in a branch no frame runs: no hint.
  EXPECT_EQ(hintsOf("fn f() {\n  if false {\n    con a = 1\n  }\n}\n"), "");
}

std::string foldsOf(std::string_view fixture) {
  Program p = Open(fixture);
  if (p.c == nullptr) return "no program";
  const auto ranges = FoldingAt(*p.c, p.URI("main.osk"), p.docs);
  if (!ranges) return "null";
  std::string out;
  for (const FoldingRange& r : *ranges) {
    if (!out.empty()) out += " ";
    out += std::to_string(r.StartLine) + "-" + std::to_string(r.EndLine);
  }
  return out;
}

TEST(Folding, MultiLineBlocksAndTypeLiterals) {
  EXPECT_EQ(foldsOf("struct P {\n  x: i32,\n}\nenum E { A, B }\n"
                    "fn f() i32 {\n  if true { return 1 }\n  for {\n    return 2\n  }\n}\n"),
            "0-2 4-9 6-8");
}

TEST(Features, DocumentsOfNoProgramAnswerNull) {
  Program p = Open("fn f() i32 {\n  return 1\n}\n");
  ASSERT_NE(p.c, nullptr);
  EXPECT_EQ(FoldingAt(*p.c, "file:///elsewhere/x.osk", p.docs), std::nullopt);
  EXPECT_EQ(InlayHintsAt(*p.c, "file:///elsewhere/x.osk", p.docs, {}), std::nullopt);
}

// Every feature answers at every position of whole, half-typed and broken texts, past the ends
// of lines and of the text included.
TEST(Features, AnswerEverywhereInBrokenText) {
  const std::vector<std::string> texts = {
      "import { a, } from \"./\nstruct S { x: i32, y: }\nfn (s: S) m(k: S) S {\n  return s.\n}\n"
      "fn f(a: ?i32, b: !S) i32 {\n  con t = S{ x: 1, y: \n  if a {\n  return t.x +\n}\n",
      "con = \"unterminated\nenum E { A(, B }\nfn g() { for x in 0.. { g(1, 2,, ) } }\n"
      "fn h(known T: type) Box(T { return struct { v: T } }\n@@@ ) ] } { ( [ . : ; ,\n",
      "fn main() !u8 {\n  con é = 1\n  con s = \"😀\".\n  return Ok(s@|)\n}\n",
  };
  for (const std::string& text : texts) {
    Program p = Open(text);
    ASSERT_NE(p.c, nullptr);
    const std::string uri = p.URI("main.osk");
    const std::string& body = p.files.at("main.osk");
    const token::LineMap lines = token::NewLineMap(body);
    for (std::int64_t off = 0; off <= static_cast<std::int64_t>(body.size()); ++off) {
      const Position at = LSPPosition(lines, off);
      for (const Position& q : {at, Position{at.Line, at.Character + 40}}) {
        EXPECT_TRUE(CompletionAt(*p.c, uri, p.docs, q.Line, q.Character).has_value());
        HoverAt(*p.c, uri, p.docs, q.Line, q.Character);
      }
    }
    EXPECT_TRUE(CompletionAt(*p.c, uri, p.docs, 9999, 0).has_value());
    EXPECT_TRUE(InlayHintsAt(*p.c, uri, p.docs, {}).has_value());
    EXPECT_TRUE(FoldingAt(*p.c, uri, p.docs).has_value());
  }
}

}  // namespace
}  // namespace osk::lsp
