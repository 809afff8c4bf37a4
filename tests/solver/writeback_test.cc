// The write-back over whole programs: what it stamps into the context's tables (node types,
// known values, closure records), in project and package files, and the dependency graph it
// exports. Node types of single expressions are in the fixtures of writeback_data/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"
#include "writeback_util.h"

namespace osk::solver {
namespace {

using testing::Written;
using testsupport::Compile;
using testsupport::Outcome;

TEST(Writeback, RecoverBindsAConstantByteArrayPointer) {
  Written w(R"(fn main() {
  recover(r) {
    con x = 1
  }
}
)");
  auto* rec = w.find<ast::RecoverStmt>("recover(r) {\n    con x = 1\n  }");
  EXPECT_EQ(w.nodeType(rec), "[*con]u8");
}

TEST(Writeback, KnownValuesAreKeyedByTheExpression) {
  Written w(R"(con k = 2 + 3
fn main() {
  mut m = 4
  con r = m
}
)");
  EXPECT_EQ(w.knownValue(w.find<ast::BinaryExpr>("2 + 3")), "5");
  EXPECT_EQ(w.nodeType(w.find<ast::BinaryExpr>("2 + 3")), "i32");
  // A run-time read has a type and no value.
  auto* read = w.find<ast::Ident>("m");
  EXPECT_EQ(w.knownValue(read), "-");
}

TEST(Writeback, ClosureRecordsTakeTheirSignatureEnvironmentAndCaptureTypes) {
  Written w(R"(fn main() {
  mut n: i64 = 1
  mut flag = true
  con f = (x: i64) i64 => x + n
  con g = () bool => flag
  con h = (y: u8) u8 => y
  f(1)
  g()
  h(2)
}
)");
  const auto* with = w.ctx().Closure(w.find<ast::ArrowExpr>("(x: i64) i64 => x + n"));
  ASSERT_NE(with, nullptr);
  EXPECT_EQ(w.fmt(with->FnType), "fn(i64) i64");
  ASSERT_NE(with->EnvType, Index{});
  ASSERT_EQ(with->Captures.size(), 1u);
  EXPECT_EQ(with->Captures[0].Name, "n");
  EXPECT_EQ(w.fmt(with->Captures[0].Type), "i64");

  const auto* bools = w.ctx().Closure(w.find<ast::ArrowExpr>("() bool => flag"));
  ASSERT_NE(bools, nullptr);
  ASSERT_EQ(bools->Captures.size(), 1u);
  EXPECT_EQ(w.fmt(bools->Captures[0].Type), "bool");

  // Without captures there is no environment.
  const auto* bare = w.ctx().Closure(w.find<ast::ArrowExpr>("(y: u8) u8 => y"));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(w.fmt(bare->FnType), "fn(u8) u8");
  EXPECT_EQ(bare->EnvType, Index{});
}

TEST(Writeback, PackageFilesAreStampedLikeProjectFiles) {
  Written w(R"(import { scale } from "geo"
fn main() {
  scale(2)
}
// --- package.oskpac
name: app
deps:
  geo: "1.0.0"
// --- dep:geo-1.0.0/package.osk
fn pick(known T: type) i32 {
  switch T {
    u8: { return 1 },
    _: { return 0 },
  }
}
export fn scale(k: i32) i32 {
  mut base: i64 = 3
  con f = () i64 => base
  f()
  pick(u8)
  return k * 2
}
con two = 1 + 1
)");
  const std::string pkg = "geo:1.0.0:package.osk";
  EXPECT_EQ(w.nodeType(w.find<ast::BinaryExpr>("k * 2", pkg)), "i32");
  EXPECT_EQ(w.knownValue(w.find<ast::BinaryExpr>("1 + 1", pkg)), "2");
  const auto* arm = w.find<ast::NamePattern>("u8", pkg);
  ASSERT_NE(arm, nullptr);
  ASSERT_TRUE(w.ctx().TypeArmValues.contains(arm->NodeID()));
  EXPECT_EQ(w.fmt(w.ctx().TypeArmValues.find(arm->NodeID())->second), "u8");
  EXPECT_EQ(w.nodeType(w.find<ast::Ident>("i64", pkg)), "i64");  // the annotation
  const auto* info = w.ctx().Closure(w.find<ast::ArrowExpr>("() i64 => base", pkg));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(w.fmt(info->FnType), "fn() i64");
  ASSERT_EQ(info->Captures.size(), 1u);
  EXPECT_EQ(w.fmt(info->Captures[0].Type), "i64");
}

TEST(Writeback, TheDependencyGraphIsTheSchedulersOwn) {
  Written w(R"(con a = 1
con b = a + 1
)");
  ASSERT_NE(w.a, nullptr);
  auto* reads = dynamic_cast<QueryEdges*>(w.ctx().QueryDeps.get());
  auto* readers = dynamic_cast<QueryEdges*>(w.ctx().QueryDependents.get());
  ASSERT_NE(reads, nullptr);
  ASSERT_NE(readers, nullptr);
  // Every edge of the scheduler reads through the context, in both directions (a group of
  // declaration sets shows as the sets it stands for).
  const sched::DepGraph g = w.a->sol->Graph();
  const auto holds = [](const std::vector<Key>& keys, const Key& k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
  };
  std::size_t edges = 0;
  for (const sched::Key& k : w.a->sol->Keys()) {
    const Key key = Key::FromSched(k);
    const std::vector<Key> deps = reads->Of(key);
    const std::vector<Key> users = readers->Of(key);
    for (const sched::Key& d : g.Deps(k)) {
      if (Analyzer::isDeclSetGroup(Key::FromSched(d))) continue;
      EXPECT_TRUE(holds(deps, Key::FromSched(d)));
      ++edges;
    }
    for (const sched::Key& r : g.Dependents(k)) {
      if (Analyzer::isDeclSetGroup(Key::FromSched(r))) continue;
      EXPECT_TRUE(holds(users, Key::FromSched(r)));
    }
  }
  EXPECT_GT(edges, 0u);
}

