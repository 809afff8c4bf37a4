// Where the cursor stands: the classification of a completion position, in the order its tests
// are tried, over whole and half-typed programs, and the byte scans it is built from.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ast/tree.h"
#include "lsp/completion_impl.h"
#include "lsp/feature_fixture.h"
#include "transform/context.h"
#include "transform/query/engine.h"

namespace osk::lsp {
namespace {

using lsptest::Open;
using lsptest::Program;

std::string className(CompletionClass c) {
  switch (c) {
    case CompletionClass::Expression:
      return "expression";
    case CompletionClass::Member:
      return "member";
    case CompletionClass::Operand:
      return "operand";
    case CompletionClass::Type:
      return "type";
    case CompletionClass::Statement:
      return "statement";
    case CompletionClass::ImportNames:
      return "import-names";
    case CompletionClass::ImportPath:
      return "import-path";
    case CompletionClass::TopLevel:
      return "top-level";
    case CompletionClass::StructLitField:
      return "struct-field";
    case CompletionClass::InString:
      return "in-string";
  }
  return "?";
}

// The class at the cursor, with the text the site points at: the dot's line for a member,
// the left operand's last byte, the import's path, the struct literal's type.
std::string classifyAt(std::string_view fixture) {
  Program p = Open(fixture);
  if (p.c == nullptr) return "no program";
  Completer c(p.c->Ctx(), p.c->Eng(), p.c->FileForURI(p.CursorURI()), p.CursorText());
  const CompletionSite site = c.classify(p.cursor);
  std::string out = className(site.Class);
  const std::string& text = p.CursorText();
  if (site.Class == CompletionClass::Member) out += " after=" + text.substr(site.DotOffset - 1, 2);
  if (site.Class == CompletionClass::Operand) out += " left=" + text.substr(site.OperandEnd, 1);
  if (site.Import != nullptr) out += " " + std::string(site.Import->Path);
  if (site.StructLit != nullptr) {
    const auto span = site.StructLit->Span;
    out += " " + text.substr(span.Start, text.find('{', span.Start) - span.Start);
  }
  return out;
}

constexpr std::string_view kDecls = R"(struct Point {
  pub x: i32,
  pub y: i32,
}
fn dist(p: Point, scale: i32) i32 {
  return p.x * scale
}
)";

std::string withDecls(std::string_view body) { return std::string(kDecls) + std::string(body); }

struct Row {
  std::string fixture;
  std::string want;
};

void checkRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(classifyAt(r.fixture), r.want) << r.fixture;
}

TEST(Classify, ImportsComeFirst) {
  const std::string lib =
      "// --- lib.osk\nexport fn a() i32 { return 1 }\nexport fn b() i32 { return 2 }\n";
  checkRows({
      // Inside the quoted path: the odd quote count does not make it a string position.
      {"import { a } from \"./li@|b\"\n" + lib, "import-path ./lib"},
      {"import { a } from \"./lib@|\"\n" + lib, "import-path ./lib"},
      {"import { a } from @|\"./lib\"\n" + lib, "import-path ./lib"},
      {"import { @| } from \"./lib\"\n" + lib, "import-names ./lib"},
      {"import { a, b@| } from \"./lib\"\n" + lib, "import-names ./lib"},
  });
}

TEST(Classify, StringsAndMemberDots) {
  checkRows({
      {withDecls("fn main() !u8 {\n  con s = \"ab@|\"\n  return Ok(0)\n}\n"), "in-string"},
      // A dot inside a string is no member dot.
      {withDecls("fn main() !u8 {\n  con s = \"a.@|\"\n  return Ok(0)\n}\n"), "in-string"},
      // An unclosed quote on the cursor's line.
      {withDecls("fn main() !u8 {\n  con s = \"ab@|\n  return Ok(0)\n}\n"), "in-string"},
      {withDecls("fn f(q: Point) i32 {\n  return q.@|\n}\n"), "member after=q."},
      {withDecls("fn f(q: Point) i32 {\n  return q.x@|\n}\n"), "member after=q."},
      // A space after the dot ends the identifier scan: no member dot.
      {withDecls("fn f(q: Point) i32 {\n  return q. x@|\n}\n"), "expression"},
  });
}

TEST(Classify, TypePositions) {
  checkRows({
      {withDecls("fn main() !u8 {\n  con q: Po@| = Point{ x: 1, y: 2 }\n  return Ok(0)\n}\n"),
       "type"},
      // After the annotation's colon, before its "=": the tree has no type there yet.
      {withDecls("fn main() !u8 {\n  con q: @| = Point{ x: 1, y: 2 }\n  return Ok(0)\n}\n"),
       "type"},
      {withDecls("fn g(a: @|) i32 {\n  return 1\n}\n"), "type"},
      // Inside a type node of a return type or payload (its end does not hold the offset).
      {withDecls("fn g(a: i32) P@|o {\n  return 1\n}\n"), "type"},
      {withDecls("struct S {\n  f: Po@|,\n}\n"), "type"},
      {withDecls("enum E {\n  A(P@|o),\n}\n"), "type"},
      // After a double colon, or the colon of a declaration that binds a pattern: no type.
      {withDecls("fn main() !u8 {\n  con q = a::@|\n  return Ok(0)\n}\n"), "expression"},
      {withDecls("fn main() !u8 {\n  con (a, b): @| = (1, 2)\n  return Ok(0)\n}\n"), "expression"},
      // After the "=" of an annotated declaration: an expression.
      {withDecls("fn main() !u8 {\n  con q: Point = @|\n  return Ok(0)\n}\n"), "expression"},
  });
}

