// C interop types: C declarations get their types, C twins of structs and enums are derived,
// opaque C structs used by value are reported.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Out<Index> Analyzer::cTypeValue(transform::Symbol*, EnvID) { return Out<Index>::NotApplicable(); }
// not built yet
Step Analyzer::resolveCTwin(ast::CTwinType*, Index) { return failedStep(); }
// not built yet
std::optional<std::vector<intern::FieldEntry>> Analyzer::cStructTwinFields(ast::CTwinType*,
                                                                           std::string_view,
                                                                           Index) {
  return std::nullopt;
}
// not built yet
void Analyzer::diagCTwin(ast::CTwinType*, std::string_view, std::string_view, std::string_view,
                         std::string_view) {}
// not built yet
std::optional<CEnumMemberRef> Analyzer::cEnumMember(ast::FieldExpr*) { return std::nullopt; }
// not built yet
void Analyzer::diagOpaqueFields(std::span<ast::Field>, std::span<const intern::FieldEntry>) {}
// not built yet
bool Analyzer::containsOpaque(Index) { return false; }
// not built yet
Out<Index> Analyzer::cCallType(ast::CallExpr*, ast::FieldExpr*, EnvID) { return failedStep(); }

}  // namespace osk::solver
