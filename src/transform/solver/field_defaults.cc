// Struct field defaults in frames and under the instances that own them.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
void Analyzer::enqueueFieldDefaultEdges(std::span<const ast::Expr>, EnvID,
                                        transform::MonomorphInstance*,
                                        const std::unordered_set<ast::NodeID>&, const EnqueueFn&) {}
// not built yet
void Analyzer::typeFieldDefaultsUnderOwners() {}

}  // namespace osk::solver
