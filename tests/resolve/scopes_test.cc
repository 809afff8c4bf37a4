// Scopes, hoisting, imports with their implicit methods, the C namespace and duplicates.
#include <gtest/gtest.h>

#include "resolve/fixture.h"
#include "transform/context.h"

namespace osk::resolve::testing {
namespace {

using transform::Symbol;

std::vector<std::string> methodNames(const std::vector<ast::ValueDecl*>& decls) {
  std::vector<std::string> out;
  for (const ast::ValueDecl* d : decls) out.emplace_back(d->Name);
  return out;
}

TEST(Scopes, ChainOfEveryFile) {
  Fixture f({{"main.osk", "import { g } from \"./b.osk\"\nfn f() { g() }\n", ""},
             {"b.osk", "export fn g() { }\n", ""}});
  f.Resolve();
  auto& ctx = f.ctx();
  for (ast::File* file : {f.file("main.osk"), f.file("b.osk")}) {
    transform::Scope* fs = ctx.Symbols.Scopes.at(file);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->Parent, ctx.MethodScopes.at(file));
    EXPECT_EQ(fs->Parent->Parent, ctx.BuiltinScope);
    EXPECT_TRUE(fs->Parent->Symbols.empty());
  }
  EXPECT_EQ(f.Refs(), "g@2:10 -> import@1:1\n");
  EXPECT_EQ(f.Diags(), "");
}

TEST(Scopes, OverloadsShareAName) {
  Fixture f("fn f(a: i32) { }\nfn f(a: i32, b: i32) { }\ncon x = f\n");
  f.Resolve();
  EXPECT_EQ(f.Diags(), "");
  transform::Scope* fs = f.ctx().Symbols.Scopes.at(f.entry());
  const Symbol* s = fs->LookupLocal("f");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Decl, f.entry()->Decls[0].get());
  EXPECT_EQ(methodNames(fs->Methods.at("f")), (std::vector<std::string>{"f", "f"}));
}

struct DupCase {
  const char* name;
  const char* src;
  const char* diags;
};

class Duplicates : public ::testing::TestWithParam<DupCase> {};

TEST_P(Duplicates, Report) {
  Fixture f(GetParam().src);
  f.Resolve();
  EXPECT_EQ(f.Diags(), GetParam().diags);
}

const char* const kDupMsg = "duplicate declaration of \"f\" in this scope (functions may share a name — overloads — but other declarations may not)";

