// The builtins pass: well-known links, and the hoisting of opted-in markBuiltIn declarations
// with their methods into the builtin scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "transform/builtins/builtins.h"
#include "transform/context.h"
#include "transform/symbols.h"

namespace osk::builtins {
namespace {

using testsupport::Compile;
using testsupport::Describe;
using testsupport::Outcome;
using transform::Context;

// The builtin scope's symbol of a name as "<kind> <declaration>"; "absent" when it has none.
std::string builtin(const Context& ctx, std::string_view name) {
  // A null BuiltinScope reads the same as a missing name, so "absent" alone does not show that the
  // scope exists.
  transform::Symbol* s =
      ctx.BuiltinScope == nullptr ? nullptr : ctx.BuiltinScope->LookupLocal(name);
  if (s == nullptr) return "absent";
  // The kind is printed as its number, 7 being SymPrimType. A symbol without a declaration, such
  // as a primitive, is described as "none", which gives "7 none".
  return std::to_string(s->Kind) + " " + Describe(ctx, ast::As<ast::ValueDecl>(s->Decl));
}

// The builtin scope's methods of a name, each described.
std::vector<std::string> methods(const Context& ctx, std::string_view name) {
  std::vector<std::string> out;
  // Unlike the lookup above, this one needs the builtin scope to exist already.
  auto it = ctx.BuiltinScope->Methods.find(name);
  if (it == ctx.BuiltinScope->Methods.end()) return out;
  for (ast::ValueDecl* d : it->second) out.push_back(Describe(ctx, d));
  return out;
}

TEST(Builtins, ShippedPackagesLinkEveryWellKnownDeclaration) {
  // The imports bring in the packages that declare Writer and Template; the core declarations link
  // without being named here.
  Outcome o = Compile(R"(import { Writer } from "@io"
import { Template } from "@fmt"
)",
                      "builtins");
  ASSERT_NE(o.ctx, nullptr);
  const Context& ctx = *o.ctx;
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Optional), "core:0.0.1:prelude.osk Optional");
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Result), "core:0.0.1:prelude.osk Result");
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Array), "core:0.0.1:prelude.osk Array");
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Range), "core:0.0.1:prelude.osk Range");
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Writer), "io:0.0.1:package.osk Writer");
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Template), "fmt:0.0.1:package.osk Template");
  // The pool keeps its own answer for the sugared types, so it has to agree with WellKnown on the
  // very same declarations.
  EXPECT_EQ(ctx.Pool.SugarOptional(), ctx.WellKnown.Optional);
  EXPECT_EQ(ctx.Pool.SugarResult(), ctx.WellKnown.Result);
  EXPECT_EQ(ctx.Pool.SugarArray(), ctx.WellKnown.Array);
  // The core package is trusted: its markBuiltIn declarations are visible everywhere.
  EXPECT_EQ(builtin(ctx, "Optional"), "1 core:0.0.1:prelude.osk Optional");
  EXPECT_EQ(builtin(ctx, "Result"), "1 core:0.0.1:prelude.osk Result");
  // Range is linked as well known yet missing from the scope: a link alone does not make a name
  // visible.
  EXPECT_EQ(builtin(ctx, "Range"), "absent");
  EXPECT_EQ(builtin(ctx, "i32"), "7 none");
}

TEST(Builtins, WellKnownLinks) {
  // The last link in file order wins; malformed links link nothing; no opt-in is needed.
  Outcome o = Compile(R"(import { a } from "./a"
import { b } from "./b"
:<markWellKnown(Range, Array)
struct R {
}
:<markWellKnown("Array")
struct S {
}
:<markWellKnown(Nothing)
struct T {
}
:<markWellKnown(Writer)
fn W() {
}
// --- a.osk
:<markWellKnown(Optional)
export struct a {
}
// --- b.osk
:<markWellKnown(Optional)
export struct b {
}
// --- options
stdlib: none
)",
                      "builtins");
  ASSERT_NE(o.ctx, nullptr);
  const Context& ctx = *o.ctx;
  // Both a.osk and b.osk claim Optional, and b.osk comes later in file order, so its struct
  // replaces the one from a.osk.
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Optional), "b.osk b");
  // R names two targets, S passes a string and T names an unknown link, so none of them links.
  // With `stdlib: none` no core declaration fills the gap either.
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Range), "none");
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Array), "none");
  // W is a function, so a link is made without checking that the declaration is of a fitting kind.
  EXPECT_EQ(Describe(ctx, ctx.WellKnown.Writer), "main.osk W");
  EXPECT_EQ(ctx.Pool.SugarOptional(), ctx.WellKnown.Optional);
  EXPECT_EQ(o.rendered, o.text);
}

