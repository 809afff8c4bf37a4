// Decorator checks.
#include <gtest/gtest.h>

#include "resolve/fixture.h"
#include "transform/context.h"

namespace osk::resolve::testing {
namespace {

struct DecoCase {
  const char* name;
  const char* src;
  const char* diags;
};

class Decorators : public ::testing::TestWithParam<DecoCase> {};

TEST_P(Decorators, Report) {
  Fixture f(GetParam().src);
  f.Resolve();
  EXPECT_EQ(f.Diags(), GetParam().diags);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decorators,
    ::testing::Values(
        DecoCase{"Allowed",
                 ":<markInline()\nfn f() { }\n:<markBuiltIn()\nstruct S { }\n:<markStablePtr()\nmut m = 1\n"
                 "fn g() {\n  :<markStablePtr()\n  con l = 1\n}\n",
                 ""},
        DecoCase{"InlineWithArgumentOnFn", ":<markInline(1)\nfn f() { }\n",
                 "arityMismatch 1:3-1:16 \"markInline\" expects 0 argument(s), got 1\n"},
        DecoCase{"InlineWithArgumentOnCon", ":<markInline(1)\ncon x = 1\n",
                 "arityMismatch 1:3-1:16 \"markInline\" expects 0 argument(s), got 1\n"
                 "decoratorWrongTarget 1:3-1:16 :<markInline() cannot decorate a `con`/`mut` value binding; it "
                 "applies to a function declaration\n"},
        DecoCase{"InlineOnStruct", ":<markInline()\nstruct S { }\n",
                 "decoratorWrongTarget 1:3-1:15 :<markInline() cannot decorate a type declaration; it applies to a "
                 "function declaration\n"},
        DecoCase{"BuiltInOnMut", ":<markBuiltIn()\nmut m = 1\n",
                 "decoratorWrongTarget 1:3-1:16 :<markBuiltIn() cannot decorate a `con`/`mut` value binding; it "
                 "applies to a function or type declaration\n"},
        DecoCase{"StablePtrOnDestructuring", ":<markStablePtr()\ncon (a, b) = t\n",
                 "decoratorWrongTarget 1:3-1:18 :<markStablePtr() cannot decorate a destructuring binding; it "
                 "applies to a plain named `con`/`mut` value binding\n"
                 "undefinedName 2:14-2:15 undefined name \"t\"\n"},
        DecoCase{"StablePtrOnFn", ":<markStablePtr()\nfn f() { }\n",
                 "decoratorWrongTarget 1:3-1:18 :<markStablePtr() cannot decorate a function declaration; it "
                 "applies to a plain named `con`/`mut` value binding\n"},
        DecoCase{"WellKnownWithoutArgument", ":<markWellKnown()\nstruct S { }\n",
                 "arityMismatch 1:3-1:18 \"markWellKnown\" expects 1 argument(s), got 0\n"},
        DecoCase{"WellKnownWithString", ":<markWellKnown(\"Optional\")\nstruct S { }\n",
                 "markWellKnownUnknownRef 1:3-1:28 markWellKnown takes one bare reference name — "
                 ":<markWellKnown(Optional)\n"},
        DecoCase{"WellKnownUnknownName", ":<markWellKnown(Opt)\nstruct S { }\n",
                 "markWellKnownUnknownRef 1:17-1:20 unknown well-known reference \"Opt\"; the references are "
                 "Optional, Result, Array, Range, Writer, and Template\n"},
        DecoCase{"WellKnownOnCon", ":<markWellKnown(Optional)\ncon x = 1\n",
                 "decoratorWrongTarget 1:3-1:26 :<markWellKnown() cannot decorate a `con`/`mut` value binding; it "
                 "applies to a function or type declaration\n"},
        DecoCase{"FieldCallee", ":<a.b()\nfn f() { }\n",
                 "unknownDecorator 1:3-1:8 unknown decorator \"\"; the decorators are markInline, markBuiltIn, "
                 "markStablePtr, and markWellKnown\n"},
        DecoCase{"UnknownName", ":<inline()\nfn f() { }\n",
                 "unknownDecorator 1:3-1:11 unknown decorator \"inline\"; the decorators are markInline, markBuiltIn, "
                 "markStablePtr, and markWellKnown\n"},
        DecoCase{"ArgumentsAreResolvedExceptWellKnowns",
                 ":<markInline(nothing)\nfn f() { }\n:<markWellKnown(nothing)\nstruct S { }\n",
                 "undefinedName 1:14-1:21 undefined name \"nothing\"\n"
                 "arityMismatch 1:3-1:22 \"markInline\" expects 0 argument(s), got 1\n"
                 "markWellKnownUnknownRef 3:17-3:24 unknown well-known reference \"nothing\"; the references are "
                 "Optional, Result, Array, Range, Writer, and Template\n"},
        DecoCase{"LocalDeclarations", "fn g() {\n  :<markInline()\n  con l = 1\n}\n",
                 "decoratorWrongTarget 2:5-2:17 :<markInline() cannot decorate a `con`/`mut` value binding; it "
                 "applies to a function declaration\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decorators, NameGetsAnIntrinsicSymbol) {
  Fixture f(":<markInline()\nfn f() { }\n");
  f.Resolve();
  const transform::Symbol* s = f.ctx().Symbols.Of.at(f.Ident("markInline"));
  EXPECT_EQ(s->Kind, transform::SymIntrinsic);
  EXPECT_EQ(s->Name, "markInline");
  EXPECT_EQ(s->Decl, nullptr);
}

TEST(Decorators, DuplicateWellKnownLinks) {
  Fixture f({{"main.osk", ":<markWellKnown(Optional)\nfn Opt(known T: type) type { return enum { Some(T), None } }\n", ""},
             {"other.osk", "\n:<markWellKnown(Optional)\nstruct Option { }\n", ""}});
  f.LinkWellKnown();  // the last in file order, other.osk's, is linked
  f.Resolve();
  EXPECT_EQ(f.Diags(),
            "markWellKnownDuplicate 1:3-1:26 well-known reference \"Optional\" is already linked to another "
            "declaration; each reference links exactly once per program\n"
            "  note other.osk:3:8 also linked here\n");
}

// The same declaration loaded under two keys: a workspace copy of a package file and the
// installed one. Same name, name span, file name and package name (a leading "@" aside).
TEST(Decorators, SameLogicalDeclarationIsNoDuplicate) {
  const char* src = ":<markWellKnown(Range)\nstruct Range { }\n";
  Fixture f({{"prelude.osk", src, ""}, {"core:0.0.1:prelude.osk", src, "@core@0.0.1"}});
  f.ctx().Manifest = manifest::Manifest{};
  f.ctx().Manifest->Name = "core";
  f.LinkWellKnown();
  f.Resolve();
  EXPECT_EQ(f.Diags(), "");

  Fixture other({{"prelude.osk", src, ""}, {"core:0.0.1:prelude.osk", src, "@core@0.0.1"}});
  other.ctx().Manifest = manifest::Manifest{};
  other.ctx().Manifest->Name = "mine";
  other.LinkWellKnown();
  other.Resolve();
  EXPECT_NE(other.Diags(), "");
}

}  // namespace
}  // namespace osk::resolve::testing