TEST(Writeback, ASecondRunOverwritesWhatTheFirstStamped) {
  Written w(R"(struct Point { x: i32 }
fn main() {
  mut n = 1
  con f = () i32 => n
  con p = Point{ x: f() }
}
)");
  ASSERT_NE(w.a, nullptr);
  const std::size_t types = w.ctx().NodeType.size();
  const std::size_t values = w.ctx().KnownValues.size();
  const transform::QueryGraph* deps = w.ctx().QueryDeps.get();
  const std::size_t diags = w.ctx().Diagnostics.size();
  w.a->Writeback();
  EXPECT_EQ(w.ctx().NodeType.size(), types);
  EXPECT_EQ(w.ctx().KnownValues.size(), values);
  EXPECT_NE(w.ctx().QueryDeps.get(), deps);
  const auto* info = w.ctx().Closure(w.find<ast::ArrowExpr>("() i32 => n"));
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->Captures.size(), 1u);
  EXPECT_EQ(w.fmt(info->Captures[0].Type), "i32");
  EXPECT_EQ(w.ctx().Diagnostics.size(), diags);
}

TEST(Writeback, AProgramWithoutFilesWalksNothingAndStillExportsTheGraph) {
  Outcome o = Compile("fn main() {\n  con x = 1\n}\n", "markers");
  ASSERT_NE(o.ctx, nullptr);
  o.ctx->EnsureNodeIDs();
  o.ctx->Files.clear();
  o.ctx->Entry = nullptr;
  std::shared_ptr<Analyzer> a = NewAnalyzer(*o.ctx);
  ASSERT_TRUE(a->AnalyzeProgram(kComptimeStepBudget));
  a->Writeback();
  EXPECT_TRUE(o.ctx->NodeType.empty());
  EXPECT_TRUE(o.ctx->KnownValues.empty());
  EXPECT_TRUE(o.ctx->BlockHasValuedBreak.empty());
  EXPECT_NE(dynamic_cast<QueryEdges*>(o.ctx->QueryDeps.get()), nullptr);
  EXPECT_NE(dynamic_cast<QueryEdges*>(o.ctx->QueryDependents.get()), nullptr);
}

// The write-back finds valued breaks, receiver escapes and factory returns in one shared walk;
// each analysis run on its own afterwards records the same entries in the same order.
TEST(Writeback, TheSharedSyntaxWalkRecordsWhatEachAnalysisRecordsAlone) {
  Outcome o = Compile(R"(struct P { x: i32 }
fn (self: *mut P) assigns() { self.x = 1 }
fn (self: *con P) reads() i32 { return self.x }
fn (self: *con P) callsMethod() i32 { return self.reads() }
fn f(c: bool) i64 {
  con v = #out {
    for c {
      if c { break 1 }
    }
    break 2
  }
  return v
}
fn h() i32 {
  con g = () i32 => {
    con w = #in { break 3 }
    return w
  }
  return g()
}
fn one(k: i64) fn(i32) i64 {
  return (x: i32) i64 => k
}
fn two(k: i64, c: bool) fn(i32) i64 {
  if c { return one(k) }
  return (x: i32) i64 => k + 1
}
fn main() { }
)",
                      "solver");
  ASSERT_NE(o.ctx, nullptr);
  ASSERT_FALSE(o.error) << o.error->Message();
  Analyzer* a = AnalyzerOf(*o.ctx);
  ASSERT_NE(a, nullptr);
  transform::Context& c = *o.ctx;
  const auto snapshot = [&] {
    std::vector<const void*> out;
    for (const ast::Block* b : c.BlockHasValuedBreak) out.push_back(b);
    out.push_back(nullptr);
    for (const ast::ArrowExpr* m : c.ReceiverEscapes) out.push_back(m);
    out.push_back(nullptr);
    for (const auto& [arrow, t] : c.FnConcreteReturn) {
      out.push_back(arrow);
      out.push_back(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(t)));
    }
    return out;
  };
  const std::vector<const void*> shared = snapshot();
  EXPECT_GE(c.BlockHasValuedBreak.size(), 6u);
  EXPECT_GE(c.ReceiverEscapes.size(), 2u);
  EXPECT_GE(c.FnConcreteReturn.size(), 2u);
  c.BlockHasValuedBreak.clear();
  c.ReceiverEscapes.clear();
  c.FnConcreteReturn.clear();
  a->recordFnConcreteReturns();
  a->recordReceiverEscapes();
  a->recordValuedBreaks();
  EXPECT_EQ(snapshot(), shared);
}

}  // namespace
}  // namespace osk::solver
