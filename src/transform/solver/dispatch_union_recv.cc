// Union-receiver dispatch and interface satisfaction: method calls on union-typed receivers
// dispatched member by member, and interface satisfaction at cast sites.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Out<UnionDispatch> Analyzer::dispatchUnionMethod(ast::FieldExpr*, ast::CallExpr*, Index, EnvID,
                                                 CallKind) {
  return failedStep();
}
// not built yet
Out<UnionMemberBindings> Analyzer::unionMemberCallBindings(ast::CallExpr*, ast::ArrowExpr*, Index,
                                                           EnvID) {
  return failedStep();
}
// not built yet
void Analyzer::emitUnionMethodMissing(ast::FieldExpr*, Index) {}
// not built yet
std::vector<ast::ArrowExpr*> Analyzer::captureMethodCandidates(ast::Node*, Index, std::string_view,
                                                               std::int64_t) {
  return {};
}
// not built yet
bool Analyzer::satisfiesAtSite(ast::Node*, Index, Index) { return false; }
// not built yet
bool Analyzer::unrepresentableConcrete(Index) { return false; }

}  // namespace osk::solver
