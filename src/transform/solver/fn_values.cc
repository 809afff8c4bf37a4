// Functions used as values, and the report of method calls that found no method.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::recordFnValueDecls() {}
// not built yet
void Analyzer::checkUnresolvedMethodCall(ast::CallExpr*, EnvID) {}

}  // namespace osk::solver
