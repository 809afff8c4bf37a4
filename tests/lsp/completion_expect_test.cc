// The type the cursor's position expects, over whole and half-typed programs, and the types the
// rules denote where the solver recorded none: new records are interned, none is changed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "lsp/completion_impl.h"
#include "lsp/feature_fixture.h"
#include "transform/context.h"
#include "transform/intern/intern.h"

namespace osk::lsp {
namespace {

using lsptest::Open;
using lsptest::Program;

// The expected type at the cursor, printed; "none" for none.
std::string expectedAt(std::string_view fixture) {
  Program p = Open(fixture);
  if (p.c == nullptr) return "no program";
  Completer c(p.c->Ctx(), p.c->Eng(), p.c->FileForURI(p.CursorURI()), p.CursorText());
  const intern::Index t = c.expectedTypeAt(p.cursor);
  return t == intern::Index{} ? "none" : intern::FormatSugar(p.c->Ctx().Pool, t);
}

constexpr std::string_view kDecls = R"(enum Color {
  Red,
  Green,
  Custom(i32),
}
struct Point {
  pub x: i32,
  pub y: i32,
}
fn Box(known T: type) type {
  return struct {
    pub item: T,
    pub count: i32,
  }
}
fn paint(c: Color, at: Point, alpha: f64) i32 {
  return 1
}
)";

std::string withDecls(std::string_view body) { return std::string(kDecls) + std::string(body); }

struct Row {
  std::string fixture;
  std::string want;
};

TEST(ExpectedType, ByPosition) {
  const std::vector<Row> rows = {
      // An annotated binding, after its "=".
      {withDecls("fn main() !u8 {\n  con c: Color = @|\n  return Ok(0)\n}\n"), "Color"},
      {withDecls("fn main() !u8 {\n  con c: Color = Re@|\n  return Ok(0)\n}\n"), "Color"},
      // Still in the annotation: no expectation from the binding.
      {withDecls("fn main() !u8 {\n  con c: Col@| = Color.Red\n  return Ok(0)\n}\n"), "none"},
      // After return, with and without a declared result type.
      {withDecls("fn f() Color {\n  return @|\n}\n"), "Color"},
      {withDecls("fn f() {\n  return @|\n}\n"), "none"},
      // "return" at the end of the previous line does not count.
      {withDecls("fn f() Color {\n  return\n  @|\n}\n"), "none"},
      // Conditions.
      {withDecls("fn f(a: i32) i32 {\n  if @| {\n  }\n  return 1\n}\n"), "bool"},
      {withDecls("fn f(a: i32) i32 {\n  for @| {\n  }\n  return 1\n}\n"), "bool"},
      // Struct literal fields, also behind a pointer.
      {withDecls("fn main() !u8 {\n  con q = Point{ x: 1, y: @| }\n  return Ok(0)\n}\n"), "i32"},
      {withDecls("fn main() !u8 {\n  con q = Point{ x: @|, y: 2 }\n  return Ok(0)\n}\n"), "i32"},
      // Arguments by comma count; past the last parameter, none; a method call gives none.
      {withDecls("fn main() !u8 {\n  con n = paint(@|)\n  return Ok(0)\n}\n"), "Color"},
      {withDecls(
           "fn main() !u8 {\n  con q = Point{ x: 1, y: 2 }\n  con n = paint(Color.Red, q, @|)\n  "
           "return Ok(0)\n}\n"),
       "f64"},
      // Every comma counts, also one nested in an argument.
      {withDecls("fn main() !u8 {\n  con n = paint(Color.Red, Point{ x: 1, y: 2 }, @|)\n  "
                 "return Ok(0)\n}\n"),
       "none"},
      {withDecls("fn main() !u8 {\n  con n = paint(Color.Red, Point{ x: 1, y: 2 }, 1.0, @|)\n  "
                 "return Ok(0)\n}\n"),
       "none"},
      // A method call: none.
      {withDecls("fn (p: Point) scale(by: i32) Point {\n  return p\n}\nfn main() !u8 {\n  "
                 "con q = Point{ x: 1, y: 2 }\n  con r = q.scale(@|)\n  return Ok(0)\n}\n"),
       "none"},
  };
  for (const Row& r : rows) EXPECT_EQ(expectedAt(r.fixture), r.want) << r.fixture;
}

TEST(ExpectedType, ConditionsExpectTheBoolOfTheBuiltinScopeOrThePrimitive) {
  Program p = Open("fn f(a: i32) i32 {\n  if @| {\n  }\n  return 1\n}\n");
  ASSERT_NE(p.c, nullptr);
  transform::Context& ctx = p.c->Ctx();
  Completer c(ctx, p.c->Eng(), p.c->FileForURI(p.CursorURI()), p.CursorText());
  const intern::Index scoped = c.expectedTypeAt(p.cursor);
  EXPECT_EQ(scoped, ctx.BuiltinScope->Lookup("bool")->Value);
  transform::Scope* builtins = std::exchange(ctx.BuiltinScope, nullptr);
  EXPECT_EQ(c.expectedTypeAt(p.cursor),
            ctx.Pool.Intern(intern::PrimitiveType{intern::PrimBool, ""}));
  ctx.BuiltinScope = builtins;
}

TEST(ExpectedType, FieldOfAConstructorInstance) {
  Program p =
      Open(withDecls("fn main() !u8 {\n  con b = Box(Color){ item: @| }\n  "
                     "return Ok(0)\n}\n"));
  ASSERT_NE(p.c, nullptr);
  Completer c(p.c->Ctx(), p.c->Eng(), p.c->FileForURI(p.CursorURI()), p.CursorText());
  EXPECT_EQ(intern::FormatSugar(p.c->Ctx().Pool, c.expectedTypeAt(p.cursor)), "Color");
}

