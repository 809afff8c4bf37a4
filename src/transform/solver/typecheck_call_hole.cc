// Inference of placeholder types: `_` in declared return types and binding annotations,
// inferred from the values that reach it. (The holes themselves are listed by the parent
// links: returnTypeHoles.)
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Out<Index> Analyzer::resolveReturnType(ast::ArrowExpr*, EnvID) { return failedStep(); }
// not built yet
Out<Index> Analyzer::arrowBodyType(ast::Expr, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::inferReturnHole(ast::ArrowExpr*, ast::Ident*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::inferAnnotationHole(ast::ValueDecl*, ast::Ident*, EnvID) { return failedStep(); }
// not built yet
Settled Analyzer::constrainHoleFromExpr(ast::Type, ast::Expr, ast::Ident*, EnvID,
                                        const std::function<void(Index)>&) {
  return failedStep();
}
// not built yet
Step Analyzer::finishHoleConstraints(ast::Type, ast::Ident*, EnvID, std::span<const Index>,
                                     std::string_view) {
  return failedStep();
}
// not built yet
std::vector<ast::Expr> Analyzer::valueYieldLeaves(ast::Expr) { return {}; }
// not built yet
std::vector<ast::Expr> Analyzer::stmtYieldLeaves(ast::Stmt) { return {}; }
// not built yet
std::vector<ast::Expr> Analyzer::blockYieldLeaves(ast::Block*) { return {}; }
// not built yet
Out<Index> Analyzer::bareVariantHoleConstraint(ast::Type, ast::Expr, ast::Ident*, EnvID) {
  return Out<Index>::NotApplicable();
}
// not built yet
FamilyVariant Analyzer::returnFamilyVariant(ast::CallExpr*, std::string_view) { return {}; }
// not built yet
void Analyzer::collectHoleBindings(ast::Type, Index, EnvID,
                                   std::unordered_map<ast::NodeID, Index>&) {}
// not built yet
Out<Index> Analyzer::propagateHoleConstraint(ast::Type, ast::CatchExpr*, ast::Ident*, EnvID) {
  return failedStep();
}
// not built yet
Out<Index> Analyzer::resultFailurePayload(Index) { return failedStep(); }
// not built yet
bool Analyzer::holeAllowsEmptySet(ast::Type, ast::Ident*, EnvID) { return false; }

}  // namespace osk::solver
