// Identifiers, fields and indexing: names of every symbol kind, field reads, index and slice
// expressions and infix operators.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::typeOfIdent(ast::Ident*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfField(ast::FieldExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfIndex(ast::IndexExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::typeOfBinary(ast::BinaryExpr*, EnvID) { return failedStep(); }
// not built yet
Out<Index> Analyzer::bareVariantType(std::string_view, ast::Expr, EnvID, bool) {
  return failedStep();
}
// not built yet
Out<Index> Analyzer::singleFormErrorUse(ast::Ident*, ast::ValueDecl*, EnvID) {
  return Out<Index>::NotApplicable();
}
// not built yet
bool Analyzer::patternHasBinder(ast::Pattern) { return false; }

}  // namespace osk::solver
