// Known-parameter binding: compile-time parameters bound from explicit arguments or inferred
// from the runtime arguments' types.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Out<Bindings> Analyzer::bindFreeFnKnownParams(ast::ArrowExpr*, ast::CallExpr*, EnvID) {
  return failedStep();
}
// not built yet
Out<Index> Analyzer::inferKnownParam(ast::ArrowExpr*, std::int64_t, ast::CallExpr*, EnvID) {
  return failedStep();
}
// not built yet
Out<Bindings> Analyzer::explicitKnownBindings(ast::ArrowExpr*, ast::CallExpr*, EnvID) {
  return failedStep();
}
// not built yet
Index Analyzer::matchTypeVar(ast::Type, Index, std::string_view) { return Index{}; }

}  // namespace osk::solver
