// Overload selection: functions and methods chosen by argument types, with the error-channel
// tie-break and AmbiguousCall.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Out<ast::ArrowExpr*> Analyzer::selectOverload(std::span<ast::ArrowExpr* const>,
                                              std::span<const ast::Expr>, EnvID, token::Span,
                                              std::string_view, ast::Node*) {
  return failedStep();
}
// not built yet
bool Analyzer::underCatch(const ast::Node*) { return false; }
// not built yet
Out<int> Analyzer::channelRank(ast::ArrowExpr*, EnvID, bool) { return failedStep(); }

}  // namespace osk::solver
