// Instance tasks and instance building, and the small services of the solver pass that the
// engine and the type side use.
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Out<transform::MonomorphInstance*> Analyzer::buildInstance(ast::ValueDecl*, ast::ArrowExpr*, Index,
                                                           const std::vector<Index>*,
                                                           const Bindings&,
                                                           std::span<const Index>) {
  return failedStep();
}
// not built yet: no instance
Step Analyzer::solveInstance(ast::CallExpr*, EnvID) { return failedStep(); }
// not built yet
std::vector<std::string> Analyzer::referencedEnclosingKnownNames(ast::ArrowExpr*, ast::ArrowExpr*) {
  return {};
}
// not built yet
std::vector<ast::Expr> Analyzer::factoryReturnValues(ast::ArrowExpr*) { return {}; }
// not built yet
std::vector<ast::CatchExpr*> Analyzer::collectPropagates(ast::Node*) { return {}; }
// not built yet
bool Analyzer::hasUnionRuntimeParam(const ast::ArrowExpr*) { return false; }
// not built yet
std::optional<std::vector<Index>> Analyzer::singletonMembers(Index) { return std::nullopt; }
// not built yet
std::optional<std::vector<Index>> Analyzer::mixedSingletonMembers(Index) { return std::nullopt; }

}  // namespace osk::solver
