// The fn-desugar pass: golden trees of the rewrite, and a second run that changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "ast/tree.h"
#include "parser/parser.h"
#include "support/harness.h"
#include "transform/elaborate/fn_desugar.h"

namespace osk::elaborate {
namespace {

TEST(FnDesugar, Fixtures) {
  testsupport::CheckFixtureDir(testsupport::SourceDir() + "/tests/elaborate/testdata/fn_desugar",
                               "fn-desugar");
}

TEST(FnDesugar, SecondRunChangesNothing) {
  parser::Result r = parser::Parse(R"(fn f() {
  fn g() {
  }
  con h = () => 1
}
if x {
  fn k() {
  }
}
)");
  Arena arena;
  DesugarFnDecls(arena, r.File);
  const std::string once = ast::Dump(r.File, {true, true});
  DesugarFnDecls(arena, r.File);
  EXPECT_EQ(ast::Dump(r.File, {true, true}), once);
  EXPECT_EQ(once.find("FnDecl"), std::string::npos) << once;
}

}  // namespace
}  // namespace osk::elaborate
