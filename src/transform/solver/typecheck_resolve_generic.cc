// Generic type constructor application: one instance per constructor, argument handles and
// site, its contents deferred.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::resolveGenericTypeCall(ast::CallExpr*, EnvID) { return failedStep(); }
// not built yet
std::optional<Index> Analyzer::internGenericTypeBody(ast::ValueDecl*, std::span<const Index>,
                                                     ast::Expr, EnvID) {
  return std::nullopt;
}
// not built yet
Index Analyzer::rekeyGenericResult(ast::ValueDecl*, std::span<const Index>, std::uint32_t, Index) {
  return Index{};
}
// not built yet
ast::Expr Analyzer::peekTypeBody(ast::Expr) { return {}; }

}  // namespace osk::solver
