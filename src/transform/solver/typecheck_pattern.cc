// Pattern bindings and writable places: names bound by patterns get their types along their
// pattern paths; places are tested for writability.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Step Analyzer::typeOfMatchBinding(ast::Node*, EnvID) { return failedStep(); }
// not built yet
Out<Index> Analyzer::applyPatStep(Index, const PatStep&) { return failedStep(); }
// not built yet
bool Analyzer::placeWritable(ast::Expr, EnvID) { return false; }
// not built yet
bool Analyzer::symMutable(const transform::Symbol*) { return false; }
// not built yet
std::optional<Index> Analyzer::structFieldType(Index, std::string_view) const {
  return std::nullopt;
}

}  // namespace osk::solver
