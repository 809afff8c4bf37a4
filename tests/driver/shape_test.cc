// Top-level shapes and widening surfaces, and the importer search of the incremental update.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "driver/driver.h"
#include "driver/shape.h"
#include "transform/context.h"

namespace osk::driver {
namespace {

const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

TEST(Shape, EntriesByDeclaration) {
  struct Case {
    std::string text;
    std::string shape;
  };
  const std::vector<Case> cases = {
      {"fn f(a: i32, b: *con u8) bool { return true }", "v/f/false/0/fn:2::i32,*con u8,>bool"},
      {"export fn (p: *con Point) sum() i32 { return 1 }", "v/sum/true/0/fn:0:*con Point:>i32"},
      {"fn g() { }", "v/g/false/0/fn:0::>"},
      {"con x = 1\nmut y: i64 = 2", "v/x/false/1;v/y/false/2"},
      {"export struct P { x: i32, y: i32 }", "v/P/true/0/f:x/f:y"},
      {"enum K { A, B(i32) }", "v/K/false/0/e:A/e:B"},
      {"import { x, y: z } from \"./a\"", "i/./a/x:x,y:z"},
      {"export { a, b }", "x/a,b"},
      {"c_fn puts(s: *con u8) i32", "c/puts"},
      {"c_include \"stdio.h\"", "d/CIncludeDecl"},
      // A function whose body makes an enum type: its variants are part of it.
      {"fn Opt(T: type) type { return enum { Some(T), None } }",
       "v/Opt/false/0/fn:1::type,>type/e:Some/e:None"},
      // A span past the end of the text reads as empty, not as an error.
      {"fn h(a: ", "v/h/false/0/fn:1::,>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TopLevelShape(c.text).Text(), c.shape);
  }
}

TEST(Shape, WideningSurface) {
  struct Case {
    std::string before, after;
    bool shapeChanges, surfaceChanges;
  };
  const std::vector<Case> cases = {
      // Reordering functions changes the shape only.
      {"fn a() { }\nfn b() { }", "fn b() { }\nfn a() { }", true, false},
      // A field changes the shape only; a variant changes the surface.
      {"struct P { x: i32 }", "struct P { x: i32, y: i32 }", true, false},
      {"enum K { A }", "enum K { A, B }", true, true},
      // A body edit changes neither, unless it changes the variants of an enum it makes.
      {"fn f() i32 { return 1 }", "fn f() i32 { return 2 }", false, false},
      {"fn E() type { return enum { A } }", "fn E() type { return enum { A, B } }", true, true},
      // Imports, exports and C functions.
      {"import { a } from \"./a\"", "import { a, b } from \"./a\"", true, true},
      {"export { a }", "export { a, b }", true, true},
      {"c_fn f() i32", "c_fn g() i32", true, true},
      // An added plain function changes the shape only.
      {"fn f() { }", "fn f() { }\nfn g() { }", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " => " + c.after);
    const Shape a = TopLevelShape(c.before), b = TopLevelShape(c.after);
    EXPECT_EQ(a != b, c.shapeChanges);
    EXPECT_EQ(WideningSurface(a) != WideningSurface(b), c.surfaceChanges);
  }
}

// A loaded file reads alike before and after desugaring and elaboration (its functions are
// bindings by then, with implicit parameters made): the tree's shape is its text's.
TEST(Shape, LoadedTreeReadsAsItsText) {
  const std::string main = R"(import { Box, make } from "./box"

/// The entry.
fn main() !u8 {
  con b = make(3)
  return Ok(0)
}

fn first(xs: [*con]T) ?T {
  if xs.len == 0 {
    return None
  }
  return xs[0]
}

fn (b: *con Box) get() i32 {
  return b.v
}

enum Mode { Fast, Slow(i32) }
struct Pair { a: i32, b: ?i64 }
con limit: i32 = 7
)";
  const std::string box = R"(export struct Box { v: i32 }
export fn make(v: i32) Box {
  return Box{v: v}
}
)";
  auto fsys = std::make_shared<MapFS>(MapFS{{"main.osk", main}, {"box.osk", box}});
  Compiled c = CompileProgram(fsys, "main.osk", transform::EntryProgram, {}, false, "wasm",
                              "wasm32", kPackages);
  ASSERT_TRUE(c.Result.has_value());
  const transform::Context& ctx = *c.Result->Ctx;
  for (ast::File* f : ctx.Files) {
    if (ctx.FilePackage.contains(f)) continue;
    const std::string& text = ctx.Sources.at(f).str();
    SCOPED_TRACE(ctx.FilePaths.at(f));
    EXPECT_EQ(TopLevelShapeOf(f, text), TopLevelShape(text));
  }
}

// The project files that reach an edited file through imports, by key path; package files are
// passed through but never listed, and cycles end.
TEST(Shape, TransitiveImporters) {
  auto fsys = std::make_shared<MapFS>(MapFS{
      {"main.osk",
       "import { b } from \"./b\"\nimport { c } from \"./c\"\nfn main() !u8 {\n  "
       "return Ok(0)\n}\n"},
      {"b.osk", "import { a } from \"./a\"\nexport con b = 1\n"},
      {"c.osk", "import { main } from \"./main\"\nexport con c = 1\n"},
      {"a.osk", "import { b } from \"./b\"\nexport con a = 1\n"},
      {"z.osk", "import { c } from \"./c\"\nexport con z = 1\n"},
  });
  Compiled c = CompileProgram(fsys, "main.osk", transform::EntryProgram, {}, false, "wasm",
                              "wasm32", kPackages);
  ASSERT_TRUE(c.Result.has_value());
  const transform::Context& ctx = *c.Result->Ctx;
  auto fileAt = [&](std::string_view path) -> ast::File* {
    for (ast::File* f : ctx.Files) {
      if (ctx.FilePaths.at(f) == path) return f;
    }
    return nullptr;
  };
  auto names = [&](std::vector<ast::File*> fs) {
    std::string out;
    for (ast::File* f : fs) out += ctx.FilePaths.at(f) + " ";
    return out;
  };
  ast::File* a = fileAt("a.osk");
  ASSERT_NE(a, nullptr);
  // b imports a (and a imports b: the cycle ends); main reaches a through b, c through main.
  EXPECT_EQ(names(TransitiveImporters(ctx, std::vector<ast::File*>{a})), "b.osk c.osk main.osk ");
  // Neither a nor b reaches c; z is not part of the program.
  EXPECT_EQ(names(TransitiveImporters(ctx, std::vector<ast::File*>{fileAt("c.osk")})), "main.osk ");
}

}  // namespace
}  // namespace osk::driver
