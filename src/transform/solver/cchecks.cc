// Write-back checks of C interop and declarations, reported in project files.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::checkOpaqueAnnotation(ast::Type, Index) {}
// not built yet
void Analyzer::checkCFnDeclSignature(ast::CFnDecl*) {}
// not built yet
void Analyzer::checkCFieldDefaults(std::string_view, std::string_view, std::span<ast::Field>) {}
// not built yet
void Analyzer::checkOpaqueParam(ast::Param*, const std::unordered_set<ast::NodeID>*) {}
// not built yet
void Analyzer::checkOpaqueValue(ast::Expr) {}
// not built yet
void Analyzer::checkOpaquePointerArithmetic(ast::Expr) {}
// not built yet
void Analyzer::checkStructDeclDefaults(ast::StructExpr*) {}

}  // namespace osk::solver
