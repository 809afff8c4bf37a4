// Narrowing: union-typed names narrow in switch arms, in the branches of type and literal tests
// and after diverging branches.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::typeOfTailNarrow(const transform::Symbol*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::finishNarrow(const transform::Symbol*, Index, std::span<const Index>,
                            std::span<const Index>, bool) {
  return failedStep();
}
// not built yet
Out<std::vector<Index>> Analyzer::switchNarrowRemaining(ast::SwitchStmt*, std::span<const Index>,
                                                        EnvID) {
  return failedStep();
}
// not built yet
Out<TailNarrowing> Analyzer::tailNarrowType(ast::IfStmt*, EnvID) { return failedStep(); }
// not built yet
std::pair<ast::Expr, bool> Analyzer::tailNarrowLiteral(ast::IfStmt*) { return {}; }
// not built yet
bool Analyzer::literalMatchesMember(const intern::Pool&, ast::Expr, Index) { return false; }
// not built yet
bool Analyzer::stmtsDiverge(std::span<const ast::Stmt>) { return false; }

}  // namespace osk::solver