TEST(Classify, StatementAndTopLevelStarts) {
  checkRows({
      {withDecls("fn main() !u8 {@|\n  return Ok(0)\n}\n"), "statement"},
      {withDecls("fn main() !u8 {\n  con a = 1; @|\n  return Ok(0)\n}\n"), "statement"},
      {withDecls("fn main() !u8 {\n  if true {\n  }\n  @|\n  return Ok(0)\n}\n"), "statement"},
      // After an identifier and a line feed: the previous line ended an expression statement.
      {withDecls("fn main() !u8 {\n  con a = 1\n  ret@|\n  return Ok(0)\n}\n"), "statement"},
      // After an identifier and spaces on the same line: no statement start.
      {withDecls("fn main() !u8 {\n  con a = 1\n  con b = a @|\n  return Ok(0)\n}\n"),
       "expression"},
      // The same tests outside every block.
      {"@|", "top-level"},
      {withDecls("@|"), "top-level"},
      {withDecls("st@|"), "top-level"},
      {withDecls("con z = dist @|\n"), "expression"},
  });
}

TEST(Classify, StructLiteralFields) {
  checkRows({
      {withDecls("fn main() !u8 {\n  con q = Point{ @| }\n  return Ok(0)\n}\n"),
       "struct-field Point"},
      {withDecls("fn main() !u8 {\n  con q = Point{ x: 1, @| }\n  return Ok(0)\n}\n"),
       "struct-field Point"},
      {withDecls("fn main() !u8 {\n  con q = Point{ x: 1, y@| }\n  return Ok(0)\n}\n"),
       "struct-field Point"},
      // At file scope too: the literal's brace opens no block.
      {withDecls("con q = Point{ @| }\n"), "struct-field Point"},
      // After a field's colon, and inside a field's value: no field position.
      {withDecls("fn main() !u8 {\n  con q = Point{ x: @| }\n  return Ok(0)\n}\n"), "expression"},
      {withDecls("fn main() !u8 {\n  con q = Point{ x: dis@| }\n  return Ok(0)\n}\n"),
       "expression"},
  });
}

TEST(Classify, Operands) {
  checkRows({
      {withDecls("fn f(a: i32, b: i32) i32 {\n  return a + @|\n}\n"), "operand left=a"},
      {withDecls("fn f(a: i32, b: i32) i32 {\n  return a << b@|\n}\n"), "operand left=a"},
      {withDecls("fn f(a: i32, b: i32) bool {\n  return a != @|\n}\n"), "operand left=a"},
      // The operator at the end of one line, the cursor on the next.
      {withDecls("fn f(a: i32, b: i32) i32 {\n  return a +\n    @|\n}\n"), "operand left=a"},
      {withDecls("fn f(a: i32, b: i32) i32 {\n  return dist(Point{ x: 1, y: 2 }, a) * @|\n}\n"),
       "operand left=)"},
      // A left operand that names a function is no value.
      {withDecls("fn f(a: i32, b: i32) i32 {\n  return dist + @|\n}\n"), "expression"},
      {withDecls("fn f(a: i32, b: i32) i32 {\n  return @|\n}\n"), "expression"},
  });
}

TEST(ByteScans, KeywordsOperatorsAndIdentifiers) {
  EXPECT_TRUE(precededByKeyword("return x", 8, "return"));
  EXPECT_TRUE(precededByKeyword("return  \tx", 10, "return"));
  EXPECT_FALSE(precededByKeyword("returnx", 7, "return"));      // no separation
  EXPECT_FALSE(precededByKeyword("return\nx", 8, "return"));    // a line feed does not count
  EXPECT_FALSE(precededByKeyword("returned x", 10, "return"));  // a longer word
  EXPECT_FALSE(precededByKeyword("xreturn x", 9, "return"));
  EXPECT_TRUE(precededByKeyword("if ", 99, "if"));  // the offset is clamped

  EXPECT_EQ(matchOperatorSuffix("a <<"), "<<");
  EXPECT_EQ(matchOperatorSuffix("a !="), "!=");
  EXPECT_EQ(matchOperatorSuffix("a <"), "<");
  EXPECT_EQ(matchOperatorSuffix("a ="), "");

  EXPECT_EQ(identStart("ab.cd", 5), 3);
  EXPECT_EQ(identStart("ab.cd", 99), 3);
  EXPECT_EQ(prevMeaningful("a \n\t", 4), 0);
  EXPECT_EQ(prevMeaningful("  ", 2), -1);
  EXPECT_EQ(memberDot("a.b", 3), std::optional<std::int64_t>(1));
  EXPECT_EQ(memberDot("a. b", 4), std::nullopt);
  // Non-ASCII bytes are no identifier bytes.
  EXPECT_EQ(identStart("x.é", 4), 4);
  EXPECT_TRUE(insideStringLiteral("a\n\"b", 4));
  EXPECT_EQ(packageSpecifier("@io/writer"), "@io");
  EXPECT_EQ(packageSpecifier("@io"), "@io");
  EXPECT_EQ(packageSpecifier("./lib/x"), "./lib/x");
  EXPECT_FALSE(insideStringLiteral("\"a\"\n\"b\" c", 9));
}

