// Intrinsic and function-value calls: the intrinsics imported from "@intrinsics", calls through
// function values and general callees.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::typeOfIntrinsicCall(ast::CallExpr*, const transform::Symbol*, EnvID) {
  return failedStep();
}
// not built yet
Step Analyzer::typeOfFnValueCall(ast::Expr, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfGeneralCalleeCall(ast::CallExpr*, EnvID) { return failedStep(); }
// not built yet
void Analyzer::emitNotCallable(ast::Expr, Index) {}
// not built yet
const intern::FnType* Analyzer::fnSigOf(Index) const { return nullptr; }

}  // namespace osk::solver
