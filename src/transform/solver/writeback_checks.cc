// Write-back expression checks: the type errors inference leaves silent, reported in project files.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::checkEnumCtorInference(ast::CallExpr*) {}
// not built yet
void Analyzer::checkNotIterable(ast::ForInStmt*) {}
// not built yet
void Analyzer::checkNotIndexable(ast::IndexExpr*) {}
// not built yet
void Analyzer::checkFieldNotFound(ast::FieldExpr*) {}
// not built yet
void Analyzer::checkCannotDeref(ast::UnaryExpr*) {}
// not built yet
void Analyzer::checkIntLitOverflow(ast::IntLit*) {}
// not built yet
void Analyzer::checkArity(ast::CallExpr*) {}
// not built yet
void Analyzer::checkUnknownMethod(ast::CallExpr*) {}
// not built yet
void Analyzer::checkNotCallable(ast::CallExpr*) {}
// not built yet
void Analyzer::checkKnownArgs(ast::CallExpr*) {}
// not built yet
void Analyzer::checkKnownArgTypes(ast::CallExpr*) {}
// not built yet
void Analyzer::checkStructLitFields(ast::StructLit*) {}

}  // namespace osk::solver
