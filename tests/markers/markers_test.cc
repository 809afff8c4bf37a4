// The markers pass: opt-in checks of markBuiltIn and markInline, the recorded names and the
// built-in methods.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/harness.h"
#include "transform/context.h"
#include "transform/markers/markers.h"
#include "transform/symbols.h"

namespace osk::markers {
namespace {

using testsupport::Compile;
using testsupport::Outcome;

std::set<std::string> sorted(const std::unordered_set<std::string>& s) {
  return {s.begin(), s.end()};
}

// Compiles through the markers pass and expects the fixture's markers to be the outcome.
Outcome check(std::string_view fixture) {
  Outcome o = Compile(fixture, "markers");
  EXPECT_EQ(o.text, o.rendered);
  return o;
}

TEST(Markers, ProjectWithoutManifest) {
  // No opt-in: every marker is reported once, with an empty package name, at any depth.
  Outcome o = check(R"(:<markInline()
//^~~~~~~~~~~~ markInlineWithoutManifestOptIn: markInline used without manifest opt-in in package ""
fn f() {
}
:<markBuiltIn()
//^~~~~~~~~~~~~ markBuiltInWithoutManifestOptIn: markBuiltIn used without manifest opt-in in package ""
struct S {
}
fn outer() {
  :<markInline()
//  ^~~~~~~~~~~~ markInlineWithoutManifestOptIn: markInline used without manifest opt-in in package ""
  fn nested() {
  }
}
:<markInline()
//^~~~~~~~~~~~ markInlineWithoutManifestOptIn: markInline used without manifest opt-in in package ""
:<markInline()
fn twice() {
}
)");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_TRUE(o.ctx->InlineNames.empty());
  // Only the trusted prelude's markers count.
  EXPECT_EQ(sorted(o.ctx->BuiltInNames), (std::set<std::string>{"Optional", "Result"}));
}

TEST(Markers, ProjectManifestOptIns) {
  Outcome o = check(R"(:<markInline()
fn f() {
}
fn outer() {
  :<markInline()
  fn nested() {
  }
}
:<markBuiltIn()
//^~~~~~~~~~~~~ markBuiltInWithoutManifestOptIn: markBuiltIn used without manifest opt-in in package ""
:<markInline()
fn both() {
}
// --- package.oskpac
name: app
hasInlineMarkers: yes
)");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(sorted(o.ctx->InlineNames), (std::set<std::string>{"both", "f", "nested"}));
  EXPECT_EQ(sorted(o.ctx->BuiltInNames), (std::set<std::string>{"Optional", "Result"}));
}

TEST(Markers, TheCoreNameIsTrusted) {
  // A project or package named "@core" may use both markers without the opt-in keys; the
  // name "core" is not trusted.
  Outcome o = check(R"(import { g } from "@trusted"
import { h } from "@untrusted"
:<markBuiltIn()
:<markInline()
fn f() {
}
// --- package.oskpac
name: "@core"
// --- std:@trusted-0.0.1/package.oskpac
name: "@core"
// --- std:@trusted-0.0.1/package.osk
:<markBuiltIn()
:<markInline()
export fn g() {
}
// --- std:@untrusted-0.0.1/package.oskpac
name: core
// --- std:@untrusted-0.0.1/package.osk
:<markInline()
//^~~~~~~~~~~~ markInlineWithoutManifestOptIn: markInline used without manifest opt-in in package "untrusted"
export fn h() {
}
)");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(sorted(o.ctx->InlineNames), (std::set<std::string>{"f", "g"}));
  EXPECT_EQ(sorted(o.ctx->BuiltInNames), (std::set<std::string>{"Optional", "Result", "f", "g"}));
}

constexpr std::string_view kBuiltInMethods = R"(import { T } from "@pkg"
// --- std:@pkg-0.0.1/package.oskpac
hasBuiltIns: on
// --- std:@pkg-0.0.1/package.osk
:<markBuiltIn()
export struct T {
}
:<markBuiltIn()
fn (t: T) len() i32 {
  return 0
}
:<markBuiltIn()
:<markInline()
//^~~~~~~~~~~~ markInlineWithoutManifestOptIn: markInline used without manifest opt-in in package "pkg"
fn helper() {
}
)";

TEST(Markers, BuiltInMethodsJoinTheBuiltinScopeOnce) {
  Outcome o = check(kBuiltInMethods);
  ASSERT_NE(o.ctx, nullptr);
  transform::Context& ctx = *o.ctx;
  EXPECT_EQ(sorted(ctx.BuiltInNames),
            (std::set<std::string>{"Optional", "Result", "T", "helper", "len"}));
  EXPECT_TRUE(ctx.InlineNames.empty());
  auto methods = [&] { return ctx.BuiltinScope->Methods["len"].size(); };
  EXPECT_EQ(methods(), 1u);
  EXPECT_FALSE(ctx.BuiltinScope->Methods.contains("helper"));
  // The incremental update starts again from empty name sets and runs the pass once more.
  ctx.BuiltInNames.clear();
  ASSERT_TRUE(Pass()->Run(ctx).has_value());
  EXPECT_EQ(methods(), 1u);
  EXPECT_EQ(sorted(ctx.BuiltInNames),
            (std::set<std::string>{"Optional", "Result", "T", "helper", "len"}));
}

TEST(Markers, ResolvesListingGivesWhatAWalkGives) {
  // After the resolve pass, the markers pass takes the decorated declarations resolve listed
  // instead of walking the trees: the same reports in the same order, the same names and the
  // same builtin methods in the same order, at any depth.
  constexpr std::string_view kProgram = R"(import { T } from "@pkg"
fn outer() {
  con c = () => {
    :<markInline()
    fn inClosure() {
    }
  }
  if true {
    :<markBuiltIn()
    fn inBranch() {
    }
  } else {
    :<markInline()
    con v = 1
  }
}
:<markBuiltIn()
:<markInline()
fn top() {
}
// --- std:@pkg-0.0.1/package.oskpac
hasBuiltIns: on
// --- std:@pkg-0.0.1/package.osk
:<markBuiltIn()
export struct T {
}
:<markBuiltIn()
fn (t: T) len() i32 {
  return 0
}
:<markBuiltIn()
fn (t: T) len(n: i32) i32 {
  return n
}
:<markInline()
fn helper() {
}
)";
  auto run = [&](bool fromResolve) {
    Outcome o = Compile(kProgram, "resolve");
    EXPECT_NE(o.ctx, nullptr);
    if (o.ctx == nullptr) return std::vector<std::string>{};
    transform::Context& ctx = *o.ctx;
    EXPECT_NE(ctx.MarkerFinds, nullptr);
    if (!fromResolve) ctx.MarkerFinds = nullptr;
    const std::size_t before = ctx.Diagnostics.size();
    EXPECT_TRUE(Pass()->Run(ctx).has_value());
    // What it found is left for the next update, naming no files: no run takes it as it stands.
    std::vector<std::string> seen;
    if (ctx.MarkerFinds != nullptr) {
      EXPECT_TRUE(ctx.MarkerFinds->Files.empty());
      for (const auto& [f, d] : ctx.MarkerFinds->Decls)
        seen.push_back("found " + std::string(d->Name));
    } else {
      ADD_FAILURE() << "no finds left";
    }
    for (std::size_t i = before; i < ctx.Diagnostics.size(); ++i) {
      const auto& d = *ctx.Diagnostics[i];
      seen.push_back(std::string(d.Op()) + ": " + d.Message());
    }
    for (const std::string& n : sorted(ctx.BuiltInNames)) seen.push_back("builtIn " + n);
    for (const std::string& n : sorted(ctx.InlineNames)) seen.push_back("inline " + n);
    for (const ast::ValueDecl* d : ctx.BuiltinScope->Methods["len"])
      seen.push_back("len at " + std::to_string(d->Span.Start));
    return seen;
  };
  const std::vector<std::string> walked = run(false);
  EXPECT_EQ(run(true), walked);
  EXPECT_GE(walked.size(), 8u);
}

}  // namespace
}  // namespace osk::markers
