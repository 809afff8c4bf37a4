// Blocks, conditional expressions and arrows: value blocks, valued breaks, if and switch
// expressions, and function literals with their closure environments.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::typeOfValueBlock(ast::Block*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfBlock(std::span<const ast::Stmt>, EnvID) { return failedStep(); }
// not built yet
TailAnswer Analyzer::blockYield(ast::Block*, EnvID) { return {{}, Step::Failed(), false, false}; }
// not built yet
TailAnswer Analyzer::blockTailType(ast::Block*, EnvID) {
  return {{}, Step::Failed(), false, false};
}
// not built yet
Out<Index> Analyzer::typeOfBlockReturn(std::span<const ast::Stmt>, EnvID) {
  return Out<Index>::NotApplicable();
}
// not built yet
Step Analyzer::typeOfIfExpr(ast::IfStmt*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfSwitchExpr(ast::SwitchStmt*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfArrow(ast::ArrowExpr*, EnvID) { return failedStep(); }
// not built yet
Out<Index> Analyzer::closureEnvType(const transform::ClosureInfo&, EnvID) { return failedStep(); }
// not built yet
Out<Index> Analyzer::typeOfBindingSym(const transform::Symbol*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::rangeType(EnvID) { return failedStep(); }
// not built yet
bool Analyzer::isRangeType(Index) { return false; }
// not built yet
Out<BinderNarrowing> Analyzer::narrowBinderType(ast::Node*, ast::Type, EnvID) {
  return Out<BinderNarrowing>::NotApplicable();
}
// not built yet
std::optional<Index> Analyzer::unionArmMember(SeqIndex, ast::Pattern, EnvID) {
  return std::nullopt;
}
// not built yet
void Analyzer::emitInferHole(ast::Ident*, std::string_view) {}
// not built yet
std::optional<Index> Analyzer::interfaceMethodReturn(Index, std::string_view) {
  return std::nullopt;
}
// not built yet
std::optional<Index> Analyzer::interfaceMethodParam(Index, std::string_view, std::int64_t) {
  return std::nullopt;
}

}  // namespace osk::solver
