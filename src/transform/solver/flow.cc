// Flow coercions and not-assignable reports of the write-back.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::recordFlowCoercion(ast::Expr, bool) {}

}  // namespace osk::solver
