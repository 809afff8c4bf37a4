// Compile-time value evaluation: the value of an expression in an environment.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::solveValue(ast::Expr, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveSizeAlign(ast::Expr, EnvID, bool) { return failedStep(); }
// not built yet
Out<Index> Analyzer::resolveSizeAlignOperand(ast::Expr, EnvID) { return failedStep(); }
// not built yet
Out<Index> Analyzer::resolveStructFieldTypePath(ast::FieldExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveCatch(ast::CatchExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveTuple(ast::TupleExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveSeq(std::span<const ast::Expr>, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveIndex(ast::IndexExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveStructLit(ast::StructLit*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveFieldRead(ast::FieldExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveIdent(ast::Ident*, EnvID) { return failedStep(); }

}  // namespace osk::solver
