// The cast, error-handling, operator, escape and declaration checks of the validate pass over
// whole programs, one case per file of rules_data/: each reads as the program with every
// diagnostic the checks raise (message, code, span and notes) as markers under it.
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "ast/ast.h"
#include "pipeline/pipeline.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/validate/rules_impl.h"
#include "transform/validate/validate.h"
#include "visitor/visitor.h"

namespace osk::validate {
namespace {

TEST(RulesFixtures, Testdata) {
  testsupport::CheckFixtureDir(testsupport::SourceDir() + "/tests/validate/rules_data", "validate");
}

// The binary expressions of a file, in walk order.
class binaries final : public visitor::Visitor {
 public:
  bool Pre(ast::Node* n) override {
    if (auto* b = ast::As<ast::BinaryExpr>(n)) found.push_back(b);
    return true;
  }
  void Post(ast::Node*) override {}
  std::vector<ast::BinaryExpr*> found;
};

// A binary expression that the solver replaced by an operator-method call is not reported:
// through a substitution, or as the replaced binary of a compound assignment. The tables are
// filled by hand here, as the solver pass leaves them for a type that defines the methods.
TEST(OperatorChecks, SubstitutedExpressionsPass) {
  testsupport::Outcome o = testsupport::Compile(R"(struct V { x: i32 }
fn f(v: V, u: V, a: f64, b: f64) {
  con s = v + u
  con r = a % b
  con t = v * u
}
)",
                                                "solver");
  ASSERT_NE(o.ctx, nullptr);
  transform::Context& ctx = *o.ctx;
  binaries walk;
  visitor::Walk(walk, testsupport::FileByKey(ctx, "main.osk"));
  ASSERT_EQ(walk.found.size(), 3u);
  ctx.BinaryCallSubst.insert_or_assign(walk.found[0], walk.found[0]->LHS);
  ctx.CompoundDeadBinaries.insert(walk.found[1]);
  ASSERT_TRUE(validate::Pass()->Run(ctx).has_value());
  EXPECT_EQ(testsupport::DiagLines(o),
            (std::vector<std::string>{
                "main.osk:5:11+5 operatorNotImplemented: operator `*` is not implemented for type "
                "V — define `fn (a: V) @mul(b: V) …` (operators desugar to `@`-method calls)"}));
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
