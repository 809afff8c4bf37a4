// Switch arm values, the node types of type patterns and the values of top-level symbols, as
// the write-back leaves them for lowering and the editor.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/harness.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"
#include "writeback_util.h"

namespace osk::solver {
namespace {

using testing::Written;

// The arm value of a name pattern, "-" without one.
std::string armValue(const Written& w, const ast::NamePattern* p) {
  if (p == nullptr) return "?";
  auto it = w.ctx().TypeArmValues.find(p->NodeID());
  return it == w.ctx().TypeArmValues.end() ? "-" : w.fmt(it->second);
}

// The value of a file-scope symbol, "?" without the symbol.
std::string symbolValue(const transform::Context& ctx, std::string_view name) {
  ast::File* f = testsupport::FileByKey(ctx, "main.osk");
  auto it = ctx.Symbols.Scopes.find(f);
  if (it == ctx.Symbols.Scopes.end()) return "?";
  const transform::Symbol* sym = it->second->Lookup(name);
  if (sym == nullptr) return "?";
  return sym->Value == Index{} ? "0" : intern::Format(ctx.Pool, sym->Value);
}

TEST(SwitchArmValues, NamesInASwitchOverATypeNameTheTypesTheyMatch) {
  Written w(R"(struct Point { x: i32 }
fn pick(known T: type) i32 {
  switch T {
    i32: { return 1 },
    Point: { return 2 },
    u8, u16: { return 3 },
    void: { return 4 },
    Nowhere: { return 5 },
    _: { return 0 },
  }
}
fn main() {
  pick(i32)
}
)");
  EXPECT_EQ(armValue(w, w.find<ast::NamePattern>("i32")), "i32");
  EXPECT_EQ(symbolValue(w.ctx(), "Point"), "Point");
  EXPECT_EQ(armValue(w, w.find<ast::NamePattern>("Point")), "Point");
  EXPECT_EQ(armValue(w, w.find<ast::NamePattern>("u8")), "u8");
  EXPECT_EQ(armValue(w, w.find<ast::NamePattern>("u16")), "u16");
  // An unbound name gets nothing.
  EXPECT_EQ(armValue(w, w.find<ast::NamePattern>("Nowhere")), "-");
  // "void" is no primitive name here: it takes what the arm's scope binds it to, if anything.
  auto* v = w.find<ast::NamePattern>("void");
  ASSERT_NE(v, nullptr);
  const transform::Symbol* sym = nullptr;
  for (const auto& [node, scope] : w.ctx().Symbols.Scopes) {
    const auto* arm = ast::As<ast::Arm>(node);
    if (arm != nullptr && arm->Pattern.get() == v) sym = scope->Lookup("void");
  }
  if (sym != nullptr && sym->Value != Index{}) {
    EXPECT_EQ(armValue(w, v), w.fmt(sym->Value));
  } else {
    EXPECT_EQ(armValue(w, v), "-");
  }
}

TEST(SwitchArmValues, ASwitchOverAnOrdinaryValueRecordsNone) {
  Written w(R"(enum Shape { Dot, Line }
struct Dot { x: i32 }
fn main() {
  mut s = Shape.Dot
  switch s {
    Dot: { },
    Line: { },
  }
}
)");
  EXPECT_TRUE(w.ctx().TypeArmValues.empty());
  EXPECT_EQ(armValue(w, w.find<ast::NamePattern>("Dot")), "-");
}

TEST(SwitchArmValues, TypePatternsGetTheirTypeInDeadCodeToo) {
  Written w(R"(fn main() {
  mut u: *con i32 | i64 = 1
  switch u {
    *con i32: { },
    _: { },
  }
  if false {
    switch u {
      [*con]u8: { },
      _: { },
    }
  }
}
)");
  // The annotation's `*con i32` is stamped as part of the whole annotation, not on its own.
  EXPECT_EQ(w.nodeType(w.find<ast::PointerType>("*con i32")), "-");
  EXPECT_EQ(w.nodeType(w.find<ast::TypePattern>("*con i32")->Type.get()), "*con i32");
  // Nothing asked about the dead one; once its answer is in (the next run of an update), the
  // stamping reaches it although the walk skips dead code.
  ast::Type dead = w.find<ast::TypePattern>("[*con]u8")->Type;
  EXPECT_EQ(w.nodeType(dead.get()), "-");
  w.a->DemandResolveType(dead);
  ASSERT_TRUE(w.a->sol->Run());
  w.a->recordSwitchArmTypes();
  EXPECT_EQ(w.nodeType(dead.get()), "[*con]u8");
}

TEST(SymbolValues, TopLevelBindingsGiveTheirSymbolsTheirCompileTimeValues) {
  constexpr std::string_view kProgram = R"(import { c } from "@c"
c_fn getpid() c.int
con K = 2 + 3
mut M = K * 2
con P = getpid()
fn main() {
}
)";
  // Before the solver pass the symbols hold no value.
  testsupport::Outcome before = testsupport::Compile(kProgram, "markers");
  ASSERT_NE(before.ctx, nullptr);
  EXPECT_EQ(symbolValue(*before.ctx, "K"), "0");

  Written w(kProgram);
  EXPECT_EQ(symbolValue(w.ctx(), "K"), "5");
  EXPECT_EQ(symbolValue(w.ctx(), "M"), "10");
  // A value only known at run time leaves the symbol's value 0.
  EXPECT_EQ(symbolValue(w.ctx(), "P"), "0");
}

TEST(SwitchArmValues, ImportedNamesNameTheTypesTheyReach) {
  // An imported name's symbol holds no value: the declaration it reaches gives the type.
  Written w(R"(import { Point, Alias } from "./lib"
type Local = Point
fn pick(known T: type) i32 {
  switch T {
    Point: { return 2 },
    Alias: { return 3 },
    Local: { return 4 },
    _: { return 0 },
  }
}
fn main() {
  pick(Point)
}
// --- lib.osk
export struct Point { x: i32 }
export type Alias = i64
)");
  EXPECT_EQ(armValue(w, w.find<ast::NamePattern>("Point")), "Point");
  EXPECT_EQ(armValue(w, w.find<ast::NamePattern>("Alias")), "i64");
  EXPECT_EQ(armValue(w, w.find<ast::NamePattern>("Local")), "Point");
}

}  // namespace
}  // namespace osk::solver
