// Decorator checks, duplicate declarations and undefined names as whole programs with their
// expected diagnostics; the symbols decorators get.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "resolve/fixture.h"
#include "transform/context.h"

namespace osk::resolve::testing {
namespace {

TEST(Resolve, Fixtures) {
  testsupport::CheckFixtureDir(testsupport::SourceDir() + "/tests/resolve/testdata/resolve",
                               "resolve");
}

TEST(Decorators, NameGetsAnIntrinsicSymbol) {
  Resolved r(":<markInline()\nfn f() { }\n");
  const transform::Symbol* s = r.ctx().Symbols.Of.at(r.Ident("markInline"));
  EXPECT_EQ(s->Kind, transform::SymIntrinsic);
  EXPECT_EQ(s->Name, "markInline");
  EXPECT_EQ(s->Decl, nullptr);
}

// The same declaration loaded under two keys is linked once: a workspace copy of the core
// prelude (a project file of a project named "core") and the installed prelude have the same
// name, name span, file name and package name.
TEST(Decorators, SameLogicalDeclarationIsLinkedOnce) {
  std::ifstream in(testsupport::SourceDir() + "/packages/@core-0.0.1/prelude.osk");
  std::stringstream prelude;
  prelude << in.rdbuf();
  ASSERT_FALSE(prelude.str().empty());
  const std::string program = "import { Range } from \"./prelude\"\n// --- prelude.osk\n" +
                              prelude.str() + "// --- package.oskpac\nname: ";
  Resolved same(program + "core\n");
  EXPECT_EQ(same.Diags(), "");
  // Another project's copy is a second link of each of the prelude's four references.
  Resolved other(program + "mine\n");
  int duplicates = 0;
  for (const auto& d : other.ctx().Diagnostics) duplicates += d->Op() == "markWellKnownDuplicate";
  EXPECT_EQ(duplicates, 4) << other.Diags();
}

}  // namespace
}  // namespace osk::resolve::testing