INSTANTIATE_TEST_SUITE_P(
    Cases, Duplicates,
    ::testing::Values(
        DupCase{"FnThenCon", "fn f() { }\ncon f = 1\n",
                "duplicateDeclaration 2:5-2:6 duplicate declaration of \"f\" in this scope (functions may share a "
                "name — overloads — but other declarations may not)\n  note 1:4 previous declaration here\n"},
        DupCase{"ThreeGiveOne", "con f = 1\nmut f = 2\nstruct f { }\n",
                "duplicateDeclaration 2:5-2:6 duplicate declaration of \"f\" in this scope (functions may share a "
                "name — overloads — but other declarations may not)\n  note 1:5 previous declaration here\n"},
        DupCase{"FnsThenType", "fn f() { }\nfn f(x: i32) { }\ntype f = i32\n",
                "duplicateDeclaration 3:6-3:7 duplicate declaration of \"f\" in this scope (functions may share a "
                "name — overloads — but other declarations may not)\n  note 1:4 previous declaration here\n"},
        DupCase{"Underscore", "con _ = 1\ncon _ = 2\n", ""},
        DupCase{"InBlock", "fn g() {\n  con f = 1\n  fn f() { }\n  { con f = 2 }\n}\n",
                "duplicateDeclaration 3:6-3:7 duplicate declaration of \"f\" in this scope (functions may share a "
                "name — overloads — but other declarations may not)\n  note 2:7 previous declaration here\n"},
        DupCase{"ImportThenTypeIsSilent", "import { S } from \"./x.osk\"\nstruct S { }\ncon v = S\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Long lists are checked through an index, short ones pair by pair: both give the same reports.
TEST(Scopes, DuplicatesInALongList) {
  std::string src = "fn f() { }\nfn f(x: i32) { }\ncon g = 1\n";
  for (int i = 0; i < 20; ++i) src += "con v" + std::to_string(i) + " = 1\n";
  src += "con f = 2\nmut g = 3\nstruct f { }\n";
  Fixture f(src);
  f.Resolve();
  EXPECT_EQ(f.Diags(),
            std::string("duplicateDeclaration 24:5-24:6 ") + kDupMsg +
                "\n  note 1:4 previous declaration here\n"
                "duplicateDeclaration 25:5-25:6 duplicate declaration of \"g\" in this scope (functions may share a "
                "name — overloads — but other declarations may not)\n  note 3:5 previous declaration here\n");
}

TEST(Scopes, ImportHidesALaterTypeOfTheSameName) {
  Fixture f("import { S } from \"./x.osk\"\nstruct S { }\ncon v = S\n");
  f.Resolve();
  EXPECT_EQ(f.Refs(), "S@3:9 -> import@1:1\n");
}

TEST(Scopes, ImportBindingsByPath) {
  Fixture f(
      "import \"./whole.osk\"\n"
      "import { c } from \"@c\"\n"
      "import { c: cc } from \"@c\"\n"
      "import { targetOS, targetArch: arch, other } from \"@target\"\n"
      "import { trap } from \"@intrinsics\"\n"
      "import { a: b } from \"./x.osk\"\n");
  f.Resolve();
  EXPECT_EQ(f.Diags(), "");
  auto& ctx = f.ctx();
  transform::Scope* fs = ctx.Symbols.Scopes.at(f.entry());
  auto kindOf = [&](std::string_view local) {
    const Symbol* s = fs->LookupLocal(local);
    return s == nullptr ? std::string("-") : std::string(KindName(s->Kind)) + ":" + s->Name;
  };
  EXPECT_EQ(kindOf("c"), "cns:c");
  EXPECT_EQ(kindOf("cc"), "cns:c");
  EXPECT_EQ(kindOf("targetOS"), "target:targetOS");
  EXPECT_EQ(kindOf("arch"), "target:targetArch");
  EXPECT_EQ(kindOf("trap"), "intrinsic:trap");
  EXPECT_EQ(kindOf("b"), "import:a");
  EXPECT_EQ(kindOf("a"), "-");
  EXPECT_EQ(fs->Symbols.size(), 7u);  // the whole-module import binds nothing

  const Symbol* os = fs->LookupLocal("targetOS");
  ASSERT_NE(os->Value, intern::Index{});
  EXPECT_EQ(ctx.Pool.Get(os->Value).As<intern::StringValue>()->V, "wasm");
  EXPECT_EQ(ctx.Pool.Get(fs->LookupLocal("arch")->Value).As<intern::StringValue>()->V, "wasm32");
  EXPECT_EQ(fs->LookupLocal("other")->Value, intern::Index{});
}

TEST(Scopes, TargetValueNeedsATarget) {
  Fixture f("import { targetOS } from \"@target\"\n");
  f.ctx().Target = {};
  f.Resolve();
  EXPECT_EQ(f.ctx().Symbols.Scopes.at(f.entry())->LookupLocal("targetOS")->Value, intern::Index{});
}

TEST(Scopes, CNamespaceFirstDeclarationWins) {
  Fixture f({{"main.osk",
              "c_fn puts(s: c.int) c.int\nc_struct int\nif true {\n  c_enum E { A }\n} else {\n  c_union U { x: c.int }\n}\n",
              ""},
             {"b.osk", "c_fn puts(s: c.int) c.int { }\nc_fn other()\n", ""}});
  f.Resolve();
  auto& ctx = f.ctx();
  ASSERT_NE(ctx.CNamespace, nullptr);
  auto* first = ast::As<ast::CFnDecl>(f.file("main.osk")->Decls[0]);
  auto* second = ast::As<ast::CFnDecl>(f.file("b.osk")->Decls[0]);
  EXPECT_EQ(ctx.CNamespace->LookupLocal("puts")->Decl, first);
  EXPECT_EQ(ctx.CNamespace->LookupLocal("puts")->Kind, transform::SymCFn);
  EXPECT_EQ(ctx.CNamespace->LookupLocal("other")->Kind, transform::SymCFn);
  EXPECT_EQ(ctx.CFnDecls, (std::vector<ast::CFnDecl*>{first, second, ast::As<ast::CFnDecl>(f.file("b.osk")->Decls[1])}));
  EXPECT_EQ(ctx.CNamespace->LookupLocal("int")->Kind, transform::SymPrimType);  // the C type name stays
  EXPECT_EQ(ctx.CNamespace->LookupLocal("E")->Kind, transform::SymCType);
  EXPECT_EQ(ctx.CNamespace->LookupLocal("U")->Kind, transform::SymCType);
}

// The methods a file gets from what it imports.
struct ImplicitCase {
  const char* name;
  std::vector<SourceFile> files;
  const char* binding;  // the local name in main.osk
  std::vector<std::string> methods;  // method scope of main.osk, by name
  std::vector<std::string> flavor;   // FlavorMethods of the binding's symbol
};

class ImplicitMethods : public ::testing::TestWithParam<ImplicitCase> {};

TEST_P(ImplicitMethods, Collected) {
  const ImplicitCase& c = GetParam();
  Fixture f(c.files);
  f.Resolve();
  EXPECT_EQ(f.Diags(), "");
  auto& ctx = f.ctx();
  transform::Scope* ms = ctx.MethodScopes.at(f.entry());
  std::vector<std::string> methods;
  for (const auto& [name, decls] : ms->Methods) {
    for (std::size_t i = 0; i < decls.size(); ++i) methods.push_back(name);
  }
  std::sort(methods.begin(), methods.end());
  EXPECT_EQ(methods, c.methods);
  const Symbol* s = ctx.Symbols.Scopes.at(f.entry())->LookupLocal(c.binding);
  ASSERT_NE(s, nullptr);
  auto it = ctx.FlavorMethods.find(const_cast<Symbol*>(s));
  EXPECT_EQ(it == ctx.FlavorMethods.end() ? std::vector<std::string>{} : methodNames(it->second), c.flavor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImplicitMethods,
    ::testing::Values(
        ImplicitCase{"ReceiverForms",
                     {{"main.osk", "import { S } from \"./s.osk\"\n", ""},
                      {"s.osk",
                       "export struct S { }\n"
                       "struct T { }\n"
                       "export fn (s: S) byValue() { }\n"
                       "export fn (s: *con S) byPointer() { }\n"
                       "export fn (s: S(i32)) applied() { }\n"
                       "fn (s: S) private() { }\n"
                       "export fn (s: T) other() { }\n"
                       "export fn free() { }\n",
                       ""}},
                     "S",
                     {"applied", "byPointer", "byValue"},
                     {"byValue", "byPointer", "applied"}},
        ImplicitCase{"ValueOfPackageTypeAlongReexports",
                     {{"main.osk", "import { v } from \"@lib\"\n", ""},
                      {"lib.osk", "import { v } from \"./impl.osk\"\nimport { Box } from \"./types.osk\"\nexport fn (s: Box) near() { }\n",
                       "lib@1.0"},
                      {"impl.osk",
                       "import { Box } from \"./types.osk\"\nexport con v: *mut Box = make()\nexport fn (s: Box) far() { }\nfn make() *mut Box { }\n",
                       "lib@1.0"},
                      {"types.osk", "export struct Box { }\n", "lib@1.0"}},
                     "v",
                     {"far", "near"},
                     {"near", "far"}},
        ImplicitCase{"ReexportLoopStops",
                     {{"main.osk", "import { T } from \"./a.osk\"\n", ""},
                      {"a.osk", "import { T } from \"./b.osk\"\nexport fn (t: T) fromA() { }\n", ""},
                      {"b.osk", "import { T } from \"./a.osk\"\nexport fn (t: T) fromB() { }\n", ""}},
                     "T",
                     {"fromA", "fromB"},
                     {"fromA", "fromB"}},
        ImplicitCase{"AliasSearchesTheImportedName",
                     {{"main.osk", "import { S: Local } from \"./s.osk\"\n", ""},
                      {"s.osk", "export struct S { }\nexport fn (s: S) m() { }\n", ""}},
                     "Local",
                     {"m"},
                     {"m"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace osk::resolve::testing
