// The catch rewrite: every `catch` and `try` expression of a reached frame rewritten into its
// two-arm switch.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
std::vector<ast::Expr> Analyzer::synthCatchEdges(EdgeScanner&, EnvID, transform::MonomorphInstance*,
                                                 ast::ArrowExpr*) {
  return {};
}

}  // namespace osk::solver
