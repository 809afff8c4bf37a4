// Method lookup and dispatch: candidates gathered by receiver source name and flavour, ranked
// by receiver form; method calls, free-function overloads and operator methods dispatched.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
std::vector<ast::ArrowExpr*> Analyzer::methodCandidates(ast::Node*, Index, std::string_view,
                                                        std::int64_t, CallKind, EnvID) {
  return {};
}
// not built yet
std::vector<ast::ArrowExpr*> Analyzer::collectMethodCandidates(ast::Node*, Index, std::string_view,
                                                               std::int64_t, CallKind) {
  return {};
}
// not built yet
std::vector<ast::ArrowExpr*> Analyzer::filterRankMethodCandidates(
    ast::Node*, Index, EnvID, const std::vector<ast::ArrowExpr*>&) {
  return {};
}
// not built yet
std::string Analyzer::excludedMethodHint(ast::ArrowExpr*, Index, ast::Node*, EnvID) { return {}; }
// not built yet
std::vector<ast::ArrowExpr*> Analyzer::interfaceMethodCandidates(Index, std::string_view,
                                                                 std::int64_t) {
  return {};
}
// not built yet
ast::InterfaceExpr* Analyzer::interfaceDecl(std::string_view) { return nullptr; }
// not built yet
bool Analyzer::typeNamedHasMethod(std::string_view, std::string_view) { return false; }
// not built yet
bool Analyzer::arityMatches(const ast::ArrowExpr*, std::int64_t) { return false; }
// not built yet
Out<ast::ArrowExpr*> Analyzer::dispatchMethod(ast::Node*, Index, std::string_view,
                                              std::span<const ast::Expr>, EnvID, CallKind) {
  return failedStep();
}
// not built yet
ast::ArrowExpr* Analyzer::resolveMethod(Index, std::string_view, std::int64_t) { return nullptr; }
// not built yet
std::vector<ast::ArrowExpr*> Analyzer::freeFnCandidates(std::string_view, std::int64_t) {
  return {};
}
// not built yet
bool Analyzer::freeFnNameOverloaded(std::string_view) { return false; }
// not built yet
Out<ast::ArrowExpr*> Analyzer::dispatchFreeFn(ast::Node*, std::string_view,
                                              std::span<const ast::Expr>, EnvID, token::Span) {
  return Out<ast::ArrowExpr*>::NotApplicable();
}
// not built yet
Index Analyzer::typeOfValue(Index) { return Index{}; }

}  // namespace osk::solver
