// Scopes, hoisting, imports with their implicit methods and the C namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "resolve/fixture.h"
#include "transform/context.h"
#include "transform/resolve/resolve.h"

namespace osk::resolve::testing {
namespace {

using transform::Symbol;

// Keeps the order and repeats of the list, so a comparison also checks in what order methods were
// collected.
std::vector<std::string> methodNames(std::span<ast::ValueDecl* const> decls) {
  std::vector<std::string> out;
  for (const ast::ValueDecl* d : decls) out.emplace_back(d->Name);
  return out;
}

// Checks how the scopes of each loaded file are linked: file scope, then that file's method scope,
// then the one builtin scope shared by the files.
TEST(Scopes, ChainOfEveryFile) {
  Resolved r(R"(import { g } from "./b"
fn f() { g() }
// --- b.osk
export fn g() { }
)");
  const auto& ctx = r.ctx();
  ASSERT_EQ(ctx.Files.size(), 3u);  // main.osk, the prelude, b.osk
  for (ast::File* file : ctx.Files) {
    transform::Scope* fs = ctx.Symbols.Scopes.at(file);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->Parent, ctx.MethodScopes.at(file));
    EXPECT_EQ(fs->Parent->Parent, ctx.BuiltinScope);
    // The method scope sits in the chain but holds no plain symbols, so a name missing from the
    // file scope falls through to the builtins.
    EXPECT_TRUE(fs->Parent->Symbols.empty());
  }
  // One line is expected although g is written twice: the name inside the import braces is not an
  // identifier node, and the use binds to the import, shown at the start of its declaration.
  EXPECT_EQ(r.Refs(), "g@2:10 -> import@1:1\n");
  EXPECT_EQ(r.Diags(), "");
}

TEST(Scopes, OverloadsShareAName) {
  Resolved r("fn f(a: i32) { }\nfn f(a: i32, b: i32) { }\ncon x = f\n");
  EXPECT_EQ(r.Diags(), "");
  transform::Scope* fs = r.ctx().Symbols.Scopes.at(r.file());
  const Symbol* s = fs->LookupLocal("f");
  ASSERT_NE(s, nullptr);
  // The shared symbol points at the first declaration, while the Methods list under the name holds
  // both overloads.
  EXPECT_EQ(s->Decl, r.file()->Decls[0].get());
  EXPECT_EQ(methodNames(fs->Methods.at("f")), (std::vector<std::string>{"f", "f"}));
}

TEST(Scopes, ImportHidesALaterTypeOfTheSameName) {
  Resolved r(
      "import { S } from \"./x\"\nstruct S { }\ncon v = S\n// --- x.osk\nexport struct S { }\n");
  EXPECT_EQ(r.Refs(), "S@3:9 -> import@1:1\n");
  EXPECT_EQ(r.Diags(), "");
}

TEST(Scopes, ImportBindingsByPath) {
  Resolved r(R"(import "./whole"
import { c } from "@c"
import { c: cc } from "@c"
import { targetOS, targetArch: arch } from "@target"
import { a: b } from "./x"
// --- whole.osk
export con w = 1
// --- x.osk
export con a = 1
)");
  EXPECT_EQ(r.Diags(), "");
  auto& ctx = r.ctx();
  transform::Scope* fs = ctx.Symbols.Scopes.at(r.file());
  // Gives the kind and the name the symbol itself carries, which for an alias is the imported
  // name: "arch" gives "target:targetArch". An unbound name gives "-".
  auto kindOf = [&](std::string_view local) {
    const Symbol* s = fs->LookupLocal(local);
    return s == nullptr ? std::string("-")
                        : std::string(KindName(s->Kind)) + ":" + std::string(s->Name);
  };
  EXPECT_EQ(kindOf("c"), "cns:c");
  EXPECT_EQ(kindOf("cc"), "cns:c");
  EXPECT_EQ(kindOf("targetOS"), "target:targetOS");
  EXPECT_EQ(kindOf("arch"), "target:targetArch");
  EXPECT_EQ(kindOf("b"), "import:a");
  EXPECT_EQ(kindOf("a"), "-");
  // The five are c, cc, targetOS, arch and b; the renamed import binds b and leaves a unbound.
  EXPECT_EQ(fs->Symbols.size(), 5u);  // the whole-module import binds nothing
  // The two target constants carry their value as an interned string, so the index has to be
  // looked up in the pool before it can be compared.
  EXPECT_EQ(ctx.Pool.Get(fs->LookupLocal("targetOS")->Value).As<intern::StringValue>()->V, "wasm");
  EXPECT_EQ(ctx.Pool.Get(fs->LookupLocal("arch")->Value).As<intern::StringValue>()->V, "wasm32");
}

// Import symbols are made whatever the loader made of the import; an intrinsic has its own kind,
// and a target member other than the two constants has no value.
TEST(Scopes, ImportBindingsAreMadeEvenForUnknownMembers) {
  Resolved r(
      "import { other } from \"@target\"\nimport { trap } from \"@intrinsics\"\nimport { z } from \"./nowhere\"\n");
  transform::Scope* fs = r.ctx().Symbols.Scopes.at(r.file());
  EXPECT_EQ(fs->LookupLocal("other")->Kind, transform::SymTarget);
  EXPECT_EQ(fs->LookupLocal("other")->Value, intern::Index{});
  EXPECT_EQ(fs->LookupLocal("trap")->Kind, transform::SymIntrinsic);
  EXPECT_EQ(fs->LookupLocal("z")->Kind, transform::SymImport);
}

TEST(Scopes, TargetValueNeedsATarget) {
  // Compilation stops at "builtins" so that the target can be emptied before the resolver is run
  // by hand; a full compile would have bound the import with the target already set.
  Resolved r("import { targetOS } from \"@target\"\n", "builtins");
  r.ctx().Target = {};
  resolve::Run(r.ctx());
  EXPECT_EQ(r.ctx().Symbols.Scopes.at(r.file())->LookupLocal("targetOS")->Value, intern::Index{});
}

TEST(Scopes, CNamespaceFirstDeclarationWins) {
  // Both files declare puts and the later one has a body. The first still wins, so the symbol
  // keeps the kind of a function without a body.
  Resolved r(R"(import { x } from "./b"
c_fn puts(s: i32) i32
c_struct int
// --- b.osk
export con x = 1
c_fn puts(s: i32) i32 { }
c_fn other()
)");
  auto& ctx = r.ctx();
  ASSERT_NE(ctx.CNamespace, nullptr);
  auto* first = ast::As<ast::CFnDecl>(r.file()->Decls[1]);
  auto* second = ast::As<ast::CFnDecl>(r.file("b.osk")->Decls[1]);
  auto* other = ast::As<ast::CFnDecl>(r.file("b.osk")->Decls[2]);
  EXPECT_EQ(ctx.CNamespace->LookupLocal("puts")->Decl, first);
  EXPECT_EQ(ctx.CNamespace->LookupLocal("puts")->Kind, transform::SymCFn);
  EXPECT_EQ(ctx.CNamespace->LookupLocal("other")->Kind, transform::SymCFn);
  // The list keeps the declarations that lost the name as well, in file order and then in source
  // order.
  EXPECT_EQ(ctx.CFnDecls, (std::vector<ast::CFnDecl*>{first, second, other}));
  EXPECT_EQ(ctx.CNamespace->LookupLocal("int")->Kind,
            transform::SymPrimType);  // the C type name stays
}

// The methods a file gets from what it imports.
struct ImplicitCase {
  const char* name;
  const char* fixture;
  const char* binding;               // the local name in main.osk
  std::vector<std::string> methods;  // method scope of main.osk, by name
  std::vector<std::string> flavor;   // FlavorMethods of the binding's symbol
};

class ImplicitMethods : public ::testing::TestWithParam<ImplicitCase> {};

TEST_P(ImplicitMethods, Collected) {
  const ImplicitCase& c = GetParam();
  // Two records are compared: the method scope of the importing file, by name, and the methods
  // kept for the one imported symbol.
  Resolved r(c.fixture);
  EXPECT_EQ(r.Diags(), "");
  auto& ctx = r.ctx();
  transform::Scope* ms = ctx.MethodScopes.at(r.file());
  std::vector<std::string> methods;
  for (const auto& [name, decls] : ms->Methods) {
    // The name is pushed once per declaration, so overloads would show as repeats. The result is
    // sorted so that the map's order does not matter.
    for (std::size_t i = 0; i < decls.size(); ++i) methods.push_back(name);
  }
  std::sort(methods.begin(), methods.end());
  EXPECT_EQ(methods, c.methods);
  Symbol* s = ctx.Symbols.Scopes.at(r.file())->LookupLocal(c.binding);
  ASSERT_NE(s, nullptr);
  // The table is keyed by the symbol's address, and a symbol without an entry counts as having no
  // methods. This list is compared unsorted, so the order of collection is part of the
  // expectation.
  auto it = ctx.FlavorMethods.find(s);
  EXPECT_EQ(it == ctx.FlavorMethods.end() ? std::vector<std::string>{} : methodNames(it->second),
            c.flavor);
}

// In the first case value, pointer and applied receivers of S count, while an unexported method, a
// method of T and a function without a receiver do not. In the second, v leads to Box through its
// declared type *mut Box; near comes first because the package file is searched before the file it
// re-exports from. In the loop each file contributes once although a and b re-export T from each
// other. The alias case finds m by the name S and records it under Local.
INSTANTIATE_TEST_SUITE_P(Cases, ImplicitMethods,
                         ::testing::Values(ImplicitCase{"ReceiverForms",
                                                        R"(import { S } from "./s"
// --- s.osk
export struct S { }
struct T { }
export fn (s: S) byValue() { }
export fn (s: *con S) byPointer() { }
export fn (s: S(i32)) applied() { }
fn (s: S) private() { }
export fn (s: T) other() { }
export fn free() { }
)",
                                                        "S",
                                                        {"applied", "byPointer", "byValue"},
                                                        {"byValue", "byPointer", "applied"}},
                                           ImplicitCase{"ValueOfAPackageTypeAlongReexports",
                                                        R"(import { v } from "@lib"
// --- std:@lib-0.0.1/package.osk
import { v } from "./impl"
import { Box } from "./types"
export { v }
export fn (s: Box) near() { }
// --- std:@lib-0.0.1/impl.osk
import { Box } from "./types"
export con v: *mut Box = make()
export fn (s: Box) far() { }
fn make() *mut Box { }
// --- std:@lib-0.0.1/types.osk
export struct Box { }
)",
                                                        "v",
                                                        {"far", "near"},
                                                        {"near", "far"}},
                                           ImplicitCase{"ReexportLoopStops",
                                                        R"(import { T } from "./a"
// --- a.osk
import { T } from "./b"
export { T }
export fn (t: T) fromA() { }
// --- b.osk
import { T } from "./a"
export { T }
export fn (t: T) fromB() { }
)",
                                                        "T",
                                                        {"fromA", "fromB"},
                                                        {"fromA", "fromB"}},
                                           ImplicitCase{"AliasSearchesTheImportedName",
                                                        R"(import { S: Local } from "./s"
// --- s.osk
export struct S { }
export fn (s: S) m() { }
)",
                                                        "Local",
                                                        {"m"},
                                                        {"m"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace osk::resolve::testing