// A package that opts in to built-ins, at two versions: one through the standard store, one as
// a dependency.
constexpr std::string_view kHoisting = R"(import { T } from "@pkg"
import { T: T2 } from "pkg"
:<markBuiltIn()
struct Local {
}
// --- package.oskpac
deps:
  pkg: "2.0.0"
// --- std:@pkg-0.0.1/package.oskpac
hasBuiltIns: true
// --- std:@pkg-0.0.1/package.osk
import { more } from "./more"
:<markBuiltIn()
export struct T {
}
:<markBuiltIn()
export struct i32 {
}
:<markBuiltIn()
export fn (t: T) marked() {
}
export fn (t: T) byValue() {
}
export fn (t: *mut T) byPointer() {
}
export fn (t: T(i32)) byApplication() {
}
fn (t: T) private() {
}
export fn (t: Other) elsewhere() {
}
// --- std:@pkg-0.0.1/more.osk
export fn (t: T) inAnotherFile() {
}
export con more = 1
// --- dep:pkg-2.0.0/package.oskpac
hasBuiltIns: true
// --- dep:pkg-2.0.0/package.osk
export struct T {
}
export fn (t: T) otherVersion() {
}
)";

TEST(Builtins, HoistsOptedInDeclarationsWithTheirMethods) {
  Outcome o = Compile(kHoisting, "builtins");
  ASSERT_NE(o.ctx, nullptr);
  const Context& ctx = *o.ctx;
  EXPECT_EQ(o.rendered, o.text);
  // Both versions set hasBuiltIns, but only T of 0.0.1 carries markBuiltIn, so the opt-in on its
  // own hoists nothing.
  EXPECT_EQ(builtin(ctx, "T"), "1 pkg:0.0.1:package.osk T");
  EXPECT_EQ(builtin(ctx, "Local"), "absent");   // a project file has no opt-in
  EXPECT_EQ(builtin(ctx, "marked"), "absent");  // methods are the markers pass's
  EXPECT_EQ(builtin(ctx, "i32"), "7 none");     // a primitive name is never replaced
  // The receiver may be the type itself, a pointer to it or an application of it; the method is
  // found through the type underneath.
  EXPECT_EQ(methods(ctx, "byValue"), std::vector<std::string>{"pkg:0.0.1:package.osk byValue"});
  EXPECT_EQ(methods(ctx, "byPointer"), std::vector<std::string>{"pkg:0.0.1:package.osk byPointer"});
  EXPECT_EQ(methods(ctx, "byApplication"),
            std::vector<std::string>{"pkg:0.0.1:package.osk byApplication"});
  EXPECT_EQ(methods(ctx, "marked"), std::vector<std::string>{"pkg:0.0.1:package.osk marked"});
  // Methods are gathered from the package's other files too, not just from the one that declares
  // T.
  EXPECT_EQ(methods(ctx, "inAnotherFile"),
            std::vector<std::string>{"pkg:0.0.1:more.osk inAnotherFile"});
  // These stay out for three different reasons: `private` is not exported, `elsewhere` has a
  // receiver that is not hoisted, and `otherVersion` belongs to the T of 2.0.0. The last shows
  // that methods follow the declaration of their receiver, not its name.
  EXPECT_TRUE(methods(ctx, "private").empty());
  EXPECT_TRUE(methods(ctx, "elsewhere").empty());
  EXPECT_TRUE(methods(ctx, "otherVersion").empty());
}

TEST(Builtins, ExtendsAnExistingBuiltinScope) {
  // Stopping at "fn-desugar" lets the test put a scope in place first and then run the builtins
  // pass by hand.
  Outcome o = Compile(kHoisting, "fn-desugar");
  ASSERT_NE(o.ctx, nullptr);
  Context& ctx = *o.ctx;
  ctx.BuiltinScope = ctx.NewScope(nullptr);
  transform::Scope* scope = ctx.BuiltinScope;
  // This T clashes with the T that the package wants to hoist.
  scope->Define(ctx.NewSymbol(transform::Symbol{.Name = "T", .Kind = transform::SymPrimType}));
  ASSERT_TRUE(Pass()->Run(ctx).has_value());
  EXPECT_EQ(ctx.BuiltinScope, scope);
  // The symbol already in the scope wins over the hoisted type, but the methods of the package's T
  // are still added, and so are names that do not clash, such as Optional.
  EXPECT_EQ(builtin(ctx, "T"), "7 none");
  EXPECT_EQ(methods(ctx, "byValue"), std::vector<std::string>{"pkg:0.0.1:package.osk byValue"});
  EXPECT_EQ(builtin(ctx, "Optional"), "1 core:0.0.1:prelude.osk Optional");
}

}  // namespace
}  // namespace osk::builtins
