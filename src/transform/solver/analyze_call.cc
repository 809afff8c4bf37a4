// Compile-time calls and closures: calls of functions, methods, closures, enum variants and
// generic type constructors, evaluated at compile time.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::solveCall(ast::CallExpr*, EnvID) { return failedStep(); }
// not built yet
Out<Index> Analyzer::tryEnumType(ast::Expr, EnvID) { return Out<Index>::NotApplicable(); }
// not built yet
Step Analyzer::makeEnumValue(Index, std::string_view, std::span<const ast::Expr>, EnvID) {
  return failedStep();
}
// not built yet
bool Analyzer::isTypeCtorCall(const ast::Ident*) { return false; }
// not built yet
Step Analyzer::solveFreeCall(ast::CallExpr*, ast::Ident*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::buildClosureValue(ast::ArrowExpr*, EnvID) { return failedStep(); }
// not built yet
std::vector<std::string> Analyzer::closureKnownNames(ast::ArrowExpr*) { return {}; }
// not built yet
Step Analyzer::invokeClosure(Index, std::span<const ast::Expr>, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::invokeWithArgs(ast::ArrowExpr*, std::span<const ast::Expr>, EnvID, bool) {
  return failedStep();
}
// not built yet
Out<Index> Analyzer::bindArg(ast::Param*, ast::Expr, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveMethodCall(ast::CallExpr*, ast::FieldExpr*, EnvID) { return failedStep(); }
// not built yet
Out<Index> Analyzer::invokeArrow(ast::ArrowExpr*, const Bindings&) { return failedStep(); }

}  // namespace osk::solver
