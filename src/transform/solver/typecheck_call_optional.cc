// Optional casts: conversions between optionals, C pointers and integers, recorded for
// lowering.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
std::optional<Step> Analyzer::recordOptionalInCast(ast::CallExpr*, Index, EnvID) {
  return std::nullopt;
}
// not built yet
std::optional<Step> Analyzer::recordCPtrOptionalOut(ast::CallExpr*, Index, EnvID) {
  return std::nullopt;
}
// not built yet
std::optional<Index> Analyzer::optionalPointerElem(Index) { return std::nullopt; }
// not built yet
std::optional<Index> Analyzer::optionalEnumPayload(Index) { return std::nullopt; }
// not built yet
void Analyzer::recordOptionalCast(ast::CallExpr*, transform::OptionalCastKind) {}

}  // namespace osk::solver
