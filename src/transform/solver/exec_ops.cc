// Compile-time operators and arithmetic on integers, floats, booleans and strings, and the
// operator methods they dispatch to.
#include <string>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
std::optional<OpDesugar> Analyzer::binaryOpDesugar(token::Kind) { return std::nullopt; }
// not built yet
std::string_view Analyzer::unaryOpMethod(token::Kind) { return {}; }
// not built yet
std::optional<OperatorMethod> Analyzer::operatorMethod(ast::BinaryExpr*, EnvID) {
  return std::nullopt;
}
// not built yet
Step Analyzer::solveBinary(ast::BinaryExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveLogical(ast::BinaryExpr*, EnvID) { return failedStep(); }
// not built yet
Step Analyzer::solveUnary(ast::UnaryExpr*, EnvID) { return failedStep(); }
// not built yet
std::optional<Index> Analyzer::primBinary(std::string_view, Index, Index) { return std::nullopt; }
// not built yet
std::optional<Index> Analyzer::primUnary(std::string_view, Index) { return std::nullopt; }
// not built yet
std::optional<Index> Analyzer::applyUnaryOp(std::string_view, Index) { return std::nullopt; }
Index Analyzer::intVal(std::int64_t v, Index type) {
  return ctx->Pool.Intern(intern::IntValue{type, std::to_string(v)});
}
// not built yet
Index Analyzer::floatVal(Index, double) { return Index{}; }
std::optional<std::int64_t> Analyzer::intValue(Index v) {
  if (v == Index{}) return std::nullopt;
  const auto* i = ctx->Pool.Get(v).As<intern::IntValue>();
  if (i == nullptr) return std::nullopt;
  const auto n = token::ParseIntLitBits(i->Lit, false);
  if (!n) return std::nullopt;
  return *n;
}
// not built yet
Index Analyzer::boolVal(bool) { return Index{}; }

}  // namespace osk::solver
