// Expected types: the type an expression's position expects, from its parent link.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Out<Index> Analyzer::expectedType(ast::NodeID, EnvID) { return Out<Index>::NotApplicable(); }
// not built yet
Out<Index> Analyzer::fnValueArgExpectation(ast::Expr, std::int64_t, EnvID) {
  return Out<Index>::NotApplicable();
}
// not built yet
Out<Index> Analyzer::variantArgExpectation(ast::CallExpr*, std::string_view, std::int64_t, EnvID) {
  return Out<Index>::NotApplicable();
}
// not built yet
Out<Index> Analyzer::enumVariantPayloadType(Index, std::string_view, std::int64_t) {
  return Out<Index>::NotApplicable();
}
// not built yet
std::optional<Index> Analyzer::readOnlyPointerExpectation(Index) { return std::nullopt; }
// not built yet
bool Analyzer::isUntypedNumericExpr(ast::Expr) { return false; }
// not built yet
bool Analyzer::isUntypedIntExpr(ast::Expr) { return false; }
// not built yet
std::optional<Index> Analyzer::optionalType(Index) { return std::nullopt; }

}  // namespace osk::solver
