// The block interpreter: executes a block at compile time, resumably, keeping its frames,
// positions, loop states, environment, defers and pending exit in its task.
#include <string>

#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::execBlock(ast::Block*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveExec(ExecTask&) { return failedStep(); }
// not built yet
bool Analyzer::execLoopJump(ExecTask&, std::string_view, bool) { return false; }
// not built yet
Settled Analyzer::assignPlace(ExecTask&, ast::Expr, Index) { return failedStep(); }
// not built yet
Out<ast::Block*> Analyzer::chooseBranch(ast::IfStmt*, EnvID) { return failedStep(); }
// not built yet
Out<ArmChoice> Analyzer::chooseArm(ast::SwitchStmt*, Index, EnvID) { return failedStep(); }

EnvID Analyzer::envChild(EnvID e, std::string_view name, Index value) {
  Bindings b = env(e);  // interned maps are never changed: extend a copy
  b.insert_or_assign(std::string(name), value);
  return internEnv(std::move(b));
}

}  // namespace osk::solver
