// Call typing: calls of every callee form (conversions, free functions, methods, variant
// constructors, computed names, function-valued fields and C functions).
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::typeOfCall(ast::CallExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfNonIdentCall(ast::CallExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfDynCall(ast::CallExpr*, ast::ComputedName*, EnvID) { return failedStep(); }

}  // namespace osk::solver
