// The cast, error-handling, operator, escape and declaration checks of the validate pass over
// whole programs, one case per file of rules_data/: each reads as the program with every
// diagnostic the checks raise (message, code, span and notes) as markers under it.
#include <gtest/gtest.h>

#include <memory>

#include "ast/ast.h"
#include "support/harness.h"
#include "transform/intern/intern.h"
#include "transform/validate/rules_impl.h"

namespace osk::validate {
namespace {

TEST(RulesFixtures, Testdata) {
  testsupport::CheckFixtureDir(testsupport::SourceDir() + "/tests/validate/rules_data", "validate");
}

// The pointer search of the escape check ends on types that contain themselves by value, and
// still finds a pointer reached past such a cycle.
TEST(EscapePointerSearch, SelfContainingTypes) {
  std::unique_ptr<intern::Pool> pool = intern::New();
  ast::ValueDecl selfDecl, otherDecl;
  const intern::Index i32 = pool->Intern(intern::PrimitiveType{intern::PrimI32, ""});
  const intern::Index ptr = pool->Intern(intern::PointerType{i32, false});
  // struct Self { me: Self, n: i32 } and struct Other { me: Self, p: *mut i32 }.
  const intern::Index self =
      pool->Intern(intern::StructType{intern::OriginKey{intern::OriginDeclared, &selfDecl}, {}});
  pool->MutableFields(self) = {{"me", false, self}, {"n", false, i32}};
  const intern::Index other =
      pool->Intern(intern::StructType{intern::OriginKey{intern::OriginDeclared, &otherDecl}, {}});
  pool->MutableFields(other) = {{"me", false, self}, {"p", false, ptr}};
  EXPECT_FALSE(typeContainsPointer(*pool, self));
  EXPECT_TRUE(typeContainsPointer(*pool, other));
}

}  // namespace
}  // namespace osk::validate