// The annotation of the binding `name` in the cursor file.
ast::Type annotationOf(const Program& p, std::string_view name) {
  ast::Type found;
  ast::EachNode(p.c->FileForURI(p.CursorURI()), [&](ast::Node* n) {
    if (auto* d = ast::As<ast::ValueDecl>(n); d != nullptr && d->Name == name) found = d->Type;
  });
  return found;
}

std::string fieldsOf(const intern::Pool& pool, intern::Index t) {
  if (t == intern::Index{}) return "none";
  std::string out = intern::FormatSugar(pool, t) + " {";
  if (const auto* st = pool.Get(t).As<intern::StructType>()) {
    for (const intern::FieldEntry& f : st->Fields)
      out += " " + f.Name + ": " + intern::FormatSugar(pool, f.Type);
  }
  if (const auto* et = pool.Get(t).As<intern::EnumType>()) {
    for (const intern::VariantEntry& v : et->Variants) out += " " + v.Name;
  }
  return out + " }";
}

// Code in a branch no frame runs: the solver recorded no type for these annotations.
constexpr std::string_view kUnreached = R"(fn Pair(known A: type, known B: type) type {
  return struct {
    pub left: A,
    pub right: B,
    pub count: i32,
  }
}
fn Two(known T: type) type {
  return struct { a: T }
  return struct { b: T }
}
fn Loop(known T: type) type {
  return struct { next: Loop(i32) }
}
struct Point {
  pub x: i32,
}
fn unused() {@|
  if false {
    con a: Pair(Point, bool) = 1
    con b: Pair(Point, bool) = a
    con c: Two(i32) = a
    con d: Loop(i32) = a
    con e: *con (Point | bool) = a
    con f: Result(_, i32) = a
    con g: Point = a
  }
}
)";

TEST(ExpectedType, TypeConstructorsAreInstantiatedOnTheSpot) {
  Program p = Open(kUnreached);
  ASSERT_NE(p.c, nullptr);
  transform::Context& ctx = p.c->Ctx();
  Completer c(ctx, p.c->Eng(), p.c->FileForURI(p.CursorURI()), p.CursorText());
  ASSERT_EQ(p.c->Eng().TypeOf(annotationOf(p, "a").get()), intern::Index{});
  // The fields that are parameter names carry the arguments.
  const intern::Index a = c.denoteType(annotationOf(p, "a"));
  EXPECT_EQ(fieldsOf(ctx.Pool, a), "Pair(Point, bool) { left: Point right: bool count: i32 }");
  // The same application written twice: one handle.
  EXPECT_EQ(c.denoteType(annotationOf(p, "b")), a);
  // A constructor with two returns of struct literals: none.
  EXPECT_EQ(c.denoteType(annotationOf(p, "c")), intern::Index{});
  // A constructor applied in its own body ends, also where nothing was recorded for the body
  // (the instance the solver made answers).
  for (ast::Decl d : p.c->FileForURI(p.CursorURI())->Decls) {
    if (auto* v = ast::As<ast::ValueDecl>(d); v != nullptr && v->Name == "Loop")
      ast::EachNode(v, [&](ast::Node* n) { ctx.NodeType.erase(n->NodeID()); });
  }
  EXPECT_EQ(fieldsOf(ctx.Pool, c.denoteType(annotationOf(p, "d"))),
            "Loop(i32) { next: Loop(i32) }");
  EXPECT_EQ(intern::FormatSugar(ctx.Pool, c.denoteType(annotationOf(p, "e"))), "*con Point | bool");
  // `_` as the error set of Result: the empty union.
  EXPECT_EQ(fieldsOf(ctx.Pool, c.denoteType(annotationOf(p, "f"))), "!i32 { Ok Err }");
}

TEST(ExpectedType, AnEntryAlreadyInThePoolIsNeverCompleted) {
  Program p = Open(kUnreached);
  ASSERT_NE(p.c, nullptr);
  transform::Context& ctx = p.c->Ctx();
  ast::File* file = p.c->FileForURI(p.CursorURI());
  ast::ValueDecl* pair = nullptr;
  for (ast::Decl d : file->Decls) {
    if (auto* v = ast::As<ast::ValueDecl>(d); v != nullptr && v->Name == "Pair") pair = v;
  }
  ASSERT_NE(pair, nullptr);
  Completer c(ctx, p.c->Eng(), file, p.CursorText());
  // An instance of the identity Pair(Point, bool) whose fields are not known yet, as an answer
  // given earlier may hold it.
  intern::OriginKey key;
  key.Mode = intern::OriginInstance;
  key.Callee = pair;
  key.Args = ctx.Pool.SeqIntern({c.denoteType(annotationOf(p, "g")), c.boolType()});
  const auto* body = ast::As<ast::Block>(ast::As<ast::ArrowExpr>(pair->Value)->Body);
  key.Site =
      static_cast<std::uint32_t>(ast::As<ast::ReturnStmt>(body->Stmts[0])->Value->Span.Start);
  const intern::Index earlier = ctx.Pool.Intern(intern::StructType{key, {}});

  const intern::Index made = c.denoteType(annotationOf(p, "a"));
  EXPECT_NE(made, earlier);
  EXPECT_EQ(fieldsOf(ctx.Pool, made), "Pair(Point, bool) { left: Point right: bool count: i32 }");
  EXPECT_EQ(fieldsOf(ctx.Pool, earlier), "Pair(Point, bool) { }");
  EXPECT_EQ(c.denoteType(annotationOf(p, "b")), made);
}

}  // namespace
}  // namespace osk::lsp
