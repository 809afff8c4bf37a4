// The pass list from "imports" to "markers" on whole projects: the shipped packages and a
// program using each of them analyse cleanly, and every kind of diagnostic that loading,
// elaboration, resolution and the markers report shows with its code, message and span.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"

namespace osk::resolve {
namespace {

using testsupport::CheckFixture;
using testsupport::CheckFixtureDir;

constexpr std::string_view kThrough = "markers";

TEST(EndToEnd, ProgramUsingEveryStandardPackage) {
  CheckFixture(R"(import { c } from "@c"
import { Writer } from "@io"
import { Template } from "@fmt"
import { Optional, Result, Array, Range } from "@core"

fn emit(w: Writer, n: c.int) !i32 {
  return w.write("x")
}

fn main() !u8 {
  con r: Range = 0..3
  con o: ?i32 = None
  con a = [2]i32[1, 2]
  con t: Template = $"n = ${r.start}"
  return Ok(0)
}
)",
               kThrough);
}

// The identifiers of a file with that name, in tree order.
std::vector<ast::Ident*> identsNamed(ast::File* f, std::string_view name) {
  std::vector<ast::Ident*> out;
  ast::EachNode(f, [&](ast::Node* n) {
    if (auto* id = ast::As<ast::Ident>(n); id != nullptr && id->Name == name) out.push_back(id);
  });
  return out;
}

// The references the elaborator synthesizes bind to what they stand for, whatever the file's
// own scopes hold.
TEST(EndToEnd, PinnedReferences) {
  testsupport::Outcome o = testsupport::Compile(R"(import { Writer } from "@io"
import { Template } from "@fmt"

struct Optional { }

fn f(x: ?i32) Template {
  con Writer = 1
  con t = $"x = ${x}"
  return t
}
)",
                                                kThrough);
  ASSERT_NE(o.ctx, nullptr);
  const transform::Context& ctx = *o.ctx;
  EXPECT_TRUE(testsupport::DiagLines(o).empty()) << testsupport::DiagLines(o).front();
  int pinned = 0;
  for (ast::Ident* id : identsNamed(ctx.Entry, "Optional")) {
    if (!ctx.PinnedBuiltinRefs.contains(id->NodeID())) continue;
    ++pinned;
    ASSERT_TRUE(ctx.Symbols.Of.contains(id));
    EXPECT_EQ(ctx.Symbols.Of.at(id)->Decl, ctx.WellKnown.Optional);
  }
  EXPECT_EQ(pinned, 1);
  for (std::string_view name : {"Writer", "Template"}) {
    int wellKnown = 0;
    for (ast::Ident* id : identsNamed(ctx.Entry, name)) {
      auto it = ctx.PinnedWellKnownRefs.find(id->NodeID());
      if (it == ctx.PinnedWellKnownRefs.end()) continue;
      ++wellKnown;
      ASSERT_TRUE(ctx.Symbols.Of.contains(id));
      EXPECT_EQ(ctx.Symbols.Of.at(id)->Kind, transform::SymDecl);
      EXPECT_EQ(ctx.Symbols.Of.at(id)->Decl,
                *const_cast<transform::WellKnownDecls&>(ctx.WellKnown).Ref(name));
    }
    EXPECT_GT(wellKnown, 0) << name;
  }
}

// The methods declared beside an imported type reach the importing file, through a package
// that re-exports it.
TEST(EndToEnd, ImportedTypesBringTheirMethods) {
  testsupport::Outcome o = testsupport::Compile(R"(import { Point } from "geo"

fn f(p: Point) i32 {
  return p.norm()
}
// --- package.oskpac
name: app
deps:
  geo: "1.0.0"
// --- dep:geo-1.0.0/package.osk
import { Point } from "./point"
export { Point }
// --- dep:geo-1.0.0/point.osk
export struct Point {
  pub x: i32,
}
export fn (p: Point) norm() i32 {
  return p.x
}
export fn (p: *mut Point) scale(k: i32) {
  p.x = p.x * k
}
)",
                                                kThrough);
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_TRUE(testsupport::DiagLines(o).empty()) << testsupport::DiagLines(o).front();
  transform::Scope* methods = o.ctx->MethodScopes.at(o.ctx->Entry);
  std::vector<std::string> names;
  for (const auto& [name, decls] : methods->Methods) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"norm", "scale"}));
}

// One or more small programs per kind of diagnostic that loading, elaboration, resolution and
// the markers report (knownRecursion is the solver's), one per file, each with the exact code,
// message and span.
TEST(EndToEnd, EveryKindOfDiagnostic) {
  CheckFixtureDir(testsupport::SourceDir() + "/tests/resolve/testdata/diagnostics", kThrough);
}

}  // namespace
}  // namespace osk::resolve