// The searches look at the top-level declarations that may hold the offset only; a walk of the
// whole file, with the same rules, must find the same nodes at every offset.
TEST(TreeSearches, MatchAWalkOfTheWholeFile) {
  const std::string lib = "// --- lib.osk\nexport fn a() i32 { return 1 }\n";
  const std::vector<std::string> programs = {
      withDecls(
          "import { a } from \"./lib\"\nfn (p: Point) scale(by: i32, f: fn(i32) i32) Point {\n"
          "  con q: *con Point = p\n  if by > 0 {\n    return Point{ x: q.x * by, y: f(a()) }\n"
          "  }\n  return p\n}\nenum E {\n  A(Point, [*con]u8),\n  B,\n}\n"
          "fn Box(known T: type) type {\n  return struct { pub v: ?T }\n}\n") +
          lib,
      withDecls("import { a } from \"./lib\"\ncon broken: = Point{ x: , \nfn g(t: ) {\n  for {\n"
                "    con z = dist(Point{ x: 1 }, \n  }\n") +
          lib,
      withDecls(":<markInline()\nfn h(v: i32) i32 {\n  return v + 1\n}\n"),
  };
  const auto holds = [](const ast::Node* n, std::int64_t off, bool endIn) {
    return n->Span.Start < n->Span.End && n->Span.Start <= off &&
           (endIn ? off <= n->Span.End : off < n->Span.End);
  };
  for (const std::string& text : programs) {
    Program p = Open(text);
    ASSERT_NE(p.c, nullptr);
    ast::File* file = p.c->FileForURI(p.URI("main.osk"));
    std::vector<ast::Node*> all;
    ast::EachNode(file, [&](ast::Node* n) { all.push_back(n); });
    // The narrowest node of a kind holding the offset, the first in tree order among equals.
    const auto narrowest = [&](std::int64_t off, auto kindOK, bool startIn, bool endIn) {
      ast::Node* best = nullptr;
      for (ast::Node* n : all) {
        if (!kindOK(n) || !holds(n, off, endIn) || (!startIn && n->Span.Start == off)) continue;
        if (best == nullptr || n->Span.End - n->Span.Start < best->Span.End - best->Span.Start)
          best = n;
      }
      return best;
    };
    const auto is = [](ast::NodeKind k) {
      return [k](const ast::Node* n) { return n->kind == k; };
    };
    const auto declKind = [](const ast::Node* n) {
      return n->kind == ast::NodeKind::Field || n->kind == ast::NodeKind::Binding ||
             n->kind == ast::NodeKind::Param || n->kind == ast::NodeKind::ValueDecl;
    };
    const std::string& body = p.files.at("main.osk");
    for (std::int64_t off = 0; off <= static_cast<std::int64_t>(body.size()); ++off) {
      Completer c(p.c->Ctx(), p.c->Eng(), file, body);
      EXPECT_EQ(c.declCovering(off), narrowest(off, declKind, true, true)) << off;
      EXPECT_EQ(c.enclosingBlock(off), narrowest(off, is(ast::NodeKind::Block), true, false))
          << off;
      EXPECT_EQ(c.enclosingArrow(off), narrowest(off, is(ast::NodeKind::ArrowExpr), true, true))
          << off;
      EXPECT_EQ(c.enclosingStructLit(off),
                narrowest(off, is(ast::NodeKind::StructLit), false, true))
          << off;
      ast::ImportDecl* lastImport = nullptr;
      for (ast::Node* n : all) {
        if (n->kind == ast::NodeKind::ImportDecl && holds(n, off, true))
          lastImport = static_cast<ast::ImportDecl*>(n);
      }
      EXPECT_EQ(c.enclosingImport(off), lastImport) << off;
      // The node hover and navigation ask for: a declaring node counted by its name span.
      ast::Node* under = nullptr;
      std::int64_t underLen = 0;
      for (ast::Node* n : all) {
        token::Span hit = n->NodeSpan();
        if (const auto name = query::NameSpanOf(n); name && name->Start <= off && off < name->End)
          hit = *name;
        if (hit.Start >= hit.End || off < hit.Start || off >= hit.End) continue;
        if (under == nullptr || hit.End - hit.Start < underLen ||
            (hit.End - hit.Start == underLen && n->NodeID() > under->NodeID())) {
          under = n;
          underLen = hit.End - hit.Start;
        }
      }
      EXPECT_EQ(p.c->NodeAt(p.URI("main.osk"), off), under) << off;
    }
  }
}

}  // namespace
}  // namespace osk::lsp
